#pragma once
// The HTTP front of the server. The transport library stays inside http_server.cpp, so that
// only one translation unit pays for its compile time.

#include "server/http/addresses.h"
#include "server/http/handler.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talo::server
{

class Metrics;

struct HttpSettings {
    std::vector<std::string> addresses{"127.0.0.1", "::1"};
    unsigned short port = 8080; // 0 picks a free port
    int threads = 2;
    int maxConnections = 4096;
    // Open connections of one client address; more are closed at once, so that one address
    // cannot take the slots of all others.
    int maxPerPeer = 32;
    std::size_t maxHeaderBytes = 8192; // request line and header lines together
    std::size_t maxHeaderFields = 64;
    std::chrono::milliseconds requestTimeout{10000}; // to receive one whole request
    // Reverse proxies whose X-Forwarded-For and X-Real-IP name the client. Their connections
    // count against maxConnections only, not against maxPerPeer.
    std::vector<AddressRange> trustedProxies;
    bool log = true;
    // A stop answers what was read and then ends, or ends at this deadline whatever is left.
    std::chrono::milliseconds stopDeadline{5000};
    bool logStop = false; // a line on stderr when a draining stop begins

    // Served to any peer before the client-address rule and without the player limits; while
    // the server stops it answers 503 without asking. Empty path or no function: none.
    std::string healthPath;
    std::function<Response()> health;
};

// What a stop did, for its closing log line.
struct StopCounts {
    bool drained = false; // a draining stop, not stop()
    std::chrono::steady_clock::time_point began; // when the draining stop began
    double seconds = 0; // from its beginning until the last connection closed or the deadline
    std::uint64_t answered = 0; // requests answered after it began
    std::uint64_t closedIdle = 0; // keep-alive connections closed while they waited
    int leftOpen = 0; // connections still open at the deadline
};

class HttpServer
{
public:
    HttpServer(Handler &handler, HttpSettings settings, Metrics *metrics = nullptr);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Binds every address; an address that cannot be bound is skipped with a warning as long
    // as one of them works. False, with the reason in `error`, when none does.
    bool listen(std::string &error);
    unsigned short port() const;

    // Serves on the calling thread and settings.threads - 1 more, each with connections of its
    // own, until stop() is called or a draining stop ends (with handleSignals, SIGINT and
    // SIGTERM begin one).
    void run(bool handleSignals = false);
    // Ends serving at once.
    void stop();
    // Stops accepting, closes idle connections, answers every request already read, and ends
    // serving when the last connection is gone or at settings.stopDeadline. Any thread.
    void drain(const char *why = "stop");
    StopCounts stopCounts() const;

    int openConnections() const;

    // Runs `work` on the first serving thread.
    void post(std::function<void()> work);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace talo::server
