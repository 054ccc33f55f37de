#pragma once
// Loopback helpers for the server tests: a temporary folder, a raw HTTP exchange, the
// databases to run against, a server running on a thread of its own, and the real binary.

#include "net/score_service.h"
#include "protocol/score_key.h"
#include "server/board/scoreboard.h"
#include "server/db/open_database.h"
#include "server/http/http_server.h"
#include "server/site/router.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talo::server::test
{

inline constexpr const char *kKeyText = "Zq7Tm";

class TempDir
{
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A connected loopback socket, from the loopback address `source` when given (127.0.0.2 is
// another client); -1 when the connect failed.
int connectTo(unsigned short port, const char *source = nullptr);
bool sendAll(int fd, std::string_view bytes);
// Everything until the peer closes, or what came within `timeoutMs`.
std::string readAll(int fd, int timeoutMs = 10000);
// What came until it holds `text`, the peer closed, or `timeoutMs` passed: for an answer on a
// connection that stays open.
std::string readUntil(int fd, std::string_view text, int timeoutMs = 30000);
// Whether the peer closed (or reset) the connection within `timeoutMs`.
bool waitClosed(int fd, int timeoutMs);

// Sends `request` on a fresh connection and reads until the server closes it.
std::string exchange(unsigned short port, std::string_view request, const char *source = nullptr);

struct Reply {
    std::string statusLine;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
};
Reply parseReply(const std::string &raw);

// What the game sends: the absolute address, HTTP/1.0, no header lines.
std::string gameRequest(std::string_view pathAndQuery);

// The query of a submission, built with the game's own score key code.
std::string submissionQuery(std::int32_t points, std::string_view name);

// SQLite always; PostgreSQL when TALO_TEST_PG holds a connection string.
std::vector<std::string> backends();
// A fresh, empty database of that kind.
std::unique_ptr<ScoreDatabase> openFresh(const std::string &backend, const TempDir &dir);
// The text openDatabase takes for the same database.
std::string databaseLocation(const std::string &backend, const TempDir &dir);

// Passes every call to `inner`; a test overrides the one call it holds up.
class ForwardingConnection : public ScoreConnection
{
public:
    explicit ForwardingConnection(std::unique_ptr<ScoreConnection> inner)
        : inner_(std::move(inner))
    {
    }
    std::optional<std::vector<std::int64_t>> addBatch(const std::vector<NewScore> &scores,
        std::chrono::steady_clock::time_point deadline) override
    {
        return inner_->addBatch(scores, deadline);
    }
    std::optional<std::vector<StoredScore>> loadAll() override { return inner_->loadAll(); }
    std::optional<std::vector<StoredScore>> loadTop(std::int64_t count) override
    {
        return inner_->loadTop(count);
    }
    bool loadPieces(std::size_t first, const TakePiece &take) override
    {
        return inner_->loadPieces(first, take);
    }
    void upkeep() override { inner_->upkeep(); }
    bool outcomeKnown() const override { return inner_->outcomeKnown(); }
    std::string lastError() const override { return inner_->lastError(); }
    bool probe(std::chrono::steady_clock::time_point deadline) override
    {
        return inner_->probe(deadline);
    }
    std::optional<std::vector<StoredScore>> moderate(
        Moderation action, std::int64_t id, const std::string &name) override
    {
        return inner_->moderate(action, id, name);
    }
    std::optional<ChangeMark> changeMark(std::int64_t since, bool countSince) override
    {
        return inner_->changeMark(since, countSince);
    }
    std::optional<std::vector<StoredScore>> loadSince(std::int64_t id) override
    {
        return inner_->loadSince(id);
    }
    std::optional<std::pair<std::int64_t, std::int64_t>> moderationGenerations() const override
    {
        return inner_->moderationGenerations();
    }

private:
    std::unique_ptr<ScoreConnection> inner_;
};

// Scoreboard, site and HTTP server on a free loopback port, served by a background thread.
class RunningServer
{
public:
    RunningServer(std::unique_ptr<ScoreDatabase> db,
        SiteSettings site,
        HttpSettings http,
        BoardSettings board = {},
        Metrics *metrics = nullptr);
    ~RunningServer();
    unsigned short port() const { return http_.port(); }
    HttpServer &http() { return http_; }
    Scoreboard &scores() { return scores_; }
    Router &site() { return site_; }

private:
    Scoreboard scores_;
    Router site_;
    HttpServer http_;
    std::thread thread_;
};

// The real server binary in its own process group, on --listen 127.0.0.1 --port 0 --db `db`
// and `extra`, its standard error on a pipe; killed with its group when still running at the end.
class ServerProcess
{
public:
    ServerProcess(const char *binary, const std::string &db, const std::vector<std::string> &extra);
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // 0 when no line with the port came.
    unsigned short port() const { return port_; }
    void send(int signal) const;
    void killGroup();
    // The log after the last line returned, up to and including the first line holding `text`;
    // what came so far if none did within 10 s.
    std::string waitFor(const std::string &text);
    // Everything the server wrote so far (after closeLog: until then).
    const std::string &log() const { return seen_; }
    // Reads the log until the server closes it, or 10 s without a byte.
    void readToEnd();
    void closeLog();
    // The wait status, or nothing when the server had not ended within `timeoutMs`.
    std::optional<int> waitStatus(int timeoutMs = 10000);
    // The exit status, or -1 when it did not exit normally within 10 s.
    int waitExit();

private:
    bool readSome();

    pid_t pid_ = -1;
    int log_ = -1;
    unsigned short port_ = 0;
    std::string seen_;
    std::size_t returned_ = 0;
};

// Whether `condition` came true within `limit`, asked every 10 ms: for what the server does on
// threads of its own, where a loaded machine may take its time.
template <typename Condition>
bool within(std::chrono::milliseconds limit, Condition condition)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

HttpSettings testHttpSettings();
SiteSettings testSiteSettings();

} // namespace talo::server::test
