/*
 * Takes request targets and query strings apart and reads rank ranges from them. parseRankRange()
 * goes through queryValue(), which goes through parseQuery(), and turns the raw texts into numbers
 * with parseInteger(). Nothing is percent-decoded on the way; percentDecode() is a step of its own
 * for the caller. A number or an escape that cannot be read gives an empty optional instead of a
 * guess.
 */
#include "server/request.h"

#include "net/score_key.h"

#include <algorithm>
#include <charconv>

namespace talo::server
{

namespace
{

// `prefix` has to be in lower case, as only the letters of `text` are folded.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

Target splitTarget(std::string_view target)
{
    // An absolute target loses its scheme and host: with "/a?b=1" behind the host the path is
    // "/a", with "?x" it is "/".
    for (std::string_view scheme : {"http://", "https://"}) {
        if (startsWithNoCase(target, scheme)) {
            target.remove_prefix(scheme.size());
            const auto end = target.find_first_of("/?");
            target.remove_prefix(end == std::string_view::npos ? target.size() : end);
            break;
        }
    }
    Target out;
    const auto q = target.find('?');
    out.path = target.substr(0, q);
    if (q != std::string_view::npos)
        out.query = target.substr(q + 1);
    if (out.path.empty())
        out.path = "/";
    return out;
}

// The views point into `query`, whose text has to outlive them. "a=1&&b&c=2=3" gives a with "1", b
// with an empty value and c with "2=3".
std::vector<std::pair<std::string_view, std::string_view>> parseQuery(std::string_view query)
{
    std::vector<std::pair<std::string_view, std::string_view>> out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        if (part.empty())
            continue;
        const auto eq = part.find('=');
        if (eq == std::string_view::npos)
            out.emplace_back(part, std::string_view{});
        else
            out.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    }
    return out;
}

std::optional<std::string_view> queryValue(std::string_view query, std::string_view name)
{
    std::optional<std::string_view> found;
    for (const auto &[key, value] : parseQuery(query)) {
        if (key != name)
            continue;
        // A name given twice is ambiguous and counts as no value.
        if (found)
            return std::nullopt;
        found = value;
    }
    return found;
}

std::optional<std::string> percentDecode(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out.push_back(raw[i]);
            continue;
        }
        // A '%' needs two more characters; "%41" gives 4 * 16 + 1 = 65, the letter A.
        if (raw.size() - i < 3)
            return std::nullopt;
        const int hi = net::hexDigitValue(raw[i + 1]);
        const int lo = net::hexDigitValue(raw[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::optional<long long> parseInteger(std::string_view text)
{
    long long value = 0;
    const char *first = text.data();
    const char *last = text.data() + text.size();
    if (text.empty())
        return std::nullopt;
    const auto [end, ec] = std::from_chars(first, last, value);
    // The second test refuses trailing text such as "12x"; overflow shows in `ec`.
    if (ec != std::errc{} || end != last)
        return std::nullopt;
    return value;
}

std::optional<RankRange> parseRankRange(std::string_view query, std::int64_t maxCount)
{
    const auto fromRaw = queryValue(query, "from");
    const auto toRaw = queryValue(query, "to");
    const auto from = fromRaw ? parseInteger(*fromRaw) : std::nullopt;
    const auto to = toRaw ? parseInteger(*toRaw) : std::nullopt;
    if (!from || (toRaw && !to))
        return std::nullopt;
    RankRange out;
    // `to` is not part of the range: from=11 and to=21 count 10 ranks, if `maxCount` allows.
    // from=-5 and to=4 start at 1 and count 3.
    out.first = std::max<std::int64_t>(*from, 1);
    maxCount = std::max<std::int64_t>(maxCount, 0);
    if (!to)
        out.count = maxCount;
    else if (*to <= out.first)
        out.count = 0;
    else // *to > first >= 1, so the difference cannot overflow
        out.count = std::min<std::int64_t>(*to - out.first, maxCount);
    return out;
}

} // namespace talo::server
