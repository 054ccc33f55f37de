/*
 * Gives a test one switch, freeze and thaw, over two ways of making a database hang.
 * HangingDatabase wraps another database, and its connections share one flag under a mutex: a
 * write or probe sleeps on the condition variable until thaw clears the flag, then goes on to the
 * wrapped connection. PostgresStopper instead learns the postmaster's process id once, finds its
 * children in /proc and signals them all.
 */
#pragma once
// Databases that stop answering, for the tests of a hung database: the fake holds every write
// (and every probe) of a real SQLite file; PostgreSQL is stopped with SIGSTOP, postmaster and
// backends alike.

#include "server/db/database.h"

#include <signal.h>
#include <unistd.h>

#include <pqxx/pqxx>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "server/test_support.h"

namespace talo::server::test
{

class Freezer
{
public:
    virtual ~Freezer() = default;
    virtual void freeze() = 0;
    virtual void thaw() = 0;
};

// One per HangingDatabase, shared by reference with its connections; frozen changes only under the
// mutex, so a thaw cannot slip in between a waiter's check and its sleep.
struct HangState {
    std::mutex mutex;
    std::condition_variable changed;
    bool frozen = false;
};

class HangingConnection final : public ForwardingConnection
{
public:
    HangingConnection(std::unique_ptr<ScoreConnection> inner, HangState &state)
        : ForwardingConnection(std::move(inner))
        , state_(state)
    {
    }
    std::optional<std::vector<std::int64_t>> addBatch(const std::vector<NewScore> &scores,
        std::chrono::steady_clock::time_point deadline) override
    {
        {
            // Hangs past any deadline, as a host that is gone does.
            std::unique_lock lock(state_.mutex);
            state_.changed.wait(lock, [&] {
                return !state_.frozen;
            });
        }
        // The wait may have used up the caller's deadline, so the write gets at least one second
        // from now: a deadline 3 s in the past becomes now + 1 s, one 5 s ahead stays.
        return ForwardingConnection::addBatch(
            scores, std::max(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(1)));
    }
    bool probe(std::chrono::steady_clock::time_point deadline) override
    {
        {
            std::unique_lock lock(state_.mutex);
            state_.changed.wait(lock, [&] {
                return !state_.frozen;
            });
        }
        return ForwardingConnection::probe(deadline);
    }

private:
    HangState &state_;
};

class HangingDatabase final : public ScoreDatabase, public Freezer
{
public:
    explicit HangingDatabase(std::unique_ptr<ScoreDatabase> inner)
        : inner_(std::move(inner))
    {
    }
    std::unique_ptr<ScoreConnection> connect(std::string &error) override
    {
        inner_->setRepeatWindow(std::chrono::seconds(repeatWindowSeconds()));
        auto conn = inner_->connect(error);
        if (!conn)
            return nullptr;
        return std::make_unique<HangingConnection>(std::move(conn), state_);
    }
    const char *kind() const override { return "hanging"; }
    void freeze() override
    {
        std::lock_guard lock(state_.mutex);
        state_.frozen = true;
    }
    void thaw() override
    {
        std::lock_guard lock(state_.mutex);
        state_.frozen = false;
        // Several connections may be waiting; waking just one would leave the others hanging.
        state_.changed.notify_all();
    }

private:
    std::unique_ptr<ScoreDatabase> inner_;
    HangState state_;
};

class PostgresStopper final : public Freezer
{
public:
    PostgresStopper()
    {
        pqxx::connection conn(std::getenv("TALO_TEST_PG"));
        pqxx::nontransaction tx(conn);
        const std::string dataDir = tx.exec1("SHOW data_directory")[0].c_str();
        std::ifstream pidFile(dataDir + "/postmaster.pid");
        // The file's first line is the postmaster's id. If it cannot be read the id stays 0, so
        // check found() before freeze(): kill with 0 signals the caller's own process group.
        pidFile >> postmaster_;
    }
    void freeze() override
    {
        // The backends first, so that the postmaster starts no new one unseen.
        stopped_ = children();
        for (pid_t p : stopped_)
            kill(p, SIGSTOP);
        kill(postmaster_, SIGSTOP);
        // A backend may have been forked between the first scan and the postmaster's stop; now
        // that no more can follow, a second scan catches it.
        for (pid_t p : children())
            if (std::find(stopped_.begin(), stopped_.end(), p) == stopped_.end()) {
                kill(p, SIGSTOP);
                stopped_.push_back(p);
            }
    }
    void thaw() override
    {
        kill(postmaster_, SIGCONT);
        for (pid_t p : stopped_)
            kill(p, SIGCONT);
        // The destructor thaws again; without this it would signal ids that may belong to other
        // processes by then.
        stopped_.clear();
    }
    bool found() const { return postmaster_ > 0; }
    ~PostgresStopper() override { thaw(); }

private:
    std::vector<pid_t> children() const
    {
        std::vector<pid_t> out;
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line))
                continue;
            // pid (comm) state ppid ...
            const auto close = line.rfind(')');
            if (close == std::string::npos)
                continue;
            char state = 0;
            int ppid = 0;
            // The name may itself hold blanks or ')', hence the search for the last one: in "812
            // (a) b) S 700" the scan reads S and 700, and stoi takes 812 from the start.
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2
                && ppid == postmaster_)
                out.push_back(std::stoi(line));
        }
        return out;
    }

    pid_t postmaster_ = 0;
    std::vector<pid_t> stopped_;
};

} // namespace talo::server::test
