// A draining stop and the health path on the game's port: what was read is answered, idle
// connections go, nothing new comes in, and a stop ends by itself or at its deadline.

#include "server/ops/metrics_page.h"
#include "server/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace talo::server::test
{
namespace
{

constexpr const char *kScript = "/Talo-zezez/Highscore.php";

// Holds every batch of the writer until opened, and counts the batches held.
struct WriteGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;

    void pass()
    {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(20), [this] {
            return open;
        });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool awaitBatch()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [this] {
            return waiting > 0;
        });
    }
};

class GatedWrites final : public ScoreDatabase
{
public:
    GatedWrites(std::unique_ptr<ScoreDatabase> inner, WriteGate &gate, bool readOnly = false)
        : inner_(std::move(inner))
        , gate_(gate)
        , readOnly_(readOnly)
    {
    }
    std::unique_ptr<ScoreConnection> connect(std::string &error) override
    {
        struct Held final : ForwardingConnection {
            Held(std::unique_ptr<ScoreConnection> c, WriteGate &g)
                : ForwardingConnection(std::move(c))
                , gate(g)
            {
            }
            std::optional<std::vector<std::int64_t>> addBatch(const std::vector<NewScore> &scores,
                std::chrono::steady_clock::time_point deadline) override
            {
                gate.pass();
                return ForwardingConnection::addBatch(scores, deadline);
            }
            WriteGate &gate;
        };
        auto c = inner_->connect(error);
        return c ? std::make_unique<Held>(std::move(c), gate_) : nullptr;
    }
    const char *kind() const override { return inner_->kind(); }
    bool readOnly() const override { return readOnly_; }

private:
    std::unique_ptr<ScoreDatabase> inner_;
    WriteGate &gate_;
    bool readOnly_;
};

