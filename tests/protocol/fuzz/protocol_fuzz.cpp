// libFuzzer entry: any bytes as the query of a highscore request, and as a player's name. The
// server's reading of a query must agree with itself and with what the game writes, and a
// name must come back from the wire and from a list line as it was sent.
#include "protocol/protocol.h"
#include "support/fuzz_require.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace
{

using namespace talo::protocol;

bool inside(std::string_view part, std::string_view whole)
{
    return part.empty()
        || (part.data() >= whole.data()
            && part.data() + part.size() <= whole.data() + whole.size());
}

void checkQuery(std::string_view query)
{
    const auto pairs = parseQuery(query);
    for (const auto &[name, value] : pairs) {
        require(inside(name, query) && inside(value, query), "a pair outside the query");
        require(name.find('&') == std::string_view::npos && name.find('=') == std::string_view::npos
                && value.find('&') == std::string_view::npos,
            "a pair that spans a separator");
    }
    for (const std::string_view param :
        {kPointsParam, kNameParam, kKeyParam, kFromParam, kToParam}) {
        int seen = 0;
        std::string_view only;
        for (const auto &[name, value] : pairs) {
            if (name == param) {
                ++seen;
                only = value;
            }
        }
        const auto value = queryValue(query, param);
        require(value.has_value() == (seen == 1), "a parameter found that was not given once");
        require(!value || *value == only, "the wrong value of a parameter");
    }
    require(
        isListQuery(query) == (queryValue(query, kFromParam) && !queryValue(query, kPointsParam)),
        "list or submission decided on something else");

    if (const auto s = readSubmission(query)) {
        require(s->points >= 0, "negative points accepted");
        require(
            pointsText(s->points) == s->pointsText, "points not written as the game writes them");
        require(s->encodedName.size() <= 3 * kMaxNameBytes, "an overlong name accepted");
        // The game's own query for the same submission reads back the same.
        const std::string again = submissionQuery(s->pointsText, s->encodedName, s->key).substr(1);
        const auto t = readSubmission(again);
        require(t && t->points == s->points && t->pointsText == s->pointsText
                && t->encodedName == s->encodedName && t->key == s->key,
            "the rebuilt submission reads differently");
        if (const auto name = decodeName(s->encodedName)) {
            require(acceptableName(*name), "an unacceptable name decoded");
            require(percentDecode(encodeName(*name)) == *name, "a decoded name does not re-encode");
        }
    }

    for (const std::int64_t max : {std::int64_t{-1},
             std::int64_t{0},
             std::int64_t{10},
             std::int64_t{kDefaultListMax},
             std::numeric_limits<std::int64_t>::max()}) {
        if (const auto r = parseRankRange(query, max)) {
            require(r->first >= 1, "first rank below 1");
            require(
                r->count >= 0 && r->count <= std::max<std::int64_t>(max, 0), "count out of bounds");
        } else {
            require(!queryValue(query, kFromParam) || !parseInteger(*queryValue(query, kFromParam))
                    || (queryValue(query, kToParam) && !parseInteger(*queryValue(query, kToParam))),
                "a list query with numbers refused");
        }
    }
}

void checkName(std::string_view name)
{
    const std::string encoded = encodeName(name);
    require(encoded.find_first_of("&=+;# ") == std::string::npos, "a separator left in a name");
    require(percentDecode(encoded) == std::string(name), "a name changed on the wire");
    require(decodeName(encoded).has_value() == acceptableName(name),
        "decodeName and acceptableName disagree");

    // The list carries an acceptable name to the game unchanged.
    if (acceptableName(name)) {
        std::int32_t points = 0;
        std::memcpy(&points, encoded.data(), std::min(sizeof points, encoded.size()));
        std::string body;
        appendListLine(body, points, name);
        int entries = 0;
        readList(body, [&](std::int32_t p, std::string_view n) {
            ++entries;
            require(p == points, "points changed in the list");
            require(n == name, "a name changed in the list");
        });
        require(entries == 1, "one line read as another count");
    }

    // Whatever the server sends, the game reads one entry per CR, names without separators.
    std::size_t lines = 0;
    readList(name, [&](std::int32_t, std::string_view n) {
        ++lines;
        require(n.find_first_of("\t\r") == std::string_view::npos, "a separator in a list name");
    });
    std::size_t crs = 0;
    for (const char c : name)
        crs += c == '\r';
    require(lines == crs, "list entries and lines disagree");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    checkQuery(bytes);
    checkName(bytes);
    return 0;
}
