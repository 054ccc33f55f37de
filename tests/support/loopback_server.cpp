/*
 * Runs a scripted server on its own thread, which takes connections one at a time: it reads the
 * request, records it, picks a reply and plays its steps. Test threads share the queue, the
 * default reply and the records with it through mutex_. The loops look at stopping_ between polls,
 * and a pause is woken when it is set, so the destructor can end the thread even in the middle of
 * a reply.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace talo::test
{

namespace
{

constexpr int kPollMs = 20;
constexpr int kRequestLimitMs = 2000;

} // namespace

LoopbackServer::LoopbackServer()
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("loopback server: socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
    addr.sin_port = 0;
    socklen_t length = sizeof addr;
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::listen(listenFd_, 16) != 0
        || ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &length) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("loopback server: bind");
    }
    port_ = ntohs(addr.sin_port);
    // Started last: the socket already listens, so a client may connect as soon as the constructor
    // returns.
    thread_ = std::thread([this] {
        run();
    });
}

LoopbackServer::~LoopbackServer()
{
    {
        // Set under the lock so that pause() cannot miss it between testing its condition and
        // going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The thread uses listenFd_ until it ends, so the socket is closed only after the join.
    thread_.join();
    ::close(listenFd_);
}

void LoopbackServer::queue(Reply reply)
{
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(reply));
}

void LoopbackServer::setDefaultReply(Reply reply)
{
    std::lock_guard lock(mutex_);
    defaultReply_ = std::move(reply);
}

std::vector<std::string> LoopbackServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::run()
{
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serve(fd);
        ::close(fd);
    }
}

void LoopbackServer::serve(int fd)
{
    std::string request = readRequest(fd);
    Reply reply;
    {
        // The request is recorded before the first reply byte goes out, so a client that has its
        // answer finds the request in requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        if (queued_.empty()) {
            reply = defaultReply_;
        } else {
            reply = std::move(queued_.front());
            queued_.pop_front();
        }
    }
    for (const ReplyStep &step : reply) {
        bool ok = true;
        switch (step.kind) {
        case ReplyStep::Kind::Send:
            ok = sendAll(fd, step.bytes.data(), step.bytes.size());
            break;
        case ReplyStep::Kind::Pause:
            ok = pause(step.ms);
            break;
        case ReplyStep::Kind::Flood: {
            const std::string filler(64 * 1024, 'x');
            // Goes out in pieces of up to 65536 bytes: a count of 100000 is sent as 65536 and then
            // 34464.
            for (std::size_t left = step.count; ok && left > 0;) {
                const std::size_t n = std::min(left, filler.size());
                ok = sendAll(fd, filler.data(), n);
                left -= n;
            }
            break;
        }
        }
        if (!ok)
            return;
    }
}

// Reads up to the blank line that ends a request, then anything that follows at once, so a
// test sees stray bytes too.
std::string LoopbackServer::readRequest(int fd)
{
    std::string request;
    bool complete = false;
    const auto start = std::chrono::steady_clock::now();
    char buffer[4096];
    while (!stopping_) {
        const auto waited = std::chrono::steady_clock::now() - start;
        // Bounds the whole read: a client that never sends the blank line gets its reply after
        // about two seconds, and what it did send is recorded.
        if (waited > std::chrono::milliseconds(kRequestLimitMs))
            break;
        pollfd p{fd, POLLIN, 0};
        // Before the blank line a timeout means try again; after it, that nothing more followed
        // and the request is done.
        const int ready = ::poll(&p, 1, complete ? lingerMs_.load() : kPollMs);
        if (ready == 0) {
            if (complete)
                break;
            continue;
        }
        if (ready < 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(n));
        // Searches the whole text, as the four bytes may arrive split across two reads.
        complete = request.find("\r\n\r\n") != std::string::npos;
    }
    return request;
}

bool LoopbackServer::sendAll(int fd, const char *data, std::size_t size)
{
    while (size > 0 && !stopping_) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that could end
        // the test process; MSG_DONTWAIT keeps a slow client from holding the loop past a stop.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return size == 0;
}

// Holds the connection open without a byte; ends early when the server stops.
bool LoopbackServer::pause(int ms)
{
    // wait_for releases the mutex while it sleeps, so queue() and requests() stay usable during a
    // pause.
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] {
        return stopping_.load();
    });
}

} // namespace talo::test
