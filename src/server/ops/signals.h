#pragma once
// The one place the server's signals arrive: a thread of its own reads them from a signalfd,
// so a handler may take locks, log and call into any part. SIGPIPE is ignored: a log reader
// that went away costs log lines, never the server.

#include <functional>
#include <initializer_list>
#include <map>
#include <thread>

namespace talo::server
{

class SignalWatch
{
public:
    using Handlers = std::map<int, std::function<void()>>;

    // Ignores SIGPIPE and blocks `signals` in the calling thread, so that every thread started
    // after it inherits the mask and they wait for the watch. Call it before any thread starts.
    static void block(std::initializer_list<int> signals);

    // Runs each handler on the watch's thread when its signal arrives; signals that arrived
    // since block() are handled at once. A signal without a handler here stays blocked.
    explicit SignalWatch(Handlers handlers);
    ~SignalWatch();
    SignalWatch(const SignalWatch &) = delete;
    SignalWatch &operator=(const SignalWatch &) = delete;

    // False when the signalfd could not be made; the signals then keep their default action.
    bool running() const { return thread_.joinable(); }

private:
    void watch();

    const Handlers handlers_;
    int signalFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::thread thread_;
};

// The signal's name, "SIGHUP", for log lines.
const char *signalName(int signal);

} // namespace talo::server
