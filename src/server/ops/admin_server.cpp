/*
 * Answers an operator's commands on a Unix socket with two threads. The serving thread polls the
 * listener, the connections still sending their line and a wake pipe; it runs at once what needs
 * no database and queues the moderation commands. The moderator thread takes those from the queue
 * one by one, so a slow database delays only other moderation. A connection's descriptor has one
 * owner at a time, first the reading list, then the queue, then the thread that answers, and the
 * owner closes it. stop() ends the serving thread first, since that thread alone starts the
 * moderator and fills the queue.
 */
#include "server/ops/admin_server.h"

#include "core/cp1252.h"
#include "server/http/target.h"
#include "server/ops/unix_socket.h"
#include "server/site/refused_names.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace talo::server
{

namespace
{

void log(const std::string &line)
{
    // The line goes out in a single call because both threads log, and stdio locks the stream for
    // one call at a time.
    const std::string out = "talo-zezez-server: admin: " + line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
}

// Keeps what a peer sent on one log line.
std::string printable(std::string_view text)
{
    std::string out;
    // Bytes from 0x80 up pass unchanged so that UTF-8 names stay readable; a newline or an escape
    // becomes '?'.
    for (char c : text.substr(0, 300)) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(b < 0x20 || b == 0x7F ? '?' : c);
    }
    return out;
}

} // namespace

AdminServer::AdminServer(
    Scoreboard &scores, Router &site, std::string socketPath, std::string refusedNames)
    : scores_(scores)
    , site_(site)
    , socketPath_(std::move(socketPath))
    , refusedNames_(std::move(refusedNames))
{
}

AdminServer::~AdminServer()
{
    stop();
}

bool AdminServer::start(std::string &error)
{
    sockaddr_un addr;
    if (!socketAddress(socketPath_, addr)) {
        error = "the admin socket's path is empty or too long";
        return false;
    }
    struct stat st {
    };
    // lstat judges a symbolic link itself, so a link at this path is refused as not a socket
    // instead of being followed.
    if (lstat(socketPath_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = socketPath_ + " exists and is not a socket";
            return false;
        }
        // A socket file outlives its process, so only a connection tells a running server from a
        // leftover; without this test the unlink below would cut off a live one.
        if (const int fd = connectUnix(socketPath_); fd >= 0) {
            close(fd);
            error = "another server answers on " + socketPath_;
            return false;
        }
        unlink(socketPath_.c_str()); // left by a server that stopped
    }
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Root and the server's own user: the socket is the service's user's alone (and its group's).
    const mode_t old = umask(0117);
    const bool bound =
        listenFd_ >= 0 && bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    // The mask belongs to the whole process, so it is put back at once, even after a failed bind.
    // While it held, the file could be created with at most 0777 & ~0117 = 0660, leaving no moment
    // in which others could connect.
    umask(old);
    // Recorded before the remaining steps: if one of them fails, stop() then removes the file, but
    // after a failed bind it leaves alone a file that is not this server's.
    bound_ = bound;
    if (!bound || chmod(socketPath_.c_str(), 0660) != 0 || listen(listenFd_, 16) != 0
        || pipe2(wakeFd_, O_CLOEXEC) != 0) {
        // The text is built before stop(), whose own system calls may change errno.
        error = "cannot listen on " + socketPath_ + ": " + std::strerror(errno);
        stop();
        return false;
    }
    thread_ = std::thread([this] {
        serve();
    });
    return true;
}