// Board, site and front, with run() on a thread whose end the test can see.
class Served
{
public:
    Served(std::unique_ptr<ScoreDatabase> db, HttpSettings http)
        : scores_(std::move(db), BoardSettings{})
        , site_(scores_, testSiteSettings())
        , http_(site_, std::move(http))
    {
        scores_.answerOn([this](std::function<void()> work) {
            http_.post(std::move(work));
        });
        std::string error;
        if (!scores_.start(error) || !http_.listen(error))
            throw std::runtime_error(error);
        thread_ = std::thread([this] {
            http_.run();
            ended_ = true;
        });
    }
    ~Served()
    {
        http_.stop();
        thread_.join();
        scores_.stop();
    }
    unsigned short port() const { return http_.port(); }
    HttpServer &http() { return http_; }
    Scoreboard &scores() { return scores_; }
    // Whether run() returned within `ms`.
    bool ends(int ms)
    {
        for (int i = 0; i < ms / 10 && !ended_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ended_;
    }

private:
    Scoreboard scores_;
    Router site_;
    HttpServer http_;
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

std::string keepAliveGet(std::string_view path)
{
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// Every request read before the stop is answered, a submission with its real outcome once its
// batch commits, also one sent ahead on the same connection; the idle connections (one that
// asked before, one that never asked) are closed at once, and the stop ends by itself.
TEST(DrainingStop, AnswersWhatWasReadClosesTheIdleAndEnds)
{
    TempDir dir;
    WriteGate gate;
    HttpSettings http = testHttpSettings();
    http.healthPath = "/healthz";
    http.health = [] {
        return Response{200, "text/plain", "ok\n", nullptr};
    };
    Served server(std::make_unique<GatedWrites>(openFresh("SQLite", dir), gate), http);

    const int asked = connectTo(server.port());
    ASSERT_TRUE(sendAll(asked, keepAliveGet(std::string(kScript) + "?from=1&to=11")));
    EXPECT_NE(readUntil(asked, "200 OK").find("200 OK"), std::string::npos);
    const int silent = connectTo(server.port());
    const int submitter = connectTo(server.port());
    ASSERT_GE(submitter, 0);
    // The submission and, sent ahead, a health check: both read before the stop.
    ASSERT_TRUE(sendAll(submitter,
        keepAliveGet(std::string(kScript) + submissionQuery(77, "Drain"))
            + keepAliveGet("/healthz")));
    ASSERT_TRUE(gate.awaitBatch());

    server.http().drain("test");
    EXPECT_TRUE(waitClosed(asked, 30000));
    EXPECT_TRUE(waitClosed(silent, 30000));
    EXPECT_FALSE(server.ends(200)) << "ended before the submission was answered";
    // Nothing new is taken in.
    const int late = connectTo(server.port());
    EXPECT_TRUE(late < 0 || waitClosed(late, 30000));

    gate.release();
    const std::string answers = readAll(submitter, 30000);
    const auto second = answers.find("HTTP/1.1", 1);
    ASSERT_NE(second, std::string::npos) << answers;
    EXPECT_EQ(parseReply(answers.substr(0, second)).body, "TRUE");
    const Reply health = parseReply(answers.substr(second));
    EXPECT_EQ(health.statusLine, "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(answers.find("Connection: close", second), std::string::npos);
    EXPECT_TRUE(server.ends(30000));

    const StopCounts c = server.http().stopCounts();
    EXPECT_TRUE(c.drained);
    EXPECT_EQ(c.answered, 2u);
    EXPECT_EQ(c.closedIdle, 2u);
    EXPECT_EQ(c.leftOpen, 0);
    EXPECT_EQ(server.scores().listBody(1, 10), "77\tDrain\r");
    for (int fd : {asked, silent, submitter, late})
        if (fd >= 0)
            close(fd);
}

// A database that never answers cannot hold the stop past its deadline.
TEST(DrainingStop, EndsAtItsDeadline)
{
    TempDir dir;
    WriteGate gate;
    HttpSettings http = testHttpSettings();
    http.stopDeadline = std::chrono::milliseconds(300);
    Served server(std::make_unique<GatedWrites>(openFresh("SQLite", dir), gate), http);
    const int submitter = connectTo(server.port());
    ASSERT_TRUE(sendAll(submitter, gameRequest(std::string(kScript) + submissionQuery(5, "Hung"))));
    ASSERT_TRUE(gate.awaitBatch());
    server.http().drain("test");
    EXPECT_TRUE(server.ends(30000));
    EXPECT_EQ(server.http().stopCounts().leftOpen, 1);
    gate.release();
    close(submitter);
}

// A balancer asks the game's port from its own address, as a trusted proxy that names no
// client: the health path answers it (and anyone), while every other path still wants the
// client named. It says what the health function says.
TEST(HealthPath, AnswersAnyPeerWithTheServersState)
{
    TempDir dir;
    std::atomic<bool> healthy{true};
    HttpSettings http = testHttpSettings();
    http.trustedProxies = {*parseAddressRange("127.0.0.1")};
    http.healthPath = "/healthz";
    http.health = [&healthy] {
        return healthy ? Response{200, "text/plain", "ok\n", nullptr}
                       : Response{503, "text/plain", "read-only\n", nullptr};
    };
    RunningServer server(openFresh("SQLite", dir), testSiteSettings(), http);
    const auto get = [&](const std::string &path) {
        return parseReply(exchange(server.port(), "GET " + path + " HTTP/1.0\r\n\r\n"));
    };
    EXPECT_EQ(get("/healthz").statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(get("/healthz").body, "ok\n");
    EXPECT_EQ(get(std::string(kScript) + "?from=1").statusLine, "HTTP/1.0 400 Bad Request");
    healthy = false;
    EXPECT_EQ(get("/healthz").statusLine, "HTTP/1.0 503 Service Unavailable");
    // With a forwarded header too.
    EXPECT_EQ(parseReply(exchange(server.port(),
                             "GET /healthz HTTP/1.0\r\nX-Forwarded-For: 192.0.2.1\r\n\r\n"))
                  .statusLine,
        "HTTP/1.0 503 Service Unavailable");
}

// The health both ports answer wants scores to be storable.
TEST(HealthPath, ReadOnlyDatabaseIsUnhealthy)
{
    for (const bool readOnly : {false, true}) {
        TempDir dir;
        WriteGate gate;
        gate.release();
        Scoreboard scores(std::make_unique<GatedWrites>(openFresh("SQLite", dir), gate, readOnly),
            BoardSettings{});
        std::string error;
        ASSERT_TRUE(scores.start(error)) << error;
        EXPECT_EQ(healthAnswer(scores).status, readOnly ? 503 : 200) << readOnly;
        scores.stop();
    }
}

// The real binary on SIGTERM: both log lines, exit 0, and an idle client let go.
TEST(DrainingStop, TheServerExitsCleanlyOnSigterm)
{
    TempDir dir;
    ServerProcess server(TALO_SERVER_BINARY,
        (dir.path() / "scores.sqlite").string(),
        {"--quiet", "--admin-socket", "none", "--stop-deadline", "5"});
    ASSERT_NE(server.port(), 0) << server.log();
    const int idle = connectTo(server.port());
    ASSERT_TRUE(sendAll(idle, keepAliveGet("/healthz")));
    EXPECT_NE(readUntil(idle, "200 OK").find("200 OK"), std::string::npos);

    server.send(SIGTERM);
    EXPECT_TRUE(waitClosed(idle, 30000));
    server.readToEnd();
    const std::string &log = server.log();
    const auto ended = server.waitStatus();
    ASSERT_TRUE(ended.has_value()) << log;
    const int status = *ended;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << log;
    EXPECT_NE(log.find("stopping on SIGTERM: no new connections; 1 open"), std::string::npos)
        << log;
    EXPECT_NE(log.find("1 idle connections closed, 0 left open at the deadline"), std::string::npos)
        << log;
    close(idle);
}

// The access log of two threads: a whole line for every request, none lost at the stop,
// though each thread writes its lines together.
TEST(AccessLog, EveryRequestOfEachThreadIsOneWholeLineUpToTheStop)
{
    TempDir dir;
    ServerProcess server(TALO_SERVER_BINARY,
        (dir.path() / "scores.sqlite").string(),
        {"--admin-socket", "none", "--threads", "2", "--max-per-address", "1000"});
    ASSERT_NE(server.port(), 0) << server.log();
    constexpr int kClients = 4;
    constexpr int kEach = 60;
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            // A connection each, kept: the connections spread over both threads.
            const int fd = connectTo(server.port());
            for (int i = 0; i < kEach; ++i) {
                const std::string path = "/liste-" + std::to_string(c) + "-" + std::to_string(i);
                if (!sendAll(fd, keepAliveGet(path)))
                    break;
                std::string got;
                char buf[4096];
                while (got.find("\r\n\r\n") == std::string::npos
                    || got.find("Content-Length: ") == std::string::npos) {
                    const ssize_t n = ::read(fd, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    got.append(buf, static_cast<std::size_t>(n));
                }
                const auto at = got.find("Content-Length: ");
                if (at == std::string::npos)
                    break;
                const std::size_t length = std::stoul(got.substr(at + 16));
                while (got.size() < got.find("\r\n\r\n") + 4 + length) {
                    const ssize_t n = ::read(fd, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    got.append(buf, static_cast<std::size_t>(n));
                }
                ++answered;
            }
            close(fd);
        });
    }
    for (auto &t : clients)
        t.join();
    ASSERT_EQ(answered.load(), kClients * kEach);
    server.send(SIGTERM);
    server.readToEnd();
    ASSERT_TRUE(server.waitStatus().has_value());

    std::istringstream lines(server.log());
    std::set<std::string> paths;
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("talo-zezez-server:", 0) == 0)
            continue;
        // "127.0.0.1 GET /liste-C-I 404 BYTES MS"
        std::istringstream fields(line);
        std::string peer, method, path, status, bytes, ms, more;
        fields >> peer >> method >> path >> status >> bytes >> ms;
        EXPECT_EQ(peer, "127.0.0.1") << line;
        EXPECT_EQ(method, "GET") << line;
        EXPECT_FALSE(status.empty() || bytes.empty() || ms.empty()) << line;
        EXPECT_FALSE(fields >> more) << line;
        EXPECT_TRUE(paths.insert(path).second) << "twice: " << line;
    }
    EXPECT_EQ(paths.size(), static_cast<std::size_t>(kClients * kEach)) << server.log();
}

} // namespace
} // namespace talo::server::test
