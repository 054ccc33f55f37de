#pragma once
// The HTTP front of the server. The transport library stays inside http_server.cpp, so that
// only one translation unit pays for its compile time.

#include "server/http/addresses.h"
#include "server/http/handler.h"

#include <array>
#include <chrono>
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

    // Serves on the calling thread and settings.threads - 1 more until stop() is called (or,
    // with handleSignals, SIGINT or SIGTERM arrives).
    void run(bool handleSignals = false);
    void stop();

    int openConnections() const;

    // Runs `work` on one of the serving threads.
    void post(std::function<void()> work);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace talo::server
