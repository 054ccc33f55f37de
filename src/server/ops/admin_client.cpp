/*
 * Turns the words after "admin" into one line, sends it over a Unix socket to the running server
 * and prints what comes back. The answer's first word decides the rest: "OK" goes to stdout with
 * exit status 0, anything else to stderr with status 1, and wrong usage gives 2. A backup is the
 * exception, as the server is asked only which database it has, and the copy is then made in this
 * process.
 */
#include "server/ops/admin_client.h"

#include "server/db/sqlite_db.h"
#include "server/ops/options.h"
#include "server/ops/unix_socket.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace talo::server
{

namespace
{

constexpr const char *kServiceSocket = "/var/lib/talo-zezez-server/talo-zezez-server.sock";

// Returns the answer, or a local reason when there is none; ok is true only for a text that starts
// with "OK", so callers need not tell the two failures apart.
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
        // The 60 seconds restart with each piece received. A timeout or read error ends the loop
        // but keeps what came so far.
        if (poll(&p, 1, 60000) <= 0)
            break;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        answer.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    if (answer.empty())
        return "the server did not answer";
    ok = answer.rfind("OK", 0) == 0;
    return answer;
}

// A consistent copy while the server writes, through the database's own backup.
int backup(const std::string &source, const std::string &target)
{
    std::string why;
    if (!backupSqlite(source, target, why)) {
        std::fprintf(stderr, "talo-zezez-server: backup failed: %s\n", why.c_str());
        return 1;
    }
    std::printf("OK %s backed up to %s\n", source.c_str(), target.c_str());
    return 0;
}

} // namespace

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
        socketPath = env && *env ? env : ServerOptions{}.adminSocket;
        // The fallback applies only when neither --socket nor the environment named a path (an
        // empty value counts as none) and nothing exists at the default one.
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
    std::string command = args[at];
    for (std::size_t i = at + 1; i < args.size(); ++i)
        command += ' ' + args[i];
    // The server stops reading at the first newline, so the rest of such an argument would be lost
    // without a word.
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
        // The trailing space matters: what follows it, as in "OK SQLite /path/file", is the path
        // to copy from.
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
