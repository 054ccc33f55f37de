// Right after a start, with the ranking of a large database still loading: the Top 10, the
// first page and submissions are answered at once, a deeper read waits for the load and is
// then right, and what was submitted meanwhile is ranked with the rest.

#include "server/test_support.h"

#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>

namespace talo::server::test
{
namespace
{

constexpr const char *kScript = "/Talo-zezez/Highscore.php";

// Holds the full load of every connection until opened; everything else goes through.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int loadsWaiting = 0;

    void pass()
    {
        std::unique_lock lock(mutex);
        ++loadsWaiting;
        changed.notify_all();
        // Opened by the test; the bound keeps a failed test from hanging the server's stop.
        changed.wait_for(lock, std::chrono::seconds(30), [this] {
            return open;
        });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool awaitLoad()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [this] {
            return loadsWaiting > 0;
        });
    }
};

class GatedConnection final : public ForwardingConnection
{
public:
    GatedConnection(std::unique_ptr<ScoreConnection> inner, Gate &gate)
        : ForwardingConnection(std::move(inner))
        , gate_(gate)
    {
    }
    bool loadPieces(std::size_t first, const TakePiece &take) override
    {
        gate_.pass();
        return ForwardingConnection::loadPieces(first, take);
    }

private:
    Gate &gate_;
};

class GatedDatabase final : public ScoreDatabase
{
public:
    GatedDatabase(std::unique_ptr<ScoreDatabase> inner, Gate &gate)
        : inner_(std::move(inner))
        , gate_(gate)
    {
    }
    std::unique_ptr<ScoreConnection> connect(std::string &error) override
    {
        auto c = inner_->connect(error);
        return c ? std::make_unique<GatedConnection>(std::move(c), gate_) : nullptr;
    }
    void watch(ScoreWatch *w) override { inner_->watch(w); }
    void unwatch() override { inner_->unwatch(); }
    const char *kind() const override { return inner_->kind(); }

private:
    std::unique_ptr<ScoreDatabase> inner_;
    Gate &gate_;
};

std::string listOf(std::vector<StoredScore> scores, std::int64_t first, std::int64_t count)
{
    std::stable_sort(scores.begin(), scores.end(), [](const StoredScore &a, const StoredScore &b) {
        return a.points != b.points ? a.points > b.points : a.id < b.id;
    });
    std::string body;
    for (std::int64_t r = first; r < first + count && r <= static_cast<std::int64_t>(scores.size());
         ++r) {
        const auto &s = scores[static_cast<std::size_t>(r - 1)];
        body += std::to_string(s.points) + '\t' + s.name + '\r';
    }
    return body;
}

class StartupTest : public ::testing::TestWithParam<std::string>
{
protected:
    // A database of 3,000 scores with many ties; the first page is 20 long.
    void SetUp() override
    {
        auto db = openFresh(GetParam(), dir_);
        ASSERT_TRUE(db);
        std::string error;
        auto conn = db->connect(error);
        ASSERT_TRUE(conn) << error;
        // In batches the size the writer uses: their ids fit in one PostgreSQL notification.
        for (int from = 0; from < 3000; from += 250) {
            std::vector<NewScore> batch;
            for (int i = from; i < from + 250; ++i)
                batch.push_back(
                    {(i * 7919) % 400, i % 3 ? "Spieler " + std::to_string(i % 50) : "B\xE4r"});
            const auto ids =
                conn->addBatch(batch, std::chrono::steady_clock::now() + std::chrono::seconds(30));
            ASSERT_TRUE(ids);
            for (std::size_t i = 0; i < batch.size(); ++i)
                stored_.push_back({(*ids)[i], batch[i].points, batch[i].name});
        }
    }

    void start(BoardSettings board = {})
    {
        SiteSettings site = testSiteSettings();
        site.listMax = 20;
        server_ = std::make_unique<RunningServer>(
            std::make_unique<GatedDatabase>(
                openDatabase(databaseLocation(GetParam(), dir_), error_), gate_),
            site,
            testHttpSettings(),
            board);
        ASSERT_TRUE(gate_.awaitLoad()) << "the full load never began";
    }
    Reply get(const std::string &pathAndQuery)
    {
        return parseReply(exchange(server_->port(), gameRequest(pathAndQuery)));
    }
    // Whether the whole ranking came in; nothing the test asks for waits on it by itself.
    bool awaitLoaded()
    {
        std::promise<bool> loaded;
        server_->scores().whenLoaded([&](bool done) {
            loaded.set_value(done);
        });
        return loaded.get_future().get();
    }
    // Adds the score to the expected list once the server stored it.
    void submit(std::int32_t points, const std::string &name)
    {
        ASSERT_EQ(get(kScript + submissionQuery(points, name)).body, "TRUE");
        stored_.push_back({0, points, name});
        // Its id is the next after the largest stored: the stores count up.
        std::int64_t top = 0;
        for (const auto &s : stored_)
            top = std::max(top, s.id);
        stored_.back().id = top + 1;
    }

    TempDir dir_;
    Gate gate_;
    std::string error_;
    std::vector<StoredScore> stored_;
    std::unique_ptr<RunningServer> server_;
};

