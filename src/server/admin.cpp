/*
 * Runs operator commands against a live server over a Unix socket, and holds the command-line
 * client that sends them. On the server side one thread accepts a connection, checks the peer's
 * user id, reads one line, has it executed against the scoreboard or the router, writes the answer
 * and closes. The client sends its line and reads until that close, so closing is what ends an
 * answer. Answers start with "OK" or "ERROR", and the client derives its exit status from that.
 * Backup is the exception: the client only asks the server for the database file and then copies
 * it in its own process.
 */
#include "server/admin.h"

#include "core/cp1252.h"
#include "server/request.h"

#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace talo::server
{

namespace
{

// A line must end before this many bytes: with 4095 bytes and a newline it is accepted, with 4096
// bytes and no newline yet it is dropped.
constexpr std::size_t kMaxLine = 4096;
// A relative name, so it is looked up in the working directory of whoever runs the command.
constexpr const char *kDefaultSocket = "talo-zezez-server.sock";
constexpr const char *kServiceSocket = "/var/lib/talo-zezez-server/talo-zezez-server.sock";

bool socketAddress(const std::string &path, sockaddr_un &addr)
{
    addr = {};
    addr.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero, which the cleared structure already
    // supplies since only the path's own bytes are copied. Longer paths are refused rather than
    // cut, because a cut path would name another file.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// Returns a connected descriptor that the caller must close, or -1. Besides sending commands, it
// serves as the test for whether a live server owns an existing socket file.
int connectUnix(const std::string &path)
{
    sockaddr_un addr;
    if (!socketAddress(path, addr))
        return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One line (without its end) within `timeoutMs`; false when none came whole.
bool readLine(int fd, std::string &line, int timeoutMs)
{
    line.clear();
    char c;
    while (line.size() < kMaxLine) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0 || read(fd, &c, 1) != 1)
            return false;
        if (c == '\n')
            return true;
        line.push_back(c);
    }
    return false;
}

// Send may take only part of the text, so the loop drops what went out and goes on with the rest.
// MSG_NOSIGNAL turns a peer that has already closed into an error return; without it SIGPIPE would
// by default end the whole process. On an error the rest is dropped and the caller is not told.
void writeAll(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Builds the line first and writes it with one call, so that lines from other threads do not land
// in the middle of it.
void log(const std::string &line)
{
    const std::string out = "talo-zezez-server: admin: " + line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
}

// Keeps what a peer sent on one log line.
std::string printable(std::string_view text)
{
    std::string out;
    // Control bytes become '?', so "a\nb" is logged as "a?b". Bytes from 0x80 up pass unchanged,
    // which keeps UTF-8 names readable.
    for (char c : text.substr(0, 300)) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(b < 0x20 || b == 0x7F ? '?' : c);
    }
    return out;
}

} // namespace

bool readRefusedNames(const std::string &path, std::vector<std::string> &names, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    // Cleared only once the file is open: when it cannot be opened, the caller's list stays as it
    // was.
    names.clear();
    std::string line;
    while (std::getline(in, line)) {
        // Files with CRLF line ends leave a carriage return after getline; kept, it would be part
        // of the name and the name would never match.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        // Compared with the names as submitted: Windows-1252 bytes.
        names.push_back(cp1252::fromUtf8Lossy(line));
    }
    return true;
}

// Opens nothing yet. The scoreboard and the router are held by reference, so both must outlive
// this object and its thread.
AdminServer::AdminServer(
    Scoreboard &scores, Router &site, std::string socketPath, std::string refusedNames)
    : scores_(scores)
    , site_(site)
    , socketPath_(std::move(socketPath))
    , refusedNames_(std::move(refusedNames))
{
}

// A std::thread destroyed while still joinable terminates the program, so the thread is joined
// here at the latest.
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
    // lstat does not follow a symbolic link, so a link at this path counts as "not a socket" and
    // is left alone. A socket is removed only after a connection attempt fails; bind would
    // otherwise fail because the path exists.
    if (lstat(socketPath_.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = socketPath_ + " exists and is not a socket";
            return false;
        }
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
    // With this umask a socket created with mode 0777 ends up as 0660, so there is no moment at
    // which others could connect. The umask belongs to the whole process, hence its return to the
    // old value right after bind.
    const bool bound =
        listenFd_ >= 0 && bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    umask(old);
    // Set before the later steps are tried: if chmod, listen or pipe2 fails, stop() knows that the
    // socket file is ours and removes it.
    bound_ = bound;
    if (!bound || chmod(socketPath_.c_str(), 0660) != 0 || listen(listenFd_, 16) != 0
        || pipe2(wakeFd_, O_CLOEXEC) != 0) {
        // The message is built before stop(), whose own system calls may overwrite errno.
        error = "cannot listen on " + socketPath_ + ": " + std::strerror(errno);
        stop();
        return false;
    }
    thread_ = std::thread([this] {
        serve();
    });
    return true;
}

// May be called repeatedly, and also after a start() that failed halfway: each step checks whether
// there is something to undo.
void AdminServer::stop()
{
    // The byte makes the pipe readable, which wakes serve() from its endless poll. The descriptors
    // are closed only after the join, since the thread uses them until it returns.
    if (wakeFd_[1] >= 0) {
        const char c = 0;
        [[maybe_unused]] const auto n = write(wakeFd_[1], &c, 1);
    }
    if (thread_.joinable())
        thread_.join();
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
}

// Handles one connection at a time, so commands arriving here never overlap. A command already
// being executed is finished before a stop takes effect.
void AdminServer::serve()
{
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the listening socket, so a stop wins over connections that are still
        // queued.
        if (p[1].revents)
            return;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // The peer's user as the kernel knows it, never what it says.
        ucred cred{};
        socklen_t size = sizeof cred;
        std::string line;
        // Permission is decided before a byte is read from the peer. When no whole line arrives,
        // the connection closes without an answer, which the client reports as the server not
        // answering.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) {
            writeAll(fd, "ERROR who are you?\n");
        } else if (cred.uid != 0 && cred.uid != geteuid()) {
            log("refused a command from uid " + std::to_string(cred.uid));
            writeAll(fd, "ERROR only root and the server's user may do this\n");
        } else if (readLine(fd, line, 5000)) {
            writeAll(fd, execute(line, cred.uid) + "\n");
        }
        close(fd);
    }
}

