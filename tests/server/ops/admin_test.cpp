// The operator's commands while the server runs: moderation seen in every list and page, the
// refused names, who may ask, and a backup taken while players submit.

#include "server/test_support.h"

#include "server/ops/admin_client.h"
#include "server/ops/admin_server.h"

#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <sstream>

namespace talo::server::test
{
namespace
{

constexpr const char *kScript = "/Talo-zezez/Highscore.php";

// One command over the socket, the whole answer back.
std::string ask(const std::string &socketPath, const std::string &line)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return "no connection";
    }
    sendAll(fd, line + "\n");
    std::string answer = readAll(fd, 10000);
    close(fd);
    while (!answer.empty() && answer.back() == '\n')
        answer.pop_back();
    return answer;
}

class Moderated
{
public:
    Moderated(std::unique_ptr<ScoreDatabase> db, const TempDir &dir, const std::string &tag)
        : socket_((dir.path() / (tag + ".sock")).string())
        , names_((dir.path() / (tag + "-names.txt")).string())
        , server_(std::move(db), testSiteSettings(), testHttpSettings())
        , admin_(server_.scores(), server_.site(), socket_, names_)
    {
        std::string error;
        if (!admin_.start(error))
            throw std::runtime_error(error);
    }
    std::string ask(const std::string &line) const { return test::ask(socket_, line); }
    std::string submit(std::int32_t points, std::string_view name)
    {
        return get(kScript + submissionQuery(points, name)).body;
    }
    Reply get(const std::string &pathAndQuery)
    {
        return parseReply(exchange(server_.port(), gameRequest(pathAndQuery)));
    }
    // The Top 10, the first page of the game's list and the HTML page, as a client sees them.
    std::string top10() { return get(std::string(kScript) + "?from=1&to=11").body; }
    std::string firstPage() { return get(std::string(kScript) + "?from=1").body; }
    std::string htmlPage() { return get("/Talo-zezez/anzeige.php").body; }
    // The score id of `name` from the operator's list ("rank id points name" a line).
    std::int64_t idOf(const std::string &name)
    {
        std::istringstream lines(ask("list"));
        std::string line;
        std::getline(lines, line); // "OK ..."
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::int64_t rank = 0, id = 0, points = 0;
            std::string rest;
            fields >> rank >> id >> points;
            std::getline(fields >> std::ws, rest);
            if (rest == name)
                return id;
        }
        return 0;
    }
    const std::string &namesFile() const { return names_; }
    const std::string &socketPath() const { return socket_; }
    RunningServer &server() { return server_; }

private:
    std::string socket_;
    std::string names_;
    RunningServer server_;
    AdminServer admin_;
};

class Moderation : public ::testing::TestWithParam<std::string>
{
protected:
    TempDir dir_;
};

