#include "server/board/ranking_snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace talo::server
{

namespace
{

// The file: magic, version, header length, the header's fields, the packed scores in rank
// order, and a checksum of everything before it. Native byte order: a file from a machine of
// the other order fails the magic.
constexpr char kMagic[8] = {'T', 'A', 'L', 'O', 'R', 'N', 'K', '\n'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kFixedHeader = 8 + 4 + 4 + 8 * 5 + 4;
constexpr std::size_t kMaxHeader = 1 << 20;
constexpr std::size_t kBlock = std::size_t{8} << 20;

// A 64-bit checksum a word at a time, fast enough that the disk stays the limit; it is not a
// defence against a forger, who could as well write the database.
class Checksum
{
public:
    void update(const char *p, std::size_t n)
    {
        while (n > 0 && pending_ > 0) {
            word_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(*p++)) << (8 * pending_);
            --n;
            if (++pending_ == 8)
                mix();
        }
        for (; n >= 8; p += 8, n -= 8) {
            std::memcpy(&word_, p, 8);
            mix();
        }
        for (; n > 0; --n)
            word_ |= static_cast<std::uint64_t>(static_cast<unsigned char>(*p++))
                << (8 * pending_++);
    }
    std::uint64_t value() const
    {
        std::uint64_t h = state_ ^ (word_ * kA) ^ (length_ + pending_);
        h ^= h >> 33;
        h *= kB;
        h ^= h >> 29;
        return h;
    }

private:
    static constexpr std::uint64_t kA = 0x9E3779B97F4A7C15ull;
    static constexpr std::uint64_t kB = 0xC2B2AE3D27D4EB4Full;
    void mix()
    {
        state_ = (state_ ^ (word_ * kA));
        state_ = ((state_ << 31) | (state_ >> 33)) * kB;
        length_ += 8;
        word_ = 0;
        pending_ = 0;
    }
    std::uint64_t state_ = 0x243F6A8885A308D3ull;
    std::uint64_t word_ = 0;
    std::uint64_t length_ = 0;
    unsigned pending_ = 0;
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
        bodyBytes += length;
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
    ranking.forPacked([&](const char *bytes, std::size_t length, std::uint32_t) {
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

bool SnapshotReader::read(Ranking &into, std::string &error)
{
    into = Ranking();
    Checksum sum;
    sum.update(headerBytes_.data(), headerBytes_.size());
    Ranking::PackedReader reader;
    auto block = std::make_unique_for_overwrite<char[]>(kBlock);
    std::uint64_t left = bodyBytes_;
    bool scores = true;
    while (left > 0) {
        const std::size_t want = left < kBlock ? static_cast<std::size_t>(left) : kBlock;
        const ssize_t got = readFull(fd_, block.get(), want);
        if (got != static_cast<ssize_t>(want)) {
            error =
                got < 0 ? systemError("cannot read it") : "damaged: shorter than its header says";
            return false;
        }
        sum.update(block.get(), want);
        scores = scores && reader.feed(block.get(), want);
        left -= want;
    }
    char trailer[8];
    std::uint64_t stored = 0;
    if (readFull(fd_, trailer, sizeof trailer) != 8) {
        error = "damaged: no checksum";
        return false;
    }
    std::memcpy(&stored, trailer, 8);
    if (stored != sum.value()) {
        error = "damaged: wrong checksum";
        return false;
    }
    if (!scores || !reader.finish(header_.count, into)) {
        into = Ranking();
        error = "damaged: its scores are not a ranking of the count its header says";
        return false;
    }
    return true;
}

} // namespace talo::server
