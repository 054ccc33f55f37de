/*
 * Fetches one address over a fresh non-blocking IPv4 socket and tells how far the attempt got.
 * fetch runs its steps in a fixed order: resolve, connect, send, wait for the first bytes, read
 * until the server closes, then take status and body from the collected text. Waits on the socket
 * go through waitFor, with limits mostly cut down by capped to what the common deadline leaves.
 * The step that fails decides the result: Unreached up to the connect, Unanswered after it. The
 * functions that take an answer apart work on its text alone and need no connection.
 */
#include "net/http_get.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace talo::net
{

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int kHttpPort = 80;
constexpr std::size_t kReceiveBufferSize = 4096;
constexpr auto kWaitStep = std::chrono::milliseconds(10);

// Owns the descriptor and closes it on every way out of fetch. It cannot be copied, since two
// owners would close the same number twice, by then perhaps another file's. A failed ::socket is
// held as -1 and not closed.
class Socket
{
public:
    explicit Socket(int fd)
        : fd_(fd)
    {
    }
    ~Socket()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Milliseconds left until the deadline, never below 0 and never above limitMs.
int capped(int limitMs, Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The upper bound is raised to 0 because clamp needs low <= high. With a limit of 5000 and
    // 1200 ms to the deadline the result is 1200; past the deadline it is 0.
    return static_cast<int>(std::clamp<long long>(left, 0, std::max(limitMs, 0)));
}

constexpr int kCancelCheckMs = 50;

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel != nullptr && cancel->load();
}

// Waits for the events, up to limitMs in all even when signals interrupt the wait, and no
// longer than a cancel takes to notice. Returns the revents, 0 on time-out or cancel, -1 on
// error.
int waitFor(int fd, short events, int limitMs, const std::atomic<bool> *cancel = nullptr)
{
    const auto start = Clock::now();
    for (;;) {
        if (cancelled(cancel))
            return 0;
        // Worked out anew from the start on each round, so neither signals nor slices lengthen the
        // whole wait.
        long long left = limitMs - msSince(start);
        // With a cancel flag a wait of 3000 ms is cut into polls of at most 50 ms, and the flag is
        // read before each. Without one a single poll covers the whole time.
        const bool sliced = cancel != nullptr && left > kCancelCheckMs;
        if (sliced)
            left = kCancelCheckMs;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (n > 0)
            return p.revents;
        // A slice that runs out only means another look at the flag; the last, unsliced poll is
        // the real time-out.
        if (n == 0 && !sliced)
            return 0;
        if (n < 0 && errno != EINTR)
            return -1;
    }
}

// Takes the first IPv4 address found, or nothing for an empty or unknown host. getaddrinfo blocks
// and heeds neither the deadline nor the cancel flag.
std::optional<sockaddr_in> resolve(const std::string &host, int port)
{
    if (host.empty())
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);
    if (found->ai_family != AF_INET || found->ai_addrlen < sizeof(sockaddr_in))
        return std::nullopt;
    sockaddr_in addr{};
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

bool connectWithin(
    const Socket &socket, const sockaddr_in &addr, int limitMs, const std::atomic<bool> *cancel)
{
    // With no time left no connection is begun, so the caller can still report that nothing was
    // sent.
    if (limitMs <= 0)
        return false;
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0)
        return true;
    // A non-blocking connect normally reports EINPROGRESS, and one interrupted by a signal also
    // goes on in the background; both are waited for below.
    if (errno != EINPROGRESS && errno != EINTR)
        return false;
    if (waitFor(socket.fd(), POLLOUT, limitMs, cancel) <= 0)
        return false;
    // poll also wakes for a refused connection, so being writable is not enough: SO_ERROR holds
    // the real outcome.
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool sendAll(const Socket &socket,
    std::string_view bytes,
    int limitMs,
    Clock::time_point deadline,
    const std::atomic<bool> *cancel)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a connection closed by the server into an error here; otherwise
        // SIGPIPE would by default end the program.
        const ssize_t n = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The limit applies to each wait for buffer space, not to the whole send; the deadline
            // bounds their sum.
            if (waitFor(socket.fd(), POLLOUT, capped(limitMs, deadline), cancel) <= 0)
                return false;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

// Polls in 10 ms steps until at least one byte waits. A server that closes (or resets) with
// nothing sent has given its answer: the request has failed then, not at the time-out.
bool waitForFirstBytes(const Socket &socket,
    std::int32_t timeoutMs,
    Clock::time_point deadline,
    const std::atomic<bool> *cancel)
{
    const auto start = Clock::now();
    for (;;) {
        if (cancelled(cancel))
            return false;
        // No cancel flag is passed, because the loop itself reads it before each 10 ms step.
        const int ready = waitFor(socket.fd(), POLLIN, static_cast<int>(kWaitStep.count()));
        if (ready < 0)
            return false;
        if (ready > 0) {
            int waiting = 0;
            if (::ioctl(socket.fd(), FIONREAD, &waiting) == 0 && waiting > 0)
                return true;
            // Readable with nothing to read: the end of the stream or an error.
            char byte = 0;
            // Only peeks, so a byte that has just arrived stays in the socket for readToEnd.
            const ssize_t n = ::recv(socket.fd(), &byte, 1, MSG_PEEK);
            if (n > 0)
                return true;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return false;
        }
        // Checked after the poll, so even a time-out of 0 gives the server one step to answer.
        if (msSince(start) > timeoutMs || Clock::now() >= deadline)
            return false;
    }
}

// Reads until the server closes. Fails on a read error, on a silence longer than the limit,
// on an answer longer than the cap and at the deadline.
bool readToEnd(const Socket &socket,
    const HttpOptions &options,
    Clock::time_point deadline,
    std::string &answer)
{
    std::array<char, kReceiveBufferSize> buffer;
    for (;;) {
        const ssize_t n = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
        if (n > 0) {
            // Tested before appending, so the answer does not grow past the cap; one of exactly
            // maxAnswerBytes still passes.
            if (answer.size() + static_cast<std::size_t>(n) > options.maxAnswerBytes)
                return false;
            answer.append(buffer.data(), static_cast<std::size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            const int limit = capped(options.readSilenceMs, deadline);
            // A limit of 0 must fail here, since waitFor would still poll once and could find
            // bytes after the deadline.
            if (limit <= 0 || waitFor(socket.fd(), POLLIN, limit, options.cancel) <= 0)
                return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

} // namespace

std::string hostOf(std::string_view address)
{
    const auto scheme = address.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view rest = address.substr(scheme + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?"));
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos)
        rest.remove_prefix(at + 1);
    return std::string(rest.substr(0, rest.find_first_of(":/?")));
}

std::string requestFor(std::string_view address)
{
    std::string request;
    // The 17 extra bytes are "GET " with 4, " HTTP/1.0" with 9 and the two line ends with 4.
    request.reserve(address.size() + 17);
    request.append("GET ").append(address).append(" HTTP/1.0\r\n\r\n");
    return request;
}

std::string bodyOf(std::string_view answer)
{
    const auto lfCr = answer.find("\n\r");
    if (lfCr == std::string_view::npos)
        return std::string(answer);
    // In "X CR LF CR LF OK" without the blanks, the pair starts at index 2 and the body at 5. The
    // byte at index 4 is skipped unseen; successBody checks that it is LF.
    const std::size_t start = lfCr + 3;
    return start < answer.size() ? std::string(answer.substr(start)) : std::string{};
}

int statusOf(std::string_view answer)
{
    // "HTTP/" digits "." digits " " then three digits, ending the status line or followed by
    // a blank and the reason.
    constexpr std::string_view prefix = "HTTP/";
    if (!answer.starts_with(prefix))
        return 0;
    std::size_t i = prefix.size();
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < answer.size() && answer[i] >= '0' && answer[i] <= '9')
            ++i;
        return i > from;
    };
    // The order of the tests matters, as each one moves i on. In "HTTP/1.1 404 Not Found" the code
    // starts at index 9.
    if (!digits() || i >= answer.size() || answer[i++] != '.' || !digits())
        return 0;
    if (i >= answer.size() || answer[i++] != ' ')
        return 0;
    const std::size_t code = i;
    // Exactly three digits without a leading zero, so a real code is 100 to 999 and cannot be
    // mistaken for the 0 that means none.
    if (!digits() || i - code != 3 || answer[code] == '0')
        return 0;
    if (i != answer.size() && answer[i] != ' ' && answer[i] != '\r' && answer[i] != '\n')
        return 0;
    return (answer[code] - '0') * 100 + (answer[code + 1] - '0') * 10 + (answer[code + 2] - '0');
}

bool hasSuccessStatus(std::string_view answer)
{
    const int status = statusOf(answer);
    return status >= 200 && status < 300;
}

std::string successBody(std::string_view answer)
{
    if (!hasSuccessStatus(answer))
        return {};
    // A header cut off before its blank line yields nothing, where bodyOf alone would hand back
    // the header itself as the body.
    const auto blankLine = answer.find("\n\r");
    if (blankLine == std::string_view::npos || blankLine + 2 >= answer.size()
        || answer[blankLine + 2] != '\n')
        return {};
    return bodyOf(answer);
}

HttpResult fetch(std::string_view address, std::int32_t timeoutMs, const HttpOptions &options)
{
    // Set before the name lookup, so a slow lookup eats into the time of the later steps. A
    // time-out of 5000 ms with the default extra gives 10 seconds.
    const auto deadline = Clock::now()
        + std::chrono::milliseconds(std::max<long long>(timeoutMs, 0) + options.deadlineExtraMs);
    const int port = options.port.value_or(kHttpPort);
    // Must come before resolve, whose cast to 16 bits would turn 65616 into port 80.
    if (port < 1 || port > 65535)
        return {};
    const auto addr = resolve(hostOf(address), port);
    if (!addr)
        return {};

    const Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()
        || !connectWithin(
            socket, *addr, capped(options.connectTimeoutMs, deadline), options.cancel))
        return {};
    // From here on the server may have the request, even when the send reports a failure.
    HttpResult result;
    result.reach = Reach::Unanswered;
    if (!sendAll(socket, requestFor(address), options.readSilenceMs, deadline, options.cancel))
        return result;
    if (!waitForFirstBytes(socket, timeoutMs, deadline, options.cancel))
        return result;

    std::string answer;
    if (!readToEnd(socket, options, deadline, answer))
        return result;
    result.reach = Reach::Answered;
    result.status = statusOf(answer);
    // An error page or a stray text must never pass for a Top 10 or an accepted score.
    result.body = successBody(answer);
    // Text without a status line goes into neither body, so a filled refusalBody comes from a real
    // HTTP status.
    if (result.status != 0 && !hasSuccessStatus(answer))
        result.refusalBody = bodyOf(answer);
    return result;
}

HttpResult fetch(BlockingCallRunner *runner,
    std::string_view address,
    std::int32_t timeoutMs,
    const HttpOptions &options)
{
    if (runner == nullptr)
        return fetch(address, timeoutMs, options);
    HttpResult result;
    // The request writes to a local by reference, so run must not return before the call has
    // finished.
    runner->run([&] {
        result = fetch(address, timeoutMs, options);
    });
    return result;
}

// Drops reach and status: an empty result may be a failure or a 2xx answer with an empty body. Use
// fetch where that matters.
std::string httpGet(std::string_view address, std::int32_t timeoutMs, const HttpOptions &options)
{
    return fetch(address, timeoutMs, options).body;
}

std::string httpGet(BlockingCallRunner *runner,
    std::string_view address,
    std::int32_t timeoutMs,
    const HttpOptions &options)
{
    return fetch(runner, address, timeoutMs, options).body;
}

} // namespace talo::net