TEST_P(Moderation, HideUnhideDeleteAndRefusedNamesShowEverywhere)
{
    Moderated m(openFresh(GetParam(), dir_), dir_, "a");
    ASSERT_EQ(m.submit(90, "Troll"), "TRUE");
    ASSERT_EQ(m.submit(70, "Eva"), "TRUE");
    ASSERT_EQ(m.submit(60,
                  "\xDC"
                  "bel"),
        "TRUE"); // as the game sends it: Windows-1252
    ASSERT_EQ(m.submit(50,
                  "\xDC"
                  "bel"),
        "TRUE");
    const auto listedEverywhere = [&](const std::string &gameLine, const std::string &html) {
        const bool top = m.top10().find(gameLine) != std::string::npos;
        const bool page = m.firstPage().find(gameLine) != std::string::npos;
        const bool shown = m.htmlPage().find(html) != std::string::npos;
        EXPECT_EQ(top, page) << gameLine;
        EXPECT_EQ(top, shown) << gameLine;
        return top;
    };
    const std::int64_t troll = m.idOf("Troll");
    ASSERT_GT(troll, 0);
    EXPECT_EQ(m.ask("hide " + std::to_string(troll)), "OK 1 score hidden");
    EXPECT_FALSE(listedEverywhere("90\tTroll\r", "Troll"));
    EXPECT_EQ(m.top10(),
        std::string("70\tEva\r60\t\xDC"
                    "bel\r50\t\xDC"
                    "bel\r"));
    EXPECT_EQ(m.ask("hide " + std::to_string(troll)), "OK 0 scores hidden");

    EXPECT_EQ(m.ask("unhide " + std::to_string(troll)), "OK 1 score shown again");
    EXPECT_TRUE(listedEverywhere("90\tTroll\r", "Troll"));

    // A name as the operator types it (UTF-8) matches it as the game sent it.
    EXPECT_EQ(m.ask("hide-name Übel"), "OK 2 scores hidden");
    EXPECT_FALSE(listedEverywhere("\t\xDC"
                                  "bel\r",
        "Übel"));

    EXPECT_EQ(m.ask("delete " + std::to_string(troll)), "OK 1 score deleted");
    EXPECT_FALSE(listedEverywhere("90\tTroll\r", "Troll"));
    EXPECT_EQ(m.ask("unhide " + std::to_string(troll)), "OK 0 scores shown again");
    EXPECT_EQ(m.server().scores().count(), 1);

    // Refused names: read on reload, refused with "FALSE #2" and stored nowhere.
    std::ofstream(m.namesFile()) << "# offensive\nBöse*\nExakt\n";
    EXPECT_EQ(m.ask("reload"), "OK 2 refused names");
    EXPECT_EQ(m.submit(99, "B\xF6ser Bube"), "FALSE #2");
    EXPECT_EQ(m.submit(99, "Exakt"), "FALSE #2");
    EXPECT_EQ(m.submit(98, "Exakter"), "TRUE");
    EXPECT_FALSE(listedEverywhere("B\xF6ser Bube", "Böser Bube"));
    EXPECT_TRUE(listedEverywhere("98\tExakter\r", "Exakter"));
    EXPECT_EQ(m.server().scores().count(), 2);

    EXPECT_EQ(m.ask("hide 0").rfind("ERROR", 0), 0u);
    EXPECT_EQ(m.ask("frobnicate 1").rfind("ERROR", 0), 0u);
}

