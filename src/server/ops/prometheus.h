#pragma once
// Prometheus's text exposition format (version 0.0.4): families of counters, gauges and
// histograms with their help and type lines, label values escaped.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talo::server::prometheus
{

using Labels = std::vector<std::pair<std::string_view, std::string>>;

class Writer
{
public:
    // Starts a family; its samples follow. `type` is "counter", "gauge" or "histogram".
    void family(std::string_view name, std::string_view type, std::string_view help);
    void sample(std::string_view name, const Labels &labels, double value);
    // A histogram from per-bucket counts (not cumulative) for the upper bounds `bounds`; the
    // last count is the one above the last bound. `labels` come before each bucket's "le".
    void histogram(std::string_view name,
        const std::vector<double> &bounds,
        const std::vector<std::uint64_t> &counts,
        double sum,
        const Labels &labels = {});

    const std::string &text() const { return out_; }

    static constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

private:
    std::string out_;
};

std::string formatValue(double value);

} // namespace talo::server::prometheus