TEST_P(StartupTest, AnswersWhileTheRankingLoads)
{
    start();
    // Held in the middle of the load: the lists the game asks for, and submissions.
    EXPECT_EQ(get(std::string(kScript) + "?from=1&to=11").body, listOf(stored_, 1, 10));
    submit(399, "Neu oben"); // ties with the best, after them
    submit(1, "Neu unten"); // deep in the list, beyond the first page
    EXPECT_EQ(get(std::string(kScript) + "?from=1").body, listOf(stored_, 1, 20));
    EXPECT_FALSE(server_->scores().loaded());

    // A deep page waits for the load rather than answer from the first page alone.
    const int deep = connectTo(server_->port());
    ASSERT_GE(deep, 0);
    ASSERT_TRUE(sendAll(deep, gameRequest(std::string(kScript) + "?from=2900&to=2920")));
    const int page = connectTo(server_->port());
    ASSERT_GE(page, 0);
    ASSERT_TRUE(sendAll(page, gameRequest("/Talo-zezez/anzeige.php?page=2")));
    EXPECT_EQ(readAll(deep, 300), "") << "answered before the ranking was loaded";

    gate_.release();
    EXPECT_EQ(parseReply(readAll(deep)).body, listOf(stored_, 2900, 20));
    close(deep);
    const Reply full = parseReply(readAll(page));
    close(page);
    EXPECT_EQ(full.statusLine, "HTTP/1.0 200 OK");
    EXPECT_NE(full.body.find("3002 Einträge, Seite 2 von 61"), std::string::npos) << full.body;

    // Both submissions ranked once each among everything loaded.
    EXPECT_TRUE(server_->scores().loaded());
    EXPECT_EQ(server_->scores().count(), 3002);
    EXPECT_EQ(server_->scores().listBody(1, 5000), listOf(stored_, 1, 5000));
}

// A deep read that the load does not serve within the wait is refused, not answered wrongly.
TEST_P(StartupTest, DeepReadRefusedWhenTheLoadTakesTooLong)
{
    BoardSettings board;
    board.loadWait = std::chrono::milliseconds(50);
    start(board);
    const Reply r = get(std::string(kScript) + "?from=2900&to=2920");
    EXPECT_EQ(r.statusLine, "HTTP/1.0 503 Service Unavailable");
    EXPECT_EQ(r.body, "FALSE #3");
    EXPECT_EQ(get("/Talo-zezez/anzeige.php").statusLine, "HTTP/1.0 503 Service Unavailable");
    // The first page still comes at once.
    EXPECT_EQ(get(std::string(kScript) + "?from=1").body, listOf(stored_, 1, 20));
    gate_.release();
}

// A score taken down while the load still reads its snapshot stays down once the load is in,
// whether it was on the first page or deep in the list; the first page closes up at once.
TEST_P(StartupTest, ScoreTakenDownDuringTheLoadStaysDown)
{
    start();
    auto expected = stored_;
    std::stable_sort(expected.begin(), expected.end(), [](const auto &a, const auto &b) {
        return a.points != b.points ? a.points > b.points : a.id < b.id;
    });
    const StoredScore top = expected[2];
    const StoredScore deep = expected[2500];
    std::string error;
    for (const auto &s : {top, deep}) {
        ASSERT_TRUE(server_->scores().moderate(Moderation::Hide, s.id, "", error)) << error;
        std::erase_if(stored_, [&](const StoredScore &x) {
            return x.id == s.id;
        });
    }
    EXPECT_EQ(get(std::string(kScript) + "?from=1&to=11").body, listOf(stored_, 1, 10));
    gate_.release();
    const int page = connectTo(server_->port());
    ASSERT_GE(page, 0);
    ASSERT_TRUE(sendAll(page, gameRequest(std::string(kScript) + "?from=1&to=3001")));
    EXPECT_EQ(parseReply(readAll(page)).body, listOf(stored_, 1, 20));
    close(page);
    // The first page is answered before the load need be in.
    ASSERT_TRUE(awaitLoaded());
    EXPECT_TRUE(server_->scores().loaded());
    EXPECT_EQ(server_->scores().listBody(1, 5000), listOf(stored_, 1, 5000));
}

// A load that hangs does not hold the stop: it returns by its deadline, the reads that waited
// for the load are answered, and the board goes once the read ends.
TEST_P(StartupTest, StopWhileTheLoadHangsReturnsByItsDeadline)
{
    start();
    auto deep = std::async(std::launch::async, [&] {
        return get(std::string(kScript) + "?from=900&to=901");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(server_->scores().stop(began + std::chrono::milliseconds(300)));
    // By its deadline, not the hung load's (30 s), with room for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    EXPECT_EQ(deep.get().statusLine, "HTTP/1.0 503 Service Unavailable")
        << "a deep read still waits";
    gate_.release();
    server_.reset();
}

INSTANTIATE_TEST_SUITE_P(Db, StartupTest, ::testing::ValuesIn(backends()), [](const auto &param) {
    return param.param;
});

} // namespace
} // namespace talo::server::test
