// libFuzzer entry: any bytes as the request target of a list or submission request. The
// parsers must not crash, overflow or read out of bounds, and what they accept must be sound.
#include "server/board/ranking.h"
#include "server/http/target.h"
#include "support/fuzz_require.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace
{

constexpr std::int64_t kScores = 1200;

// Points fall with the rank: the score at rank k has id k.
const talo::server::Ranking &ranking()
{
    static const talo::server::Ranking r = [] {
        talo::server::Ranking out;
        std::vector<talo::server::StoredScore> all;
        for (std::int64_t id = kScores; id >= 1; --id)
            all.push_back({id, static_cast<std::int32_t>(kScores - id), "x"});
        out.assign(all);
        return out;
    }();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace talo::server;
    const std::string_view target(reinterpret_cast<const char *>(data), size);
    const Target t = splitTarget(target);
    require(!t.path.empty(), "empty path");
    require(t.path.data() >= target.data() || t.path == "/", "path outside the target");
    require(
        t.query.find('\0') == std::string_view::npos || target.find('\0') != std::string_view::npos,
        "query bytes that were not sent");

    for (const auto &[name, value] : parseQuery(t.query)) {
        if (const auto decoded = percentDecode(value))
            require(decoded->size() <= value.size(), "decoding grew");
        if (const auto n = parseInteger(value)) {
            // Accepted numbers are plain decimal: an optional '-' and digits only.
            std::string_view digits = value;
            if (!digits.empty() && digits[0] == '-')
                digits.remove_prefix(1);
            require(
                !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos,
                "a number that is not plain decimal");
        }
    }
    for (const std::int64_t max : {std::int64_t{0}, std::int64_t{10}, std::int64_t{1000}}) {
        if (const auto r = parseRankRange(t.query, max)) {
            require(r->first >= 1, "first rank below 1");
            require(r->count >= 0 && r->count <= max, "count out of bounds");
            std::int64_t rank = r->first;
            ranking().forRange(r->first, r->count, [&](const StoredScore &s) {
                require(s.id == rank++, "an entry out of its rank");
            });
            const std::int64_t expected =
                r->first > kScores ? 0 : std::min(r->count, kScores - r->first + 1);
            require(rank - r->first == expected, "a page of the wrong length");
        }
    }
    return 0;
}
