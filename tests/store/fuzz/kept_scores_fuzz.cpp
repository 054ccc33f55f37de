// libFuzzer entry: any bytes as the content of the kept-scores file. Whatever the file holds,
// the scores read from it survive a rewrite unchanged, and the rewrite is plain ASCII lines.
#include "store/kept_scores.h"
#include "support/fuzz_require.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace talo::store;
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const std::vector<KeptScore> scores = parseKeptScores(bytes);
    require(scores.size() <= kMaxKeptScores, "more scores than the file keeps");

    const std::string text = serializeKeptScores(scores);
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        require((b >= ' ' && b < 0x7F) || b == '\r' || b == '\n', "a byte the file must not hold");
    }
    require(parseKeptScores(text) == scores, "scores changed by a rewrite");
    require(serializeKeptScores(parseKeptScores(text)) == text, "a second rewrite differs");

    // A score added to what was read is kept, the oldest going when the file is full.
    std::vector<KeptScore> more = scores;
    more.push_back({-7, std::string(bytes.substr(0, 64))});
    const std::vector<KeptScore> back = parseKeptScores(serializeKeptScores(more));
    require(!back.empty() && back.back() == more.back(), "the newest score was lost");
    require(back.size() == std::min(more.size(), kMaxKeptScores), "wrong number of scores kept");
    return 0;
}
