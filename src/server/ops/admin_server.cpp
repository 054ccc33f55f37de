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

#include <cerrno>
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
    const std::string out = "talo-zezez-server: admin: " + line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
}

// Keeps what a peer sent on one log line.
std::string printable(std::string_view text)
{
    std::string out;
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
    const bool bound =
        listenFd_ >= 0 && bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    umask(old);
    bound_ = bound;
    if (!bound || chmod(socketPath_.c_str(), 0660) != 0 || listen(listenFd_, 16) != 0
        || pipe2(wakeFd_, O_CLOEXEC) != 0) {
        error = "cannot listen on " + socketPath_ + ": " + std::strerror(errno);
        stop();
        return false;
    }
    thread_ = std::thread([this] {
        serve();
    });
    return true;
}

void AdminServer::stop()
{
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

void AdminServer::serve()
{
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (p[1].revents)
            return;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // The peer's user as the kernel knows it, never what it says.
        ucred cred{};
        socklen_t size = sizeof cred;
        std::string line;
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
    if (refusedNames_.empty()) {
        site_.refuseNames({});
        return "OK no refused-names file set";
    }
    RefusedNamesFile file;
    std::string error;
    if (!readRefusedNames(refusedNames_, file, error))
        return "ERROR " + error + "; the names read before stay refused";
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
    Moderation action;
    std::int64_t id = 0;
    std::string name;
    std::string subject;
    if (command == "hide-name") {
        action = Moderation::HideName;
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
        static constexpr const char *kDone[] = {"hidden", "hidden", "shown again", "deleted"};
        answer = "OK " + std::to_string(changed->size()) + " score"
            + (changed->size() == 1 ? "" : "s") + " " + kDone[static_cast<int>(action)];
    }
    log(command + " " + subject + who + ": " + answer);
    return answer;
}

} // namespace talo::server