std::string AdminServer::reloadNames()
{
    // With no file configured, a reload empties the router's list.
    if (refusedNames_.empty()) {
        site_.refuseNames({});
        return "OK no refused-names file set";
    }
    // Read into a separate list, so a failed read leaves the router's present names in force.
    std::vector<std::string> names;
    std::string error;
    if (!readRefusedNames(refusedNames_, names, error))
        return "ERROR " + error + "; the names read before stay refused";
    // Counted before the move, which may leave the vector empty.
    const auto n = names.size();
    site_.refuseNames(std::move(names));
    return "OK " + std::to_string(n) + " refused names";
}

std::string AdminServer::execute(const std::string &line, unsigned uid)
{
    // Only the first space separates: "hide-name Foo Bar" gives the command "hide-name" and the
    // argument "Foo Bar". Without a space the whole line is the command and the argument is empty.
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
        // Ranks are counted up from the requested one: "list 51" numbers its rows 51, 52 and so
        // on.
        std::int64_t rank = *from;
        for (const auto &s : scores_.rows(*from, 50))
            out += "\n" + std::to_string(rank++) + " " + std::to_string(s.id) + " "
                + std::to_string(s.points) + " " + printable(cp1252::toUtf8(s.name));
        return out;
    }
    if (command == "database") {
        const std::string file = scores_.databaseFile();
        return "OK " + std::string(scores_.kind()) + (file.empty() ? "" : " " + file);
    }
    // Has no initial value: each branch below either sets it or returns.
    Moderation action;
    std::int64_t id = 0;
    std::string name;
    std::string subject;
    if (command == "hide-name") {
        action = Moderation::HideName;
        // Converted to the same Windows-1252 bytes as the refused names, while the log keeps the
        // operator's UTF-8 text.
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
        // Indexed by the numeric value of Moderation, so the entries must follow the order of that
        // enum; a new action needs its word here too. One deleted score gives "OK 1 score
        // deleted", none gives "OK 0 scores deleted".
        static constexpr const char *kDone[] = {"hidden", "hidden", "shown again", "deleted"};
        answer = "OK " + std::to_string(changed->size()) + " score"
            + (changed->size() == 1 ? "" : "s") + " " + kDone[static_cast<int>(action)];
    }
    // Reached whether or not the scoreboard accepted the change, so failed attempts are logged
    // with their user id as well.
    log(command + " " + subject + who + ": " + answer);
    return answer;
}

