// The signals an operator sends the real server: SIGHUP reloads the refused names and says so,
// SIGUSR1 and SIGUSR2 leave it running with a log line, a log reader that went away costs log
// lines but never the server, and SIGTERM ends it with status 0.

#include "server/test_support.h"

#include <signal.h>

#include <fstream>

namespace talo::server::test
{
namespace
{

constexpr const char *kList = "/Talo-zezez/Highscore.php?from=1&to=11";

// The real server with its standard error on a pipe this test reads (or closes).
class LoggedServer : public ServerProcess
{
public:
    LoggedServer(const TempDir &dir, const std::string &names)
        : ServerProcess(TALO_SERVER_BINARY,
            (dir.path() / "scores.sqlite").string(),
            {"--threads",
                "1",
                "--admin-socket",
                (dir.path() / "admin.sock").string(),
                "--refused-names",
                names})
    {
    }
    bool answers() const
    {
        return parseReply(test::exchange(port(), gameRequest(kList))).statusLine.find(" 200 ")
            != std::string::npos;
    }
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
