// The signals an operator sends the real server: SIGHUP reloads the refused names and says so,
// SIGUSR1 and SIGUSR2 leave it running with a log line, a log reader that went away costs log
// lines but never the server, and SIGTERM ends it with status 0.

#include "server/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

namespace talo::server::test
{
namespace
{

constexpr const char *kList = "/Talo-zezez/Highscore.php?from=1&to=11";

// The real server with its standard error on a pipe this test reads (or closes).
class LoggedServer
{
public:
    LoggedServer(const TempDir &dir, const std::string &names)
    {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0)
            return;
        const std::string db = (dir.path() / "scores.sqlite").string();
        const std::string socket = (dir.path() / "admin.sock").string();
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            dup2(err[1], 2);
            execl(TALO_SERVER_BINARY,
                TALO_SERVER_BINARY,
                "--listen",
                "127.0.0.1",
                "--port",
                "0",
                "--db",
                db.c_str(),
                "--threads",
                "1",
                "--admin-socket",
                socket.c_str(),
                "--refused-names",
                names.c_str(),
                static_cast<char *>(nullptr));
            _exit(127);
        }
        close(err[1]);
        log_ = err[0];
        const std::string first = waitFor("port ");
        const auto at = first.find("port ");
        if (at != std::string::npos)
            port_ = static_cast<unsigned short>(std::stoi(first.substr(at + 5)));
    }
    ~LoggedServer()
    {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        closeLog();
    }

    unsigned short port() const { return port_; }
    void send(int signal) const { kill(pid_, signal); }
    // The log up to and including the first line holding `text`; what came so far if none did
    // within 10 s.
    std::string waitFor(const std::string &text)
    {
        for (;;) {
            const auto at = seen_.find(text);
            if (at != std::string::npos) {
                const auto end = seen_.find('\n', at);
                if (end != std::string::npos) {
                    std::string out = seen_.substr(0, end + 1);
                    seen_.erase(0, end + 1);
                    return out;
                }
            }
            pollfd p{log_, POLLIN, 0};
            char buf[4096];
            if (poll(&p, 1, 10000) <= 0)
                return seen_;
            const ssize_t n = read(log_, buf, sizeof buf);
            if (n <= 0)
                return seen_;
            seen_.append(buf, static_cast<std::size_t>(n));
        }
    }
    void closeLog()
    {
        if (log_ >= 0)
            close(log_);
        log_ = -1;
    }
    // The exit status, or -1 when it did not exit normally within 10 s.
    int waitExit()
    {
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    bool answers() const
    {
        return parseReply(test::exchange(port_, gameRequest(kList))).statusLine.find(" 200 ")
            != std::string::npos;
    }

private:
    pid_t pid_ = -1;
    int log_ = -1;
    unsigned short port_ = 0;
    std::string seen_;
};

TEST(Signals, HupReloadsUsrIsLoggedAndTermEndsWithZero)
{
    TempDir dir;
    const std::string names = (dir.path() / "names.txt").string();
    std::ofstream(names) << "Erster\n";
    LoggedServer server(dir, names);
    ASSERT_NE(server.port(), 0) << "the server did not start";

    std::ofstream(names) << "Erster\nZweiter\n";
    server.send(SIGHUP);
    EXPECT_NE(
        server.waitFor("SIGHUP").find("SIGHUP: reload: OK 2 refused names"), std::string::npos);
    std::filesystem::remove(names);
    server.send(SIGHUP);
    const std::string failed = server.waitFor("SIGHUP");
    EXPECT_NE(failed.find("SIGHUP: reload: ERROR"), std::string::npos) << failed;
    for (const int signal : {SIGUSR1, SIGUSR2}) {
        server.send(signal);
        const std::string name = signal == SIGUSR1 ? "SIGUSR1" : "SIGUSR2";
        EXPECT_NE(server.waitFor(name).find(name + " ignored"), std::string::npos);
        EXPECT_TRUE(server.answers()) << name;
    }
    server.send(SIGTERM);
    EXPECT_EQ(server.waitExit(), 0);
}

TEST(Signals, ALostLogReaderCostsLogLinesNotTheServer)
{
    TempDir dir;
    const std::string names = (dir.path() / "names.txt").string();
    std::ofstream(names) << "";
    LoggedServer server(dir, names);
    ASSERT_NE(server.port(), 0) << "the server did not start";
    server.closeLog();
    // Each answer writes a log line into the pipe nobody reads any more.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(server.answers()) << "request " << i;
    server.send(SIGTERM);
    EXPECT_EQ(server.waitExit(), 0);
}

} // namespace
} // namespace talo::server::test
