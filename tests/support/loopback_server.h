#pragma once
// An HTTP server on 127.0.0.1 for tests: each connection gets the next scripted reply, and
// every request is recorded byte for byte.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talo::test
{

struct ReplyStep {
    enum class Kind { Send, Pause, Flood };
    Kind kind = Kind::Send;
    std::string bytes; // Send
    int ms = 0; // Pause
    std::size_t count = 0; // Flood: this many filler bytes, sent in large pieces

    static ReplyStep send(std::string b) { return {Kind::Send, std::move(b), 0, 0}; }
    static ReplyStep pause(int ms) { return {Kind::Pause, {}, ms, 0}; }
    static ReplyStep flood(std::size_t n) { return {Kind::Flood, {}, 0, n}; }
};

// The steps run in order once the request is in; then the server closes the connection.
// An empty reply closes at once.
using Reply = std::vector<ReplyStep>;

// "HTTP/1.0 200 OK", a blank line, then the body: what a working server answers.
inline Reply okReply(const std::string &body)
{
    return {ReplyStep::send("HTTP/1.0 200 OK\r\n\r\n" + body)};
}

// The bytes one at a time with a pause after each: a server that trickles.
inline Reply trickle(const std::string &bytes, int pauseMs)
{
    Reply reply;
    for (const char c : bytes) {
        reply.push_back(ReplyStep::send(std::string(1, c)));
        reply.push_back(ReplyStep::pause(pauseMs));
    }
    return reply;
}

class LoopbackServer
{
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer &) = delete;
    LoopbackServer &operator=(const LoopbackServer &) = delete;

    int port() const { return port_; }

    // Replies for the next connections, in order; when none is queued, the default is used.
    void queue(Reply reply);
    void setDefaultReply(Reply reply);

    // How long to keep listening after the blank line for stray bytes; 0 for benchmarks.
    void setRequestLinger(int ms) { lingerMs_ = ms; }

    // Every request received so far, as the client sent it.
    std::vector<std::string> requests() const;

private:
    void run();
    void serve(int fd);
    std::string readRequest(int fd);
    bool sendAll(int fd, const char *data, std::size_t size);
    bool pause(int ms);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> lingerMs_{20};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Reply> queued_;
    Reply defaultReply_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

} // namespace talo::test
