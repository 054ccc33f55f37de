#include "core/cp1252.h"
#include "server/score_db.h"

#include <sqlite3.h>

#include <algorithm>

namespace talo::server
{

namespace
{

// About 4 MiB of WAL between two checkpoints.
constexpr int kCheckpointFrames = 1000;

constexpr const char *kSchema =
    "CREATE TABLE IF NOT EXISTS scores ("
    " id INTEGER PRIMARY KEY,"
    " points INTEGER NOT NULL,"
    " name TEXT NOT NULL,"
    " stored_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    "CREATE INDEX IF NOT EXISTS scores_rank ON scores (points DESC, id);";

struct Statement {
    sqlite3_stmt *stmt = nullptr;
    Statement() = default;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
};

int millisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 1, 60000));
}

class SqliteConnection final : public ScoreConnection
{
public:
    explicit SqliteConnection(sqlite3 *db)
        : db_(db)
    {
    }
    ~SqliteConnection() override
    {
        for (Statement *s : {&insert_, &all_, &top_}) {
            sqlite3_finalize(s->stmt);
            s->stmt = nullptr;
        }
        sqlite3_close(db_);
    }

    bool prepare(std::string &error)
    {
        sqlite3_busy_timeout(db_, 5000);
        char *message = nullptr;
        // A commit is durable once it returns: the WAL is flushed on every commit. The WAL is
        // copied into the database between batches (upkeep), not inside a commit that clients
        // wait for; the hook below replaces the automatic checkpoint and counts the frames.
        if (sqlite3_exec(db_,
                "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;",
                nullptr,
                nullptr,
                &message)
                != SQLITE_OK
            || sqlite3_exec(db_, kSchema, nullptr, nullptr, &message) != SQLITE_OK) {
            error = message ? message : sqlite3_errmsg(db_);
            sqlite3_free(message);
            return false;
        }
        sqlite3_wal_hook(db_, &SqliteConnection::walCommitted, this);
        return prepareOne("INSERT INTO scores (points, name) VALUES (?1, ?2)", insert_, error)
            && prepareOne("SELECT id, points, name FROM scores", all_, error)
            && prepareOne("SELECT id, points, name FROM scores ORDER BY points DESC, id LIMIT ?1",
                top_,
                error);
    }

    std::optional<std::vector<std::int64_t>> addBatch(const std::vector<NewScore> &scores,
        std::chrono::steady_clock::time_point deadline) override
    {
        // Another process holding the write lock delays the batch only until its deadline.
        sqlite3_busy_timeout(db_, millisecondsUntil(deadline));
        if (!exec("BEGIN IMMEDIATE"))
            return std::nullopt;
        std::vector<std::int64_t> ids;
        ids.reserve(scores.size());
        for (const NewScore &score : scores) {
            const std::string text = cp1252::toUtf8(score.name);
            sqlite3_stmt *s = insert_.stmt;
            sqlite3_bind_int(s, 1, score.points);
            sqlite3_bind_text(s, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            const int rc = sqlite3_step(s);
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
            if (rc != SQLITE_DONE) {
                exec("ROLLBACK");
                return std::nullopt;
            }
            ids.push_back(sqlite3_last_insert_rowid(db_));
        }
        sqlite3_busy_timeout(db_, millisecondsUntil(deadline));
        if (!exec("COMMIT")) {
            exec("ROLLBACK");
            return std::nullopt;
        }
        return ids;
    }

    // A checkpoint by the writer itself, once the WAL holds enough frames: with no writer
    // beside it, it copies every frame, so the next transaction starts the WAL over at its
    // beginning. The WAL then keeps its size and a commit overwrites blocks the file already
    // has; a growing file costs a second synchronous write (its size) on every flush.
    void upkeep() override
    {
        if (walFrames_ < kCheckpointFrames)
            return;
        walFrames_ = 0;
        // Never waits: a reader of another process only leaves the copy incomplete.
        sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }

    std::optional<std::vector<StoredScore>> loadAll() override
    {
        sqlite3_busy_timeout(db_, 5000);
        sqlite3_stmt *s = all_.stmt;
        std::vector<StoredScore> out;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(s, 2));
            const std::string_view utf8(
                bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
            out.push_back({sqlite3_column_int64(s, 0),
                sqlite3_column_int(s, 1),
                cp1252::fromUtf8Lossy(utf8)});
        }
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            return std::nullopt;
        return out;
    }

    std::optional<std::vector<StoredScore>> loadTop(std::int64_t count) override
    {
        sqlite3_busy_timeout(db_, 5000);
        sqlite3_stmt *s = top_.stmt;
        sqlite3_bind_int64(s, 1, count);
        std::vector<StoredScore> out;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            out.push_back(rowOf(s));
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            return std::nullopt;
        return out;
    }

    // One statement steps through the table, so every piece comes from the same snapshot.
    bool loadPieces(std::size_t want, const TakePiece &take) override
    {
        sqlite3_busy_timeout(db_, 5000);
        sqlite3_stmt *s = all_.stmt;
        std::vector<StoredScore> piece;
        piece.reserve(want);
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            piece.push_back(rowOf(s));
            if (piece.size() < want)
                continue;
            want = take(piece);
            piece.clear();
            if (want == 0) {
                sqlite3_reset(s);
                return false;
            }
            piece.reserve(want);
        }
        sqlite3_reset(s);
        return rc == SQLITE_DONE && (piece.empty() || take(piece) > 0);
    }

private:
    static int walCommitted(void *self, sqlite3 *, const char *, int frames)
    {
        static_cast<SqliteConnection *>(self)->walFrames_ = frames;
        return SQLITE_OK;
    }

    static StoredScore rowOf(sqlite3_stmt *s)
    {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(s, 2));
        const std::string_view utf8(
            bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
        return {sqlite3_column_int64(s, 0), sqlite3_column_int(s, 1), cp1252::fromUtf8Lossy(utf8)};
    }

    bool exec(const char *sql)
    {
        return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    bool prepareOne(const char *sql, Statement &into, std::string &error)
    {
        if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &into.stmt, nullptr)
            != SQLITE_OK) {
            error = sqlite3_errmsg(db_);
            return false;
        }
        return true;
    }

    sqlite3 *db_;
    Statement insert_, all_, top_;
    int walFrames_ = 0; // frames in the WAL after the last commit
};

class SqliteDatabase final : public ScoreDatabase
{
public:
    explicit SqliteDatabase(std::string path)
        : path_(std::move(path))
    {
    }

    std::unique_ptr<ScoreConnection> connect(std::string &error) override
    {
        sqlite3 *db = nullptr;
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(path_.c_str(), &db, flags, nullptr) != SQLITE_OK) {
            error = db ? sqlite3_errmsg(db) : "out of memory";
            sqlite3_close(db);
            return nullptr;
        }
        auto conn = std::make_unique<SqliteConnection>(db);
        if (!conn->prepare(error))
            return nullptr;
        return conn;
    }

    const char *kind() const override { return "SQLite"; }

private:
    std::string path_;
};

} // namespace

std::unique_ptr<ScoreDatabase> openSqlite(const std::string &path, std::string &error)
{
    auto db = std::make_unique<SqliteDatabase>(path);
    // Creates the file and the table on first start, and proves the path usable.
    if (!db->connect(error))
        return nullptr;
    return db;
}

} // namespace talo::server
