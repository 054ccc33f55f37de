// Group commit under kill -9: every score the server answered "TRUE" for is in the database
// when the server is killed at a random moment under load.

#include "server/test_support.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <random>
#include <set>

namespace talo::server::test
{
namespace
{

// The real server under load; its log closed once its port is known.
class LoadedServer : public ServerProcess
{
public:
    // The clients all submit from one address, so the per-address and per-minute limits are set
    // far above what they send.
    explicit LoadedServer(const std::string &db)
        : ServerProcess(TALO_SERVER_BINARY,
            db,
            {"--threads",
                "2",
                "--quiet",
                "--admin-socket",
                "none",
                "--max-per-address",
                "1000",
                "--submissions-per-minute",
                "100000000"})
    {
        closeLog();
    }
};

// Reads the file directly, without a server. A failed open or prepare yields an empty set, which
// the caller would then report as every acknowledged score lost.
std::set<std::string> storedNames(const std::string &path)
{
    std::set<std::string> out;
    sqlite3 *db = nullptr;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT name FROM scores", -1, &s, nullptr) == SQLITE_OK) {
        while (sqlite3_step(s) == SQLITE_ROW)
            out.insert(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    }
    // The statement goes first, since sqlite3_close refuses a connection that still has one;
    // finalizing null does nothing.
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

TEST(Durability, EveryAcknowledgedScoreSurvivesKill9)
{
    TempDir dir;
    const std::string db = (dir.path() / "scores.sqlite").string();
    std::mt19937 random(std::random_device{}());
    std::set<std::string> acknowledged;
    std::mutex mutex;
    // The rounds share one file, so each later server starts on what the kill before it left, and
    // acknowledged names add up over all rounds.
    for (int round = 0; round < 4; ++round) {
        LoadedServer server(db);
        ASSERT_NE(server.port(), 0) << "the server did not start";
        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        for (int t = 0; t < 8; ++t) {
            clients.emplace_back([&, t] {
                for (int i = 0; !stop; ++i) {
                    // Unique per submission, such as "r2t5n17", so finding the name in the file
                    // proves that very score was stored.
                    const std::string name = "r" + std::to_string(round) + "t" + std::to_string(t)
                        + "n" + std::to_string(i);
                    const std::string answer =
                        parseReply(exchange(server.port(),
                                       gameRequest("/Talo-zezez/Highscore.php"
                                           + submissionQuery(i % 1000, name))))
                            .body;
                    // Noted only once the answer has arrived. A score stored but killed before its
                    // answer is in neither count, so the file may hold more names than this set.
                    if (answer == "TRUE") {
                        std::lock_guard lock(mutex);
                        acknowledged.insert(name);
                    } else if (answer.empty()) {
                        return; // killed
                    }
                }
            });
        }
        // 300 to 999 ms, so the kill falls at a different point of the load each round.
        std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 700));
        // Killed before stop is set, so that the clients are still submitting when it hits.
        server.killGroup();
        stop = true;
        for (auto &c : clients)
            c.join();
    }
    // Too few acknowledged scores would let the comparison below pass without proving anything.
    ASSERT_GT(acknowledged.size(), 100u);
    const std::set<std::string> stored = storedNames(db);
    std::vector<std::string> lost;
    for (const auto &name : acknowledged)
        if (!stored.count(name))
            lost.push_back(name);
    // The message is built only on failure, so front() is not called on an empty vector.
    EXPECT_TRUE(lost.empty()) << lost.size() << " acknowledged scores lost, first " << lost.front();

    // A server started on the same file lists every stored score.
    LoadedServer again(db);
    ASSERT_NE(again.port(), 0);
    const std::string all = parseReply(exchange(again.port(),
                                           gameRequest("/Talo-zezez/Highscore.php?from=1&to="
                                               + std::to_string(stored.size() + 1))))
                                .body;
    // Each listed score brings one '\r', and one answer lists at most 1000: 640 stored give 640,
    // 2500 give 1000.
    EXPECT_EQ(static_cast<std::size_t>(std::count(all.begin(), all.end(), '\r')),
        std::min<std::size_t>(stored.size(), 1000));
}

} // namespace
} // namespace talo::server::test
