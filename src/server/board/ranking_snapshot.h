#pragma once
// The ranking kept in a file between a clean stop and the next start, so that a start reads
// the packed scores in one sequential pass instead of every row of the database. The file is a
// cache and never the truth: its header is checked against the database's change mark before
// it is used, what was stored since is read from the database, and a damaged file is refused.

#include "server/board/ranking.h"

#include <cstdint>
#include <string>

namespace talo::server
{

struct SnapshotHeader {
    std::uint64_t identity = 0; // the database's
    std::int64_t generation = 0; // its change counter when written
    std::int64_t maxId = 0; // the highest id stored then, listed or not
    std::string maxRow; // that row's points, time stored and name
    std::int64_t count = 0; // scores in the file
};

// Writes `ranking` with `header` to `path`: into a temporary file beside it, flushed to the
// disk, then renamed over it, so that a crash leaves the old file or the new one, never a part.
bool writeRankingSnapshot(const std::string &path,
    const SnapshotHeader &header,
    const Ranking &ranking,
    std::string &error);

class SnapshotReader
{
public:
    SnapshotReader() = default;
    ~SnapshotReader();
    SnapshotReader(const SnapshotReader &) = delete;
    SnapshotReader &operator=(const SnapshotReader &) = delete;

    // Opens the file and reads its header; false, with the reason, when it is not a snapshot
    // of this version or its size does not add up.
    bool open(const std::string &path, std::string &error);
    const SnapshotHeader &header() const { return header_; }
    // Reads the scores into `into`, in one sequential pass; false, with `into` empty and the
    // reason, when the checksum, the count or a single score is wrong.
    bool read(Ranking &into, std::string &error);

private:
    int fd_ = -1;
    SnapshotHeader header_;
    std::string headerBytes_; // as read, for the checksum
    std::uint64_t bodyBytes_ = 0;
};

} // namespace talo::server