// Only root and the server's own user may give commands.
TEST_P(Moderation, OtherUsersAreRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    Moderated m(openFresh(GetParam(), dir_), dir_, "a");
    ASSERT_EQ(m.submit(90, "Eva"), "TRUE");
    // The socket's mode keeps others out; opened up here, the server's own check must.
    struct stat st {
    };
    ASSERT_EQ(stat(m.socketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    ASSERT_EQ(chmod(m.socketPath().c_str(), 0666), 0);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
    // The child only makes system calls: another thread may hold the allocator's lock.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, m.socketPath().c_str(), sizeof addr.sun_path - 1);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            _exit(3);
        static const char command[] = "hide-name Eva\n";
        char answer[2] = {};
        // The server may refuse before the command is even sent.
        [[maybe_unused]] const auto sent = send(fd, command, sizeof command - 1, MSG_NOSIGNAL);
        if (read(fd, answer, 2) != 2)
            _exit(4);
        _exit(answer[0] == 'E' && answer[1] == 'R' ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(m.top10(), "90\tEva\r");
}

INSTANTIATE_TEST_SUITE_P(Db, Moderation, ::testing::ValuesIn(backends()), [](const auto &p) {
    return p.param;
});

// Two instances on one PostgreSQL database: a hide on one is gone from the other's lists
// within a second, and an unhide brings it back there too.
TEST(ModerationShared, PostgresHideReachesTheOtherInstance)
{
    if (backends().size() < 2)
        GTEST_SKIP() << "no PostgreSQL";
    TempDir dir;
    Moderated a(openFresh("Postgres", dir), dir, "a");
    std::string error;
    Moderated b(openDatabase(databaseLocation("Postgres", dir), error), dir, "b");
    ASSERT_EQ(a.submit(90, "Troll"), "TRUE");
    ASSERT_EQ(a.submit(50, "Eva"), "TRUE");
    // That it arrives, without a restart or a reload; how soon depends on the machine's load.
    const auto reaches = [&](const std::string &expected) {
        return within(std::chrono::seconds(30), [&] {
            return b.top10() == expected;
        });
    };
    ASSERT_TRUE(reaches("90\tTroll\r50\tEva\r"));
    const std::int64_t troll = a.idOf("Troll");
    ASSERT_EQ(a.ask("hide " + std::to_string(troll)), "OK 1 score hidden");
    EXPECT_TRUE(reaches("50\tEva\r"));
    EXPECT_EQ(b.firstPage(), "50\tEva\r");
    EXPECT_EQ(b.htmlPage().find("Troll"), std::string::npos);
    ASSERT_EQ(a.ask("unhide " + std::to_string(troll)), "OK 1 score shown again");
    EXPECT_TRUE(reaches("90\tTroll\r50\tEva\r"));
}

// A backup taken while eight players submit is a consistent database holding every score
// acknowledged before it began.
TEST(Backup, ConsistentCopyWhileSubmissionsGoOn)
{
    TempDir dir;
    Moderated m(openFresh("SQLite", dir), dir, "a");
    std::mutex mutex;
    std::set<std::string> acknowledged;
    std::atomic<bool> stop{false};
    std::vector<std::thread> players;
    for (int t = 0; t < 8; ++t) {
        players.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                const std::string name = "t" + std::to_string(t) + "n" + std::to_string(i);
                if (m.submit(i, name) == "TRUE") {
                    std::lock_guard lock(mutex);
                    acknowledged.insert(name);
                }
            }
        });
    }
    const auto acknowledgedCount = [&] {
        std::lock_guard lock(mutex);
        return acknowledged.size();
    };
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] {
        return acknowledgedCount() > 10;
    }));
    std::set<std::string> before;
    {
        std::lock_guard lock(mutex);
        before = acknowledged;
    }
    const std::string file = (dir.path() / "backup.sqlite").string();
    EXPECT_EQ(runAdminCommand({"--socket", m.socketPath(), "backup", file}), 0);
    // Submissions go on after the backup, too.
    const std::size_t backedUp = acknowledgedCount();
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] {
        return acknowledgedCount() > backedUp;
    }));
    stop = true;
    for (auto &p : players)
        p.join();
    ASSERT_GT(before.size(), 10u);
    EXPECT_GT(acknowledged.size(), before.size());

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)), "ok");
    sqlite3_finalize(s);
    std::set<std::string> copied;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT name FROM scores", -1, &s, nullptr), SQLITE_OK);
    while (sqlite3_step(s) == SQLITE_ROW)
        copied.insert(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    for (const auto &name : before)
        EXPECT_TRUE(copied.count(name)) << name;
    EXPECT_FALSE(std::filesystem::exists(file + ".part"));
}

// Holds every moderation in the database until released, as a hung database host does.
struct ModerationGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = true;
    int waiting = 0;
};

class GatedModeration final : public ForwardingConnection
{
public:
    GatedModeration(std::unique_ptr<ScoreConnection> inner, ModerationGate &gate)
        : ForwardingConnection(std::move(inner))
        , gate_(gate)
    {
    }
    std::optional<std::vector<StoredScore>> moderate(
        server::Moderation action, std::int64_t id, const std::string &name) override
    {
        {
            std::unique_lock lock(gate_.mutex);
            ++gate_.waiting;
            gate_.changed.notify_all();
            gate_.changed.wait(lock, [&] {
                return !gate_.closed;
            });
        }
        return ForwardingConnection::moderate(action, id, name);
    }

private:
    ModerationGate &gate_;
};

class GatedDatabase final : public ScoreDatabase
{
public:
    GatedDatabase(std::unique_ptr<ScoreDatabase> inner, ModerationGate &gate)
        : inner_(std::move(inner))
        , gate_(gate)
    {
    }
    std::unique_ptr<ScoreConnection> connect(std::string &error) override
    {
        auto conn = inner_->connect(error);
        return conn ? std::make_unique<GatedModeration>(std::move(conn), gate_) : nullptr;
    }
    const char *kind() const override { return "gated"; }

private:
    std::unique_ptr<ScoreDatabase> inner_;
    ModerationGate &gate_;
};

