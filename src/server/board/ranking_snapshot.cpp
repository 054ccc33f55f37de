#include "server/board/ranking_snapshot.h"

#include "server/thread_safety.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace talo::server
{

namespace
{

// The file: magic, version, header length, the header's fields, the leaves in rank order (each
// a frame and its packed scores, as the ranking holds them), and a checksum of everything before
// it. Native byte order: a file from a machine of the other order fails the magic. Version 1
// held the scores without the leaves' frames.
constexpr char kMagic[8] = {'T', 'A', 'L', 'O', 'R', 'N', 'K', '\n'};
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kFixedHeader = 8 + 4 + 4 + 8 * 5 + 4;
constexpr std::size_t kMaxHeader = 1 << 20;
constexpr std::size_t kBlock = std::size_t{8} << 20;
// The reading thread reads in blocks of this size and cuts each into leaves while it is in the
// cache; the leaves of a few blocks may wait for the loader, so that neither waits for the
// other.
constexpr std::size_t kReadBlock = std::size_t{1} << 20;
constexpr std::size_t kReadBlocks = 8;
constexpr off_t kReadAhead = off_t{32} << 20;

// A 64-bit checksum of four independent lanes of words, so that it runs at several bytes a
// cycle and the disk stays the limit; it is not a defence against a forger, who could as well
// write the database.
class Checksum
{
public:
    void update(const char *p, std::size_t n)
    {
        length_ += n;
        if (pending_ > 0) {
            const std::size_t take = std::min(n, kStride - pending_);
            std::memcpy(tail_ + pending_, p, take);
            pending_ += take;
            p += take;
            n -= take;
            if (pending_ < kStride)
                return;
            mix(tail_);
            pending_ = 0;
        }
        for (; n >= kStride; p += kStride, n -= kStride)
            mix(p);
        std::memcpy(tail_, p, n);
        pending_ = n;
    }
    std::uint64_t value() const
    {
        auto lanes = lanes_;
        char last[kStride] = {};
        std::memcpy(last, tail_, pending_);
        for (std::size_t i = 0; i < kLanes; ++i) {
            std::uint64_t w;
            std::memcpy(&w, last + 8 * i, 8);
            lanes[i] = step(lanes[i], w);
        }
        std::uint64_t h = length_ * kA;
        for (const auto lane : lanes)
            h = step(h, lane);
        h ^= h >> 33;
        h *= kB;
        h ^= h >> 29;
        return h;
    }

private:
    static constexpr std::size_t kLanes = 4;
    static constexpr std::size_t kStride = 8 * kLanes;
    static constexpr std::uint64_t kA = 0x9E3779B97F4A7C15ull;
    static constexpr std::uint64_t kB = 0xC2B2AE3D27D4EB4Full;
    static std::uint64_t step(std::uint64_t state, std::uint64_t word)
    {
        state ^= word * kA;
        return ((state << 31) | (state >> 33)) * kB;
    }
    void mix(const char *p)
    {
        for (std::size_t i = 0; i < kLanes; ++i) {
            std::uint64_t w;
            std::memcpy(&w, p + 8 * i, 8);
            lanes_[i] = step(lanes_[i], w);
        }
    }
    std::array<std::uint64_t, kLanes> lanes_ = {
        0x243F6A8885A308D3ull, 0x13198A2E03707344ull, 0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
    char tail_[kStride] = {};
    std::size_t pending_ = 0;
    std::uint64_t length_ = 0;
};

template <typename T>
void put(std::string &out, T v)
{
    out.append(reinterpret_cast<const char *>(&v), sizeof v);
}

template <typename T>
T get(const char *&p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    p += sizeof v;
    return v;
}

std::string encodeHeader(const SnapshotHeader &h, std::uint64_t bodyBytes)
{
    std::string out(kMagic, sizeof kMagic);
    put(out, kVersion);
    put(out, static_cast<std::uint32_t>(kFixedHeader + h.maxRow.size()));
    put(out, h.identity);
    put(out, h.generation);
    put(out, h.maxId);
    put(out, h.count);
    put(out, bodyBytes);
    put(out, static_cast<std::uint32_t>(h.maxRow.size()));
    out += h.maxRow;
    return out;
}

std::string systemError(const char *what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

bool writeAll(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Up to `n` bytes; fewer only at the end of the file. -1 on an error.
ssize_t readFull(int fd, char *p, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

} // namespace

bool writeRankingSnapshot(const std::string &path,
    const SnapshotHeader &header,
    const Ranking &ranking,
    std::string &error)
{
    std::uint64_t bodyBytes = 0;
    ranking.forPacked([&](const char *, std::size_t length, std::uint32_t) {
        bodyBytes += sizeof(Ranking::LeafFrame) + length;
    });
    const std::string part = path + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = systemError(part.c_str());
        return false;
    }
    Checksum sum;
    std::string buffer = encodeHeader(header, bodyBytes);
    buffer.reserve(kBlock + kMaxHeader);
    bool ok = true;
    const auto flush = [&] {
        sum.update(buffer.data(), buffer.size());
        ok = ok && writeAll(fd, buffer.data(), buffer.size());
        buffer.clear();
    };
    ranking.forPacked([&](const char *bytes, std::size_t length, std::uint32_t count) {
        const Ranking::LeafFrame frame{static_cast<std::uint32_t>(length), count};
        put(buffer, frame);
        buffer.append(bytes, length);
        if (buffer.size() >= kBlock)
            flush();
    });
    flush();
    put(buffer, sum.value());
    ok = ok && writeAll(fd, buffer.data(), buffer.size());
    ok = ok && ::fsync(fd) == 0;
    if (!ok)
        error = systemError(part.c_str());
    ok = ::close(fd) == 0 && ok;
    if (ok && std::rename(part.c_str(), path.c_str()) != 0) {
        error = systemError(path.c_str());
        ok = false;
    }
    if (!ok) {
        ::unlink(part.c_str());
        return false;
    }
    // The rename itself is durable once the folder is.
    const auto folder = std::filesystem::path(path).parent_path();
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

SnapshotReader::~SnapshotReader()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool SnapshotReader::open(const std::string &path, std::string &error)
{
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error = systemError("cannot open it");
        return false;
    }
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    const off_t size = ::lseek(fd_, 0, SEEK_END);
    ::lseek(fd_, 0, SEEK_SET);
    std::string fixed(kFixedHeader, '\0');
    if (readFull(fd_, fixed.data(), fixed.size()) != static_cast<ssize_t>(fixed.size())
        || std::memcmp(fixed.data(), kMagic, sizeof kMagic) != 0) {
        error = "not a ranking snapshot";
        return false;
    }
    const char *p = fixed.data() + sizeof kMagic;
    const auto version = get<std::uint32_t>(p);
    const auto headerLength = get<std::uint32_t>(p);
    if (version != kVersion) {
        error = "a snapshot of another version (" + std::to_string(version) + ")";
        return false;
    }
    header_.identity = get<std::uint64_t>(p);
    header_.generation = get<std::int64_t>(p);
    header_.maxId = get<std::int64_t>(p);
    header_.count = get<std::int64_t>(p);
    bodyBytes_ = get<std::uint64_t>(p);
    const auto rowLength = get<std::uint32_t>(p);
    if (headerLength > kMaxHeader || headerLength != kFixedHeader + rowLength || header_.count < 0
        || size < 0 || bodyBytes_ > static_cast<std::uint64_t>(size)
        || static_cast<std::uint64_t>(size) != headerLength + bodyBytes_ + 8) {
        error = "damaged: its size does not match its header";
        return false;
    }
    header_.maxRow.resize(rowLength);
    if (readFull(fd_, header_.maxRow.data(), rowLength) != static_cast<ssize_t>(rowLength)) {
        error = systemError("cannot read it");
        return false;
    }
    headerBytes_ = fixed + header_.maxRow;
    return true;
}

namespace
{

constexpr const char *kNotARanking =
    "damaged: its scores are not a ranking of the count its header says";

// The leaves cut from a file on their way from the thread that reads them to the one that
// checks them and builds the ranking, a block's worth at a time.
class LeafQueue
{
public:
    // The reading side: false once the building side gave up.
    bool push(std::vector<Ranking::LooseLeaf> &batch) EXCLUDES(mutex_)
    {
        MutexLock lock(mutex_);
        while (!cancelled_ && batches_.size() >= kReadBlocks)
            changed_.wait(mutex_);
        if (cancelled_)
            return false;
        batches_.push_back(std::move(batch));
        batch.clear();
        changed_.notifyAll();
        return true;
    }
    // All read, with the checksum stored at the end, or not: `error` says why.
    void end(std::string error, std::uint64_t stored = 0) EXCLUDES(mutex_)
    {
        MutexLock lock(mutex_);
        error_ = std::move(error);
        stored_ = stored;
        ended_ = true;
        changed_.notifyAll();
    }

    // The building side: the next batch, false once there is none to come.
    bool next(std::vector<Ranking::LooseLeaf> &batch) EXCLUDES(mutex_)
    {
        MutexLock lock(mutex_);
        while (batches_.empty() && !ended_)
            changed_.wait(mutex_);
        if (batches_.empty())
            return false;
        batch = std::move(batches_.front());
        batches_.pop_front();
        changed_.notifyAll();
        return true;
    }
    void cancel() EXCLUDES(mutex_)
    {
        MutexLock lock(mutex_);
        cancelled_ = true;
        changed_.notifyAll();
    }
    std::string error() EXCLUDES(mutex_)
    {
        MutexLock lock(mutex_);
        return error_;
    }
    std::uint64_t stored() EXCLUDES(mutex_)
    {
        MutexLock lock(mutex_);
        return stored_;
    }

private:
    Mutex mutex_;
    CondVar changed_;
    std::deque<std::vector<Ranking::LooseLeaf>> batches_ GUARDED_BY(mutex_);
    bool ended_ GUARDED_BY(mutex_) = false;
    bool cancelled_ GUARDED_BY(mutex_) = false;
    std::string error_ GUARDED_BY(mutex_);
    std::uint64_t stored_ GUARDED_BY(mutex_) = 0;
};

} // namespace

// One thread reads the file and cuts it into leaves (their memory is taken there), while this
// one checksums and checks them and builds the ranking: the two halves of the work overlap.
bool SnapshotReader::read(Ranking &into, std::string &error)
{
    into = Ranking();
    LeafQueue queue;
    const auto readAll = [&] {
        auto block = std::make_unique_for_overwrite<char[]>(kReadBlock);
        Ranking::LeafCutter cutter;
        std::vector<Ranking::LooseLeaf> batch;
        // The disk reads ahead while this thread cuts what came: the kernel's own read-ahead
        // is too short to keep it busy.
        const auto start = static_cast<std::uint64_t>(headerBytes_.size());
        std::uint64_t ahead = start;
        for (std::uint64_t left = bodyBytes_; left > 0;) {
            const std::uint64_t at = start + bodyBytes_ - left;
            if (ahead < at + kReadAhead / 2 && ahead < start + bodyBytes_) {
                ::posix_fadvise(fd_, static_cast<off_t>(ahead), kReadAhead, POSIX_FADV_WILLNEED);
                ahead += kReadAhead;
            }
            const std::size_t want =
                left < kReadBlock ? static_cast<std::size_t>(left) : kReadBlock;
            const ssize_t got = readFull(fd_, block.get(), want);
            if (got != static_cast<ssize_t>(want))
                return queue.end(got < 0 ? systemError("cannot read it")
                                         : "damaged: shorter than its header says");
            if (!cutter.feed(block.get(), want, batch))
                return queue.end(kNotARanking);
            if (!queue.push(batch))
                return queue.end({});
            left -= want;
        }
        char trailer[8];
        std::uint64_t stored = 0;
        if (readFull(fd_, trailer, sizeof trailer) != 8)
            return queue.end("damaged: no checksum");
        std::memcpy(&stored, trailer, 8);
        queue.end(cutter.midway() ? kNotARanking : "", stored);
    };
    // A damaged frame may ask for more memory than there is before the checksum can tell.
    const auto readGuarded = [&] {
        try {
            readAll();
        } catch (const std::bad_alloc &) {
            queue.end("damaged: a leaf larger than the memory");
        }
    };
    std::thread reading;
    try {
        reading = std::thread(readGuarded);
    } catch (const std::system_error &) {
        error = "no thread to read it";
        return false;
    }
    Checksum sum;
    sum.update(headerBytes_.data(), headerBytes_.size());
    Ranking::PackedReader reader;
    bool scores = true;
    std::vector<Ranking::LooseLeaf> batch;
    while (scores && queue.next(batch)) {
        for (auto &leaf : batch) {
            const Ranking::LeafFrame frame = leaf.frame();
            sum.update(reinterpret_cast<const char *>(&frame), sizeof frame);
            sum.update(leaf.bytes(), frame.bytes);
            if (!reader.take(std::move(leaf))) {
                scores = false;
                queue.cancel();
                break;
            }
        }
        batch.clear();
    }
    reading.join();
    // What the reading found (a short file, a wrong checksum) says more than what it left.
    error = queue.error();
    if (error.empty() && scores && queue.stored() != sum.value())
        error = "damaged: wrong checksum";
    if (error.empty() && (!scores || !reader.finish(header_.count, into)))
        error = kNotARanking;
    if (!error.empty()) {
        into = Ranking();
        return false;
    }
    return true;
}

} // namespace talo::server