// May be called again, as the destructor does: closed descriptors are -1, bound_ is cleared and
// the threads are no longer joinable, so a second call finds nothing to do.
bool AdminServer::stop()
{
    // The byte makes the poll in serve() return. After the join nothing can queue a command or
    // start the moderator, so moderator_ is read here without a lock.
    if (wakeFd_[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] const auto n = write(wakeFd_[1], &c, 1);
    }
    if (thread_.joinable())
        thread_.join();
    bool done = true;
    if (moderator_.joinable()) {
        Queue &q = *queue_;
        MutexLock lock(q.mutex);
        q.stopping = true;
        // These have not begun and are refused here; the command being executed has already left
        // the queue and gets its own answer from the moderator.
        for (auto &c : q.commands) {
            writeAll(c.fd, "ERROR the server stops\n");
            close(c.fd);
        }
        q.commands.clear();
        q.wake.notifyAll();
        // A fixed end time, so that a wake-up for a finished command, or a spurious one, does not
        // lengthen the wait.
        const auto until = Clock::now() + timing_.stopWait;
        while (!q.ended && q.done.waitUntil(q.mutex, until)) { }
        done = q.ended;
        lock.unlock();
        if (done) {
            moderator_.join();
        } else {
            log("a command still waits for the database; the stop goes on without it");
            // Joining would block for as long as the database does. The thread keeps its own
            // reference to the queue, but still reaches the board through this object.
            moderator_.detach();
        }
    }
    // Closed only after the join, since serve() polls these descriptors, and a closed number could
    // be given to another file.
    for (int *fd : {&listenFd_, &wakeFd_[0], &wakeFd_[1]}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
    if (bound_) {
        bound_ = false;
        unlink(socketPath_.c_str());
    }
    return done;
}

namespace
{

// Waits for the database; everything else is answered from memory at once.
bool needsDatabase(const std::string &line)
{
    // Without a space find gives npos and substr takes the whole line, so "delete 12" and "delete"
    // both yield "delete".
    const std::string command = line.substr(0, line.find(' '));
    return command == "hide" || command == "unhide" || command == "delete"
        || command == "hide-name";
}

// Counts only connections still sending their line; a queued command has left the list.
constexpr std::size_t kMaxClients = 16;

} // namespace

void AdminServer::serve()
{
    // An fd of -1 marks an entry as finished or handed on; it stays in the list until the next
    // round's erase.
    struct Reading {
        int fd;
        unsigned uid;
        std::string line;
        Clock::time_point deadline;
    };
    std::vector<Reading> clients;
    const auto drop = [](Reading &c, const char *answer) {
        writeAll(c.fd, answer);
        close(c.fd);
        c.fd = -1;
    };
    for (;;) {
        const auto now = Clock::now();
        auto next = expireQueued(now);
        for (auto &c : clients) {
            if (c.deadline <= now) {
                log("no whole command in time from uid " + std::to_string(c.uid));
                drop(c, "ERROR no whole command in time\n");
            } else
                next = std::min(next, c.deadline);
        }
        // Entries are removed only here, before the poll array is built, so that p[i] belongs to
        // clients[i - 2] throughout the round.
        std::erase_if(clients, [](const Reading &c) {
            return c.fd < 0;
        });
        std::vector<pollfd> p{{wakeFd_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const auto &c : clients)
            p.push_back({c.fd, POLLIN, 0});
        // Rounded up, because with 0.4 ms left a timeout of 0 would make the loop spin until the
        // deadline. The clamp turns a past deadline into 0 and the idle hour, 3600000 ms, into
        // 60000.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
        if (poll(p.data(), p.size(), static_cast<int>(std::clamp<long long>(wait, 0, 60000))) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (p[0].revents)
            break;
        for (std::size_t i = 2; i < p.size(); ++i) {
            if (!p[i].revents)
                continue;
            Reading &c = clients[i - 2];
            char buf[512];
            const ssize_t n = read(c.fd, buf, sizeof buf);
            // A peer that closes before its newline has sent no command, so it is dropped without
            // an answer.
            if (n <= 0) {
                drop(c, "");
                continue;
            }
            c.line.append(buf, static_cast<std::size_t>(n));
            const auto end = c.line.find('\n');
            if (end != std::string::npos) {
                // Whatever follows the newline is discarded: a connection carries one command.
                c.line.resize(end);
                take({c.fd, c.uid, std::move(c.line), Clock::now() + timing_.queueWait});
                // take() now owns the descriptor, so it is marked here and not closed.
                c.fd = -1;
            } else if (c.line.size() > kMaxLine) {
                drop(c, "ERROR a command is one line of at most 4096 bytes\n");
            }
        }
        if (!p[1].revents)
            continue;
        // One connection a round is enough: while others wait, the listener stays readable and the
        // next poll returns at once. Accepting after the reads also keeps push_back from moving
        // entries in use.
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        // The peer's user as the kernel knows it, never what it says.
        ucred cred{};
        socklen_t size = sizeof cred;
        // The deadline is set once, and later bytes do not extend it, so a client that trickles
        // its command is still dropped in time.
        Reading c{fd, 0, {}, Clock::now() + timing_.commandDeadline};
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
            drop(c, "ERROR who are you?\n");
        } else if (cred.uid != 0 && cred.uid != geteuid()) {
            // The file's mode lets the group connect, but a group member with another uid ends
            // here.
            log("refused a command from uid " + std::to_string(cred.uid));
            drop(c, "ERROR only root and the server's user may do this\n");
        } else if (clients.size() >= kMaxClients) {
            drop(c, "ERROR busy: too many admin connections at once\n");
        } else {
            c.uid = cred.uid;
            clients.push_back(std::move(c));
        }
    }
    // Both ways out of the loop come after the erase and before any read, so each descriptor left
    // in the list is open.
    for (auto &c : clients)
        drop(c, "ERROR the server stops\n");
    // Those still waiting to be accepted are told too, rather than reset.
    for (;;) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            break;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            break;
        writeAll(fd, "ERROR the server stops\n");
        close(fd);
    }
}

void AdminServer::take(Pending command)
{
    // The answer is short; a peer that reads nothing cannot hold this thread for long.
    const int flags = fcntl(command.fd, F_GETFL);
    // Made blocking so that the send timeout below takes effect; a non-blocking write to a full
    // buffer would fail at once and lose the answer.
    fcntl(command.fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval t{1, 0};
    setsockopt(command.fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
    if (!needsDatabase(command.line)) {
        writeAll(command.fd, execute(command.line, command.uid) + "\n");
        close(command.fd);
        return;
    }
    Queue &q = *queue_;
    MutexLock lock(q.mutex);
    // Started by the first moderation command. The lambda copies the shared pointer, which keeps
    // the queue alive if stop() detaches the thread; the new thread waits on the mutex until the
    // command is in.
    if (!moderator_.joinable()) {
        moderator_ = std::thread([this, queue = queue_] {
            moderateQueued(*queue);
        });
    }
    q.commands.push_back(std::move(command));
    q.wake.notifyOne();
}

AdminServer::Clock::time_point AdminServer::expireQueued(Clock::time_point now)
{
    // The result when nothing is queued: far enough off not to shorten serve()'s poll.
    auto next = now + std::chrono::hours(1);
    Queue &q = *queue_;
    MutexLock lock(q.mutex);
    // Covers waiting commands only. The one that holds them up was taken off the queue before it
    // ran and is not timed out here.
    std::erase_if(q.commands, [&](const Pending &c) {
        if (c.deadline > now) {
            next = std::min(next, c.deadline);
            return false;
        }
        writeAll(c.fd, "ERROR busy: an earlier command still waits for the database\n");
        close(c.fd);
        return true;
    });
    return next;
}

void AdminServer::moderateQueued(Queue &q)
{
    MutexLock lock(q.mutex);
    for (;;) {
        while (q.commands.empty() && !q.stopping)
            q.wake.wait(q.mutex);
        if (q.stopping)
            break;
        // Taken off before it runs, so that neither expireQueued() nor stop() answers and closes
        // the same descriptor.
        Pending c = std::move(q.commands.front());
        q.commands.pop_front();
        // The database may take long, and the serving thread needs this mutex in each round;
        // holding it would stall all other commands and the stop.
        lock.unlock();
        // Left behind by a stop, this thread touches nothing of the server after its answer.
        writeAll(c.fd, execute(c.line, c.uid) + "\n");
        close(c.fd);
        lock.lock();
        q.done.notifyAll();
    }
    // Set under the mutex as the thread's last act, which is why stop() can join without a long
    // wait once it sees it.
    q.ended = true;
    q.done.notifyAll();
}

std::string AdminServer::reloadNames()
{
    // With no file set, a reload empties the list of refused names.
    if (refusedNames_.empty()) {
        site_.refuseNames({});
        return "OK no refused-names file set";
    }
    RefusedNamesFile file;
    std::string error;
    // The file is read in full into a local before the router is touched, so a failed read changes
    // nothing.
    if (!readRefusedNames(refusedNames_, file, error))
        return "ERROR " + error + "; the names read before stay refused";
    // Counted first, because the move below may leave the vector empty.
    const auto n = file.patterns.size();
    site_.refuseNames(std::move(file.patterns));
    const std::string skipped = skippedLines(file);
    return "OK " + std::to_string(n) + " refused names" + (skipped.empty() ? "" : "; " + skipped);
}

std::string AdminServer::execute(const std::string &line, unsigned uid)
{
    const auto space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    const std::string who = " (uid " + std::to_string(uid) + ")";
    if (command == "reload") {
        const std::string answer = reloadNames();
        log("reload" + who + ": " + answer);
        return answer;
    }
    if (command == "list") {
        // Rank, id, points and name of up to 50 listed scores from rank FROM on.
        const auto from = argument.empty() ? std::optional<long long>(1) : parseInteger(argument);
        if (!from || *from < 1)
            return "ERROR list needs a rank from 1 on";
        std::string out = "OK rank id points name";
        // The rows carry no rank, so it is counted from the one asked for: "list 11" numbers its
        // first row 11.
        std::int64_t rank = *from;
        for (const auto &s : scores_.rows(*from, 50))
            out += "\n" + std::to_string(rank++) + " " + std::to_string(s.id) + " "
                + std::to_string(s.points) + " " + printable(cp1252::toUtf8(s.name));
        return out;
    }
    if (command == "database") {
        // The admin client's backup parses this answer, the kind, a space and then the path, so
        // its form must not change alone.
        const std::string file = scores_.databaseFile();
        return "OK " + std::string(scores_.kind()) + (file.empty() ? "" : " " + file);
    }
    Moderation action;
    std::int64_t id = 0;
    std::string name;
    std::string subject;
    if (command == "hide-name") {
        action = Moderation::HideName;
        // Names are kept in Windows-1252, as the conversion in "list" shows, so the UTF-8 argument
        // is converted before it is compared; the log keeps the text as typed.
        name = cp1252::fromUtf8Lossy(argument);
        if (name.empty())
            return "ERROR hide-name needs a name";
        subject = "name \"" + printable(argument) + "\"";
    } else {
        if (command == "hide")
            action = Moderation::Hide;
        else if (command == "unhide")
            action = Moderation::Unhide;
        else if (command == "delete")
            action = Moderation::Delete;
        else
            return "ERROR unknown command " + printable(command)
                + "; commands: list [RANK], hide ID, unhide ID, delete ID, hide-name NAME, reload";
        // An unknown command has returned by now, and a missing or non-positive id is refused
        // before the database is asked.
        const auto n = parseInteger(argument);
        if (!n || *n <= 0)
            return "ERROR " + command + " needs a score id";
        id = *n;
        subject = "id " + std::to_string(id);
    }
    std::string error;
    const auto changed = scores_.moderate(action, id, name, error);
    std::string answer;
    if (!changed) {
        answer = "ERROR " + error;
    } else {
        // Indexed by the action's numeric value, so the order must follow Moderation. One score
        // unhidden reads "OK 1 score shown again", two deleted "OK 2 scores deleted"; none changed
        // is still "OK 0 scores ...".
        static constexpr const char *kDone[] = {"hidden", "hidden", "shown again", "deleted"};
        answer = "OK " + std::to_string(changed->size()) + " score"
            + (changed->size() == 1 ? "" : "s") + " " + kDone[static_cast<int>(action)];
    }
    log(command + " " + subject + who + ": " + answer);
    return answer;
}

} // namespace talo::server