int connectAdmin(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Nothing one admin client does holds another command or the stop: a client that says nothing,
// one that trickles a byte at a time, a command waiting for a hung database.
class AdminDeadlines : public ::testing::Test
{
protected:
    AdminDeadlines()
        : socket_((dir_.path() / "d.sock").string())
        , server_(std::make_unique<GatedDatabase>(openFresh("sqlite", dir_), gate_),
              testSiteSettings(),
              testHttpSettings())
        , admin_(server_.scores(), server_.site(), socket_, "")
    {
        admin_.setTiming({.commandDeadline = std::chrono::milliseconds(400),
            .queueWait = std::chrono::milliseconds(400),
            .stopWait = std::chrono::milliseconds(200)});
        std::string error;
        if (!admin_.start(error))
            throw std::runtime_error(error);
    }
    ~AdminDeadlines() override
    {
        {
            std::lock_guard lock(gate_.mutex);
            gate_.closed = false;
        }
        gate_.changed.notify_all();
    }
    // The stop, on a thread of its own: whether it returned within 5 s, and what it returned.
    std::pair<bool, bool> stopSoon()
    {
        auto done = std::async(std::launch::async, [this] {
            return admin_.stop();
        });
        const bool returned = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        return {returned, returned && done.get()};
    }

    TempDir dir_;
    ModerationGate gate_;
    std::string socket_;
    RunningServer server_;
    AdminServer admin_;
};

TEST_F(AdminDeadlines, SilentAndTricklingClientsHoldNeitherOtherCommandsNorTheStop)
{
    const int silent = connectAdmin(socket_);
    const int trickling = connectAdmin(socket_);
    ASSERT_GE(silent, 0);
    ASSERT_GE(trickling, 0);
    std::atomic<bool> more{true};
    std::thread trickle([&] {
        while (more && send(trickling, "l", 1, MSG_NOSIGNAL) == 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    // Answered at once while both are connected.
    EXPECT_EQ(ask(socket_, "database").rfind("OK", 0), 0u);
    EXPECT_EQ(ask(socket_, "list").rfind("OK", 0), 0u);
    // Both are told at the deadline, however long the trickle goes on.
    EXPECT_EQ(readAll(silent, 5000), "ERROR no whole command in time\n");
    EXPECT_EQ(readAll(trickling, 5000), "ERROR no whole command in time\n");
    more = false;
    trickle.join();
    close(silent);
    close(trickling);

    const int last = connectAdmin(socket_);
    ASSERT_GE(last, 0);
    const auto [returned, done] = stopSoon();
    EXPECT_TRUE(returned) << "the stop waited for a client that says nothing";
    EXPECT_TRUE(done);
    EXPECT_EQ(readAll(last, 5000), "ERROR the server stops\n");
    close(last);
}

TEST_F(AdminDeadlines, ACommandInAHungDatabaseHoldsNeitherOthersNorTheStop)
{
    auto first = std::async(std::launch::async, [this] {
        return ask(socket_, "hide 1");
    });
    {
        std::unique_lock lock(gate_.mutex);
        ASSERT_TRUE(gate_.changed.wait_for(lock, std::chrono::seconds(5), [&] {
            return gate_.waiting == 1;
        }));
    }
    // Answered from memory while the database holds the first.
    EXPECT_EQ(ask(socket_, "list").rfind("OK", 0), 0u);
    EXPECT_EQ(ask(socket_, "reload"), "OK no refused-names file set");
    // A second moderation waits its turn, then is told why.
    EXPECT_EQ(
        ask(socket_, "unhide 1"), "ERROR busy: an earlier command still waits for the database");
    const auto [returned, done] = stopSoon();
    EXPECT_TRUE(returned) << "the stop waited for the database";
    EXPECT_FALSE(done) << "the stop says a command was left behind";
    {
        std::lock_guard lock(gate_.mutex);
        gate_.closed = false;
    }
    gate_.changed.notify_all();
    // The first still gets its real answer once the database moves.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(first.get(), "OK 0 scores hidden"); // there is no score of id 1
}

} // namespace
} // namespace talo::server::test
