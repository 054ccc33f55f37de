#pragma once
// Taking a request target apart: the game sends the absolute form with scheme and host,
// browsers the origin form. Query values stay raw, because the score key covers them as sent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talo::server
{

struct Target {
    std::string_view path;
    std::string_view query; // without the '?'
};

// "http://host:port/p?q" and "/p?q" both give path "/p" and query "q"; a missing path is "/".
Target splitTarget(std::string_view target);

// Raw name/value pairs in their order; a pair without '=' has an empty value.
std::vector<std::pair<std::string_view, std::string_view>> parseQuery(std::string_view query);

// The raw value of the one parameter of that name. Nothing when it is missing or given twice.
std::optional<std::string_view> queryValue(std::string_view query, std::string_view name);

// %XX to its byte; every other byte, '+' included, stands for itself. Nothing when a '%' is
// not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view raw);

// A whole number in plain decimal with an optional leading '-', within 64 bits.
std::optional<long long> parseInteger(std::string_view text);

// The ranks a list query asks for: "from" is the first rank, "to" the rank after the last one.
// A first rank below 1 counts as 1; no "to" asks for `maxCount` entries, a "to" at or before
// the first rank for none. Nothing when "from" is missing or a number is not one.
struct RankRange {
    std::int64_t first = 1; // at least 1
    std::int64_t count = 0; // from 0 to maxCount
};
std::optional<RankRange> parseRankRange(std::string_view query, std::int64_t maxCount);

} // namespace talo::server
