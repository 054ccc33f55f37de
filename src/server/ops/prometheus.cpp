/*
 * Builds a metrics page as one growing string: family() writes the help and type lines, sample()
 * one line with labels and value, and histogram() a run of samples made from raw bucket counts.
 * Nothing here checks the order of calls, so a family has to be started before its samples are
 * written.
 */
#include "server/ops/prometheus.h"

#include <charconv>
#include <cmath>

namespace talo::server::prometheus
{

namespace
{

// `quote` is set for label values, which stand in double quotes; help text does not and keeps its
// quotes as they are.
void appendEscaped(std::string &out, std::string_view text, bool quote)
{
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '"' && quote)
            out += "\\\"";
        else
            out += c;
    }
}

} // namespace

std::string formatValue(double value)
{
    if (std::isnan(value))
        return "NaN";
    if (std::isinf(value))
        return value > 0 ? "+Inf" : "-Inf";
    char buf[64];
    // The shortest text that reads back as the same double, whatever the locale: 0.5 stays "0.5"
    // and 3.0 becomes "3".
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

void Writer::family(std::string_view name, std::string_view type, std::string_view help)
{
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    appendEscaped(out_, help, false);
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
}

void Writer::sample(std::string_view name, const Labels &labels, double value)
{
    out_ += name;
    if (!labels.empty()) {
        out_ += '{';
        bool first = true;
        for (const auto &[label, text] : labels) {
            if (!first)
                out_ += ',';
            first = false;
            out_ += label;
            out_ += "=\"";
            appendEscaped(out_, text, true);
            out_ += '"';
        }
        out_ += '}';
    }
    out_ += ' ';
    out_ += formatValue(value);
    out_ += '\n';
}

void Writer::histogram(std::string_view name,
    const std::vector<double> &bounds,
    const std::vector<std::uint64_t> &counts,
    double sum,
    const Labels &labels)
{
    const std::string bucket = std::string(name) + "_bucket";
    Labels withLe = labels;
    withLe.emplace_back("le", "");
    // Each bucket also counts everything below it: bounds 1 and 5 with counts 2, 3 and 4 give 2, 5
    // and, for +Inf, 9.
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        cumulative += i < counts.size() ? counts[i] : 0;
        withLe.back().second = formatValue(bounds[i]);
        sample(bucket, withLe, static_cast<double>(cumulative));
    }
    for (std::size_t i = bounds.size(); i < counts.size(); ++i)
        cumulative += counts[i];
    withLe.back().second = "+Inf";
    sample(bucket, withLe, static_cast<double>(cumulative));
    sample(std::string(name) + "_sum", labels, sum);
    sample(std::string(name) + "_count", labels, static_cast<double>(cumulative));
}

} // namespace talo::server::prometheus
