/*
 * Keeps the scores in a PostgreSQL table and picks the storage for a database spec. openPostgres()
 * sets up the schema on a connection of its own and then hands out a PgDatabase, whose connect()
 * makes connections with prepared statements. Beside them a listener thread holds another
 * connection, on which the notification sent with a stored score arrives and raises a counter. Two
 * atomics, the counter and the listening flag, carry that to other threads. Library exceptions do
 * not reach the callers, who get false, nothing or an error text.
 */
#include "core/cp1252.h"
#include "server/score_db.h"

#include <pqxx/pqxx>

#include <atomic>
#include <chrono>
#include <thread>

namespace talo::server
{

namespace
{

// The "add" statement spells the same channel name out, so the two have to be changed together.
constexpr const char *kChannel = "talo_scores";

// Several instances may start at once; the lock keeps their schema set-up from colliding.
constexpr const char *kSchema =
    "SELECT pg_advisory_xact_lock(7261001);"
    "CREATE TABLE IF NOT EXISTS scores ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " points integer NOT NULL,"
    " name text NOT NULL,"
    " stored_at timestamptz NOT NULL DEFAULT now());"
    "CREATE INDEX IF NOT EXISTS scores_rank ON scores (points DESC, id);";

class PgConnection final : public ScoreConnection
{
public:
    explicit PgConnection(const std::string &conninfo)
        : conn_(conninfo)
    {
        conn_.set_client_encoding("UTF8");
        // Storing and telling the other instances is one statement and one round trip.
        conn_.prepare("add",
            "WITH stored AS (INSERT INTO scores (points, name) VALUES ($1, $2) RETURNING id)"
            " SELECT pg_notify('talo_scores', '') FROM stored");
        conn_.prepare(
            "range", "SELECT points, name FROM scores ORDER BY points DESC, id LIMIT $1 OFFSET $2");
        conn_.prepare("count", "SELECT count(*) FROM scores");
    }

    // A nontransaction commits the statement by itself, so there is no commit() to call, and
    // PostgreSQL sends the notification along with that commit. The name goes from Windows-1252 to
    // UTF-8, the encoding set for the connection.
    bool add(std::int32_t points, std::string_view name) override
    {
        try {
            pqxx::nontransaction tx(conn_);
            tx.exec_prepared("add", points, cp1252::toUtf8(name));
            return true;
        } catch (const std::exception &) {
            return false;
        }
    }

    std::optional<std::vector<ScoreEntry>> range(std::int64_t offset, std::int64_t limit) override
    {
        try {
            pqxx::nontransaction tx(conn_);
            // Limit before offset, as the statement numbers them; the method takes them the other
            // way round.
            const pqxx::result rows = tx.exec_prepared("range", limit, offset);
            std::vector<ScoreEntry> out;
            out.reserve(rows.size());
            for (const auto &row : rows)
                out.push_back({row[0].as<std::int32_t>(),
                    cp1252::fromUtf8Lossy(std::string_view(row[1].c_str(), row[1].size()))});
            return out;
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }

    std::optional<std::int64_t> count() override
    {
        try {
            pqxx::nontransaction tx(conn_);
            return tx.exec_prepared("count")[0][0].as<std::int64_t>();
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }

private:
    pqxx::connection conn_;
};

class ChangeReceiver final : public pqxx::notification_receiver
{
public:
    ChangeReceiver(pqxx::connection_base &c, std::atomic<std::uint64_t> &changes)
        : pqxx::notification_receiver(c, kChannel)
        , changes_(changes)
    {
    }
    void operator()(const std::string &, int) override { ++changes_; }

private:
    std::atomic<std::uint64_t> &changes_;
};

class PgDatabase final : public ScoreDatabase
{
public:
    explicit PgDatabase(std::string conninfo)
        : conninfo_(std::move(conninfo))
    {
        listener_ = std::thread([this] {
            listen();
        });
    }
    ~PgDatabase() override
    {
        // The listener looks at the flag between waits of 0.1 or 0.2 seconds; a connection attempt
        // under way is waited out.
        stop_ = true;
        listener_.join();
    }

    std::unique_ptr<ScoreConnection> connect(std::string &error) override
    {
        try {
            return std::make_unique<PgConnection>(conninfo_);
        } catch (const std::exception &e) {
            error = e.what();
            return nullptr;
        }
    }

    std::uint64_t foreignChanges() const override { return changes_.load(); }
    bool changesVisible() const override { return listening_.load(); }
    const char *kind() const override { return "PostgreSQL"; }

private:
    // Scores stored by other instances arrive as notifications; while the listening
    // connection is down, the cache is bypassed.
    void listen()
    {
        while (!stop_) {
            try {
                pqxx::connection conn(conninfo_);
                // Declared after the connection it registers with, so that it is destroyed first.
                ChangeReceiver receiver(conn, changes_);
                conn.get_notifs(); // makes sure the LISTEN has gone out
                ++changes_; // scores stored while nobody listened
                // Set after the count was raised, so whoever sees the flag also sees the new
                // count.
                listening_ = true;
                while (!stop_) {
                    conn.await_notification(0, 200000);
                    if (!conn.is_open())
                        break;
                }
            } catch (const std::exception &) {
            }
            listening_ = false;
            // One second before the next attempt, in ten steps so that a stop is noticed soon.
            for (int i = 0; i < 10 && !stop_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::string conninfo_;
    std::atomic<std::uint64_t> changes_{0};
    std::atomic<bool> listening_{false};
    std::atomic<bool> stop_{false};
    std::thread listener_;
};

} // namespace

std::unique_ptr<ScoreDatabase> openPostgres(const std::string &conninfo, std::string &error)
{
    try {
        // A bad connection text or an unreachable server shows up here, as an error for the
        // caller; the listener would only go on trying.
        pqxx::connection conn(conninfo);
        pqxx::work tx(conn);
        tx.exec(kSchema);
        tx.commit();
    } catch (const std::exception &e) {
        error = e.what();
        return nullptr;
    }
    return std::make_unique<PgDatabase>(conninfo);
}

std::unique_ptr<ScoreDatabase> openDatabase(const std::string &spec, std::string &error)
{
    if (spec.rfind("postgresql://", 0) == 0 || spec.rfind("postgres://", 0) == 0)
        return openPostgres(spec, error);
    // "pg:dbname=scores" becomes "dbname=scores"; a URL is passed on whole, and a spec with none
    // of these prefixes goes to SQLite.
    if (spec.rfind("pg:", 0) == 0)
        return openPostgres(spec.substr(3), error);
    return openSqlite(spec, error);
}

} // namespace talo::server
