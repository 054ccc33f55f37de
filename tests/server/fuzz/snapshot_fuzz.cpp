// libFuzzer entry: any bytes as the leaves of a ranking's snapshot. The first four bytes are the
// count of scores the header would promise, the fifth the size of the pieces the rest is fed
// in. Whatever comes, the reader refuses it or builds a ranking of exactly that count, in strict
// rank order, whose leaves are the bytes given and which takes insertions and removals.
#include "server/board/ranking.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

void require(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using talo::server::Ranking;
    using talo::server::StoredScore;
    if (size < 5)
        return 0;
    std::uint32_t count = 0;
    std::memcpy(&count, data, 4);
    const std::size_t piece = data[4] == 0 ? size : data[4];
    const auto *bytes = reinterpret_cast<const char *>(data + 5);
    const std::size_t length = size - 5;

    Ranking::PackedReader reader;
    bool fed = true;
    for (std::size_t at = 0; fed && at < length; at += piece)
        fed = reader.feed(bytes + at, std::min(piece, length - at));
    Ranking back;
    if (!fed || !reader.finish(count, back)) {
        require(back.size() == 0, "a refused stream left scores");
        return 0;
    }
    require(back.size() == count, "the count is not the one promised");
    std::vector<char> again;
    back.forPacked([&](const char *p, std::size_t n, std::uint32_t c) {
        const Ranking::LeafFrame frame{static_cast<std::uint32_t>(n), c};
        const auto *f = reinterpret_cast<const char *>(&frame);
        again.insert(again.end(), f, f + sizeof frame);
        again.insert(again.end(), p, p + n);
    });
    require(again.size() == length && std::equal(again.begin(), again.end(), bytes),
        "the leaves are not the bytes given");
    bool first = true;
    StoredScore previous;
    std::int64_t seen = 0;
    back.forRange(1, back.size(), [&](const StoredScore &s) {
        require(first || previous.points > s.points
                || (previous.points == s.points && previous.id < s.id),
            "not in strict rank order");
        first = false;
        previous = s;
        ++seen;
    });
    require(seen == back.size(), "a range does not show every score");
    // 0: that very score came in the bytes.
    const std::int64_t rank = back.insert({INT64_MAX, 0, "neu"});
    if (rank > 0) {
        require(rank <= back.size(), "an insertion got a rank past the end");
        require(back.erase(INT64_MAX, 0), "the inserted score cannot be removed");
    }
    require(back.size() == count, "insertion and removal changed the count");
    return 0;
}
