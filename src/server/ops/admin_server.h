#pragma once
// The operator's way in while the server runs: one command a connection over a Unix socket in
// the state folder, answered by one line. Only root and the server's own user may use it.
// Nothing a client does holds another command or the stop: each command has a whole-command
// deadline, and the commands that wait for the database run on a thread of their own.

#include "server/board/scoreboard.h"
#include "server/site/router.h"
#include "server/thread_safety.h"

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace talo::server
{

struct AdminTiming {
    // From the connection to its command's end of line; then "ERROR" and the connection closes.
    std::chrono::milliseconds commandDeadline{5000};
    // A moderation command waits this long for an earlier one that waits for the database.
    std::chrono::milliseconds queueWait{10000};
    // The stop waits this long for a command in the database, then goes on without it.
    std::chrono::milliseconds stopWait{1000};
};

class AdminServer
{
public:
    AdminServer(Scoreboard &scores, Router &site, std::string socketPath, std::string refusedNames);
    ~AdminServer();
    AdminServer(const AdminServer &) = delete;
    AdminServer &operator=(const AdminServer &) = delete;

    // Binds the socket (replacing one a stopped server left). False, with the reason, when
    // it cannot.
    bool start(std::string &error);
    // False when a command still waits for the database: its thread is left behind, and the
    // process must end without running destructors (std::_Exit).
    bool stop();
    // Before start(): the deadlines, shorter in tests.
    void setTiming(AdminTiming timing) { timing_ = timing; }

    // One command line from a peer of user id `uid`; the answer line, "OK ..." or "ERROR ...".
    std::string execute(const std::string &line, unsigned uid);
    // Reads the refused names again; the number read, or the reason it failed.
    std::string reloadNames();

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        int fd;
        unsigned uid;
        std::string line;
        Clock::time_point deadline;
    };
    void serve();
    struct Queue;
    // Runs the moderation commands, one at a time, each on the database.
    void moderateQueued(Queue &queue);
    // A whole line from a client: answered at once, or queued for the database.
    void take(Pending command);
    // Answers the queued commands past their deadline; the nearest deadline left.
    Clock::time_point expireQueued(Clock::time_point now);

    Scoreboard &scores_;
    Router &site_;
    const std::string socketPath_;
    const std::string refusedNames_;
    int listenFd_ = -1;
    bool bound_ = false; // the socket file is this server's
    int wakeFd_[2] = {-1, -1};
    AdminTiming timing_;
    std::thread thread_;
    std::thread moderator_;

    // Shared with the moderator's thread, which a stop may leave behind in the database.
    struct Queue {
        Mutex mutex;
        CondVar wake; // a command was queued, or the stop began
        CondVar done; // the moderator finished a command or ended
        std::deque<Pending> commands GUARDED_BY(mutex);
        bool stopping GUARDED_BY(mutex) = false;
        bool ended GUARDED_BY(mutex) = false;
    };
    const std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

} // namespace talo::server