namespace
{

// Returns either the server's answer or a local reason for failure; `ok` tells them apart from
// success and is true only when the answer starts with "OK".
std::string ask(const std::string &socketPath, const std::string &command, bool &ok)
{
    ok = false;
    const int fd = connectUnix(socketPath);
    if (fd < 0)
        return "cannot reach the server at " + socketPath + ": " + std::strerror(errno);
    writeAll(fd, command + "\n");
    // The answer is everything until the server closes.
    std::string answer;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The minute applies to each wait for more data, not to the answer as a whole.
        if (poll(&p, 1, 60000) <= 0)
            break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    // The server ends its answer with a newline and the caller prints one itself.
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    if (answer.empty())
        return "the server did not answer";
    ok = answer.rfind("OK", 0) == 0;
    return answer;
}

// A consistent copy while the server writes: one read transaction over every page, written to
// a new file that replaces FILE only once it is complete.
int backup(const std::string &source, const std::string &target)
{
    // Lies beside the target, so the rename stays within one file system and replaces an older
    // backup in a single step.
    const std::string part = target + ".part";
    std::error_code ec;
    std::filesystem::remove(part, ec);
    sqlite3 *from = nullptr;
    sqlite3 *to = nullptr;
    int rc = sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK)
        rc =
            sqlite3_open_v2(part.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::string why;
    if (rc == SQLITE_OK) {
        // Waits up to ten seconds for a lock held by the server instead of failing at once.
        sqlite3_busy_timeout(from, 10000);
        sqlite3_backup *b = sqlite3_backup_init(to, "main", from, "main");
        if (b) {
            // -1 copies all remaining pages in one step. Success is reported as SQLITE_DONE, which
            // is turned into SQLITE_OK below so that one test covers every stage.
            rc = sqlite3_backup_step(b, -1);
            sqlite3_backup_finish(b);
            rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        } else {
            rc = SQLITE_ERROR;
        }
        if (rc != SQLITE_OK)
            why = sqlite3_errmsg(to);
    } else {
        why = sqlite3_errstr(rc);
    }
    // Both are closed before the rename, so the new file is finished by then. SQLite accepts a
    // null handle here, as when the first open failed and the second was never tried.
    sqlite3_close(from);
    sqlite3_close(to);
    if (rc == SQLITE_OK) {
        std::filesystem::rename(part, target, ec);
        if (ec)
            why = ec.message();
    }
    // A filled reason marks failure at any stage, the rename included. The partial file goes, and
    // an existing target is left as it was.
    if (!why.empty()) {
        std::filesystem::remove(part, ec);
        std::fprintf(stderr, "talo-zezez-server: backup failed: %s\n", why.c_str());
        return 1;
    }
    std::printf("OK %s backed up to %s\n", source.c_str(), target.c_str());
    return 0;
}

} // namespace

// Exit status 0 means the server answered "OK" or the backup was completed, 1 that the command
// failed, 2 that it was called wrongly and nothing was sent.
int runAdminCommand(const std::vector<std::string> &args)
{
    std::string socketPath;
    std::size_t at = 0;
    if (at + 1 < args.size() && args[at] == "--socket") {
        socketPath = args[at + 1];
        at += 2;
    }
    if (socketPath.empty()) {
        const char *env = std::getenv("TALO_ZEZEZ_SERVER_ADMIN_SOCKET");
        // An empty variable counts as unset. The service's path is tried only when no path was
        // named and the working directory has no socket, so an explicitly named path never
        // silently turns into another server's.
        socketPath = env && *env ? env : kDefaultSocket;
        if (!(env && *env) && !std::filesystem::exists(socketPath))
            socketPath = kServiceSocket;
    }
    if (at >= args.size()) {
        std::fputs(
            "usage: talo-zezez-server admin [--socket PATH] list [RANK] | hide ID | unhide ID"
            " | delete ID | hide-name NAME | reload | backup FILE\n",
            stderr);
        return 2;
    }
    // The arguments are joined with single spaces, so hide-name Foo Bar works without quotes; a
    // name with several spaces in a row needs them.
    std::string command = args[at];
    for (std::size_t i = at + 1; i < args.size(); ++i)
        command += ' ' + args[i];
    // The server reads up to the first newline, so anything after it would be lost without notice.
    if (command.find('\n') != std::string::npos) {
        std::fputs("talo-zezez-server: a command is one line\n", stderr);
        return 2;
    }
    bool ok = false;
    if (args[at] == "backup") {
        if (args.size() != at + 2) {
            std::fputs("usage: talo-zezez-server admin backup FILE\n", stderr);
            return 2;
        }
        const std::string answer = ask(socketPath, "database", ok);
        if (!ok) {
            std::fprintf(stderr, "talo-zezez-server: %s\n", answer.c_str());
            return 1;
        }
        // The text after this prefix is the path: "OK SQLite /srv/scores.db" yields
        // "/srv/scores.db". It must match how the server composes its answer to "database".
        const std::string prefix = "OK SQLite ";
        if (answer.rfind(prefix, 0) != 0) {
            std::fputs("talo-zezez-server: the server keeps its scores in PostgreSQL: back them up "
                       "with pg_dump (see talo-zezez-server(8))\n",
                stderr);
            return 1;
        }
        return backup(answer.substr(prefix.size()), args[at + 1]);
    }
    const std::string answer = ask(socketPath, command, ok);
    std::fprintf(ok ? stdout : stderr, "%s\n", answer.c_str());
    return ok ? 0 : 1;
}

} // namespace talo::server
