/*
 * Turns signals into plain function calls: the signals are blocked, one thread reads them from a
 * signalfd and runs the handler found in a map that no longer changes once the watch is built. A
 * pipe wakes that thread when the watch is destroyed. block() has to run before other threads
 * start, since a thread without the mask would still take a signal the default way.
 */
#include "server/ops/signals.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace talo::server
{

void SignalWatch::block(std::initializer_list<int> signals)
{
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals)
        sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatch::SignalWatch(Handlers handlers)
    : handlers_(std::move(handlers))
{
    sigset_t set;
    sigemptyset(&set);
    for (const auto &h : handlers_)
        sigaddset(&set, h.first);
    // Blocked here too, in case block() was not called for all of them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
    if (signalFd_ < 0 || pipe2(wakeFd_, O_CLOEXEC) != 0) {
        // Unblocked again, so that they at least keep their default action.
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    thread_ = std::thread([this] {
        watch();
    });
}

SignalWatch::~SignalWatch()
{
    // The byte only wakes poll(). The join waits for a handler still running, so a handler must
    // not destroy its own watch; the descriptors are closed after it, when nobody polls them.
    if (wakeFd_[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] const auto n = write(wakeFd_[1], &c, 1);
    }
    if (thread_.joinable())
        thread_.join();
    for (int fd : {signalFd_, wakeFd_[0], wakeFd_[1]})
        if (fd >= 0)
            close(fd);
}

void SignalWatch::watch()
{
    for (;;) {
        pollfd p[2] = {{signalFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at first, so a stop goes before signals still waiting.
        if (p[1].revents)
            return;
        signalfd_siginfo info{};
        if (read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
            continue;
        if (const auto h = handlers_.find(static_cast<int>(info.ssi_signo)); h != handlers_.end())
            h->second();
    }
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGUSR1:
        return "SIGUSR1";
    case SIGUSR2:
        return "SIGUSR2";
    default:
        return "a signal";
    }
}

} // namespace talo::server
