// The scores in one SQLite file: WAL mode, one writer connection, checkpoints between batches,
// and the online backup an operator takes while the server runs.

#include "server/db/sqlite_db.h"

#include "core/cp1252.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>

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
    "CREATE INDEX IF NOT EXISTS scores_rank ON scores (points DESC, id);"
    // Finds the latest score of a name and points, so that a repeat is not stored twice. A
    // file from before it gets it on its first open, in a transaction of its own.
    "CREATE INDEX IF NOT EXISTS scores_repeat ON scores (name, points);"
    // Scores an operator took down stay in `scores` until deleted; hidden ones are not listed.
    "CREATE TABLE IF NOT EXISTS hidden_scores ("
    " id INTEGER PRIMARY KEY,"
    " hidden_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP);"
    // What a snapshot of the ranking is checked against: which file this is, and a counter of
    // every change a read of the new ids alone would miss, bumped whoever makes it (an
    // operator's sqlite3 included). Storing at the end, the common case, costs no write.
    "CREATE TABLE IF NOT EXISTS ranking_changes ("
    " identity INTEGER NOT NULL, generation INTEGER NOT NULL);"
    "CREATE TRIGGER IF NOT EXISTS scores_deleted AFTER DELETE ON scores BEGIN"
    " UPDATE ranking_changes SET generation = generation + 1; END;"
    "CREATE TRIGGER IF NOT EXISTS scores_changed AFTER UPDATE ON scores BEGIN"
    " UPDATE ranking_changes SET generation = generation + 1; END;"
    "CREATE TRIGGER IF NOT EXISTS scores_stored_below AFTER INSERT ON scores"
    " WHEN NEW.id < (SELECT max(id) FROM scores) BEGIN"
    " UPDATE ranking_changes SET generation = generation + 1; END;"
    "CREATE TRIGGER IF NOT EXISTS scores_hidden AFTER INSERT ON hidden_scores BEGIN"
    " UPDATE ranking_changes SET generation = generation + 1; END;"
    "CREATE TRIGGER IF NOT EXISTS scores_shown AFTER DELETE ON hidden_scores BEGIN"
    " UPDATE ranking_changes SET generation = generation + 1; END;"
    "CREATE TRIGGER IF NOT EXISTS hidden_changed AFTER UPDATE ON hidden_scores BEGIN"
    " UPDATE ranking_changes SET generation = generation + 1; END;";

constexpr const char *kListed =
    "SELECT id, points, name FROM scores s"
    " WHERE NOT EXISTS (SELECT 1 FROM hidden_scores h WHERE h.id = s.id)";
// The first page, read through the rank index before the whole table.
constexpr const char *kListedTop =
    "SELECT id, points, name FROM scores s"
    " WHERE NOT EXISTS (SELECT 1 FROM hidden_scores h WHERE h.id = s.id)"
    " ORDER BY points DESC, id LIMIT ?1";

// A column read as text back to its integer; 0 for anything else (an operator's edit).
std::int64_t integer(const std::string &text)
{
    std::int64_t v = 0;
    std::from_chars(text.data(), text.data() + text.size(), v);
    return v;
}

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
    SqliteConnection(sqlite3 *db, bool readOnly, std::int64_t window)
        : db_(db)
        , readOnly_(readOnly)
        , window_("-" + std::to_string(window) + " seconds")
        , repeats_(window > 0)
    {
    }
    ~SqliteConnection() override
    {
        for (Statement *s : {&insert_, &all_, &top_, &latest_, &begin_, &commit_, &rollback_}) {
            sqlite3_finalize(s->stmt);
            s->stmt = nullptr;
        }
        sqlite3_close(db_);
    }

    bool prepare(std::string &error)
    {
        sqlite3_busy_timeout(db_, 5000);
        if (readOnly_) {
            // A file from before scores could be hidden has no such table: then all are listed.
            if (prepareOne(kListed, all_, error))
                return prepareOne(kListedTop, top_, error);
            return prepareOne("SELECT id, points, name FROM scores", all_, error)
                && prepareOne(
                    "SELECT id, points, name FROM scores ORDER BY points DESC, id LIMIT ?1",
                    top_,
                    error);
        }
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
        // The file's identity, once: only a file without one gets a write here.
        if (query("SELECT count(*) FROM ranking_changes", {}) == std::vector<std::string>{"0"}
            && !exec("INSERT INTO ranking_changes SELECT random(), 0"
                     " WHERE NOT EXISTS (SELECT 1 FROM ranking_changes)")) {
            error = sqlite3_errmsg(db_);
            return false;
        }
        sqlite3_wal_hook(db_, &SqliteConnection::walCommitted, this);
        return prepareOne("INSERT INTO scores (points, name) VALUES (?1, ?2)", insert_, error)
            && prepareOne(kListed, all_, error) && prepareOne(kListedTop, top_, error)
            && prepareOne("SELECT id FROM scores WHERE name = ?1 AND points = ?2"
                          " AND stored_at >= datetime('now', ?3) ORDER BY id DESC LIMIT 1",
                latest_,
                error)
            && prepareOne("BEGIN IMMEDIATE", begin_, error) && prepareOne("COMMIT", commit_, error)
            && prepareOne("ROLLBACK", rollback_, error);
    }

    std::optional<std::vector<std::int64_t>> addBatch(const std::vector<NewScore> &scores,
        std::chrono::steady_clock::time_point deadline) override
    {
        if (readOnly_) {
            error_ = "the database is open read-only";
            return std::nullopt;
        }
        // Another process holding the write lock delays the batch only until its deadline.
        sqlite3_busy_timeout(db_, millisecondsUntil(deadline));
        if (!step(begin_))
            return failed();
        std::vector<std::int64_t> ids;
        ids.reserve(scores.size());
        for (const NewScore &score : scores) {
            const std::string text = cp1252::toUtf8(score.name);
            // A repeat (a copy in the same batch included) gets the id stored before.
            if (const std::int64_t earlier = repeats_ ? latest(score.points, text) : 0) {
                if (earlier < 0) {
                    step(rollback_);
                    return failed();
                }
                ids.push_back(earlier);
                continue;
            }
            sqlite3_stmt *s = insert_.stmt;
            sqlite3_bind_int(s, 1, score.points);
            sqlite3_bind_text(s, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            const int rc = sqlite3_step(s);
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
            if (rc != SQLITE_DONE) {
                error_ = sqlite3_errmsg(db_);
                step(rollback_);
                return std::nullopt;
            }
            ids.push_back(sqlite3_last_insert_rowid(db_));
        }
        sqlite3_busy_timeout(db_, millisecondsUntil(deadline));
        if (!step(commit_)) {
            error_ = sqlite3_errmsg(db_);
            step(rollback_);
            return std::nullopt;
        }
        return ids;
    }

    std::string lastError() const override { return error_; }

    // The write lock taken and given back: another process holding it past the deadline, a
    // file opened read-only or gone unwritable say no.
    bool probe(std::chrono::steady_clock::time_point deadline) override
    {
        if (readOnly_) {
            error_ = "the database is open read-only";
            return false;
        }
        sqlite3_busy_timeout(db_, millisecondsUntil(deadline));
        if (!step(begin_)) {
            failed();
            return false;
        }
        step(rollback_);
        return true;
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
        return rowsOf(all_.stmt);
    }

    std::optional<std::vector<StoredScore>> loadTop(std::int64_t count) override
    {
        sqlite3_busy_timeout(db_, 5000);
        sqlite3_bind_int64(top_.stmt, 1, count);
        return rowsOf(top_.stmt);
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
            piece.push_back(row(s));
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

    std::optional<ChangeMark> changeMark(std::int64_t since, bool countSince) override
    {
        sqlite3_busy_timeout(db_, 5000);
        if (!exec("BEGIN"))
            return std::nullopt;
        ChangeMark m;
        bool ok = false;
        const auto state = query("SELECT identity, generation FROM ranking_changes", {});
        const auto max = query("SELECT coalesce(max(id), 0) FROM scores", {});
        if (state.size() == 2 && max.size() == 1) {
            m.identity = static_cast<std::uint64_t>(integer(state[0]));
            m.generation = integer(state[1]);
            m.maxId = integer(max[0]);
            m.maxRow = rowText(m.maxId);
            m.sinceRow = rowText(since);
            ok = true;
            if (countSince) {
                const auto stored = query("SELECT count(*) FROM scores WHERE id > ?1", {since});
                const auto hidden = query("SELECT count(*) FROM hidden_scores h"
                                          " JOIN scores s ON s.id = h.id WHERE h.id > ?1",
                    {since});
                ok = stored.size() == 1 && hidden.size() == 1;
                if (ok) {
                    m.storedSince = integer(stored[0]);
                    m.hiddenSince = integer(hidden[0]);
                }
            }
        }
        exec("COMMIT");
        if (!ok)
            return std::nullopt;
        return m;
    }

    std::optional<std::vector<StoredScore>> loadSince(std::int64_t id) override
    {
        sqlite3_busy_timeout(db_, 5000);
        Statement s;
        const std::string sql = std::string(kListed) + " AND s.id > ?1";
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s.stmt, nullptr) != SQLITE_OK)
            return std::nullopt;
        sqlite3_bind_int64(s.stmt, 1, id);
        return rowsOf(s.stmt);
    }

    std::optional<std::pair<std::int64_t, std::int64_t>> moderationGenerations() const override
    {
        return moderationGenerations_;
    }

    bool readable() { return exec("SELECT count(*) FROM (SELECT 1 FROM scores LIMIT 1)"); }

    std::optional<std::vector<StoredScore>> moderate(
        Moderation action, std::int64_t id, const std::string &name) override
    {
        if (readOnly_)
            return std::nullopt;
        const std::string utf8 = cp1252::toUtf8(name);
        const char *select = nullptr;
        const char *change = nullptr;
        switch (action) {
        case Moderation::Hide:
            select = "SELECT id, points, name FROM scores s WHERE id = ?1"
                     " AND NOT EXISTS (SELECT 1 FROM hidden_scores h WHERE h.id = s.id)";
            change = "INSERT INTO hidden_scores (id) VALUES (?1)";
            break;
        case Moderation::HideName:
            select = "SELECT id, points, name FROM scores s WHERE name = ?2"
                     " AND NOT EXISTS (SELECT 1 FROM hidden_scores h WHERE h.id = s.id)";
            change = "INSERT INTO hidden_scores (id) VALUES (?1)";
            break;
        case Moderation::Unhide:
            select = "SELECT s.id, points, name FROM scores s JOIN hidden_scores h ON h.id = s.id"
                     " WHERE s.id = ?1";
            change = "DELETE FROM hidden_scores WHERE id = ?1";
            break;
        case Moderation::Delete:
            // Listed or not, it goes; only a listed one leaves the ranking.
            select = "SELECT id, points, name FROM scores WHERE id = ?1";
            change = "DELETE FROM scores WHERE id = ?1; DELETE FROM hidden_scores WHERE id = ?1";
            break;
        }
        sqlite3_busy_timeout(db_, 5000);
        moderationGenerations_.reset();
        if (!exec("BEGIN IMMEDIATE"))
            return std::nullopt;
        const auto before = query("SELECT generation FROM ranking_changes", {});
        std::vector<StoredScore> rows;
        bool ok = true;
        {
            Statement s;
            ok = sqlite3_prepare_v2(db_, select, -1, &s.stmt, nullptr) == SQLITE_OK;
            if (ok) {
                sqlite3_bind_int64(s.stmt, 1, id);
                sqlite3_bind_text(
                    s.stmt, 2, utf8.data(), static_cast<int>(utf8.size()), SQLITE_STATIC);
                int rc;
                while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW)
                    rows.push_back(row(s.stmt));
                ok = rc == SQLITE_DONE;
            }
        }
        // Each statement of `change` for each row.
        for (std::string_view rest = change; ok && !rest.empty();) {
            Statement s;
            const char *tail = nullptr;
            ok = sqlite3_prepare_v2(db_, rest.data(), static_cast<int>(rest.size()), &s.stmt, &tail)
                == SQLITE_OK;
            rest = tail ? std::string_view(tail) : std::string_view();
            for (std::size_t i = 0; ok && s.stmt && i < rows.size(); ++i) {
                sqlite3_bind_int64(s.stmt, 1, rows[i].id);
                ok = sqlite3_step(s.stmt) == SQLITE_DONE;
                sqlite3_reset(s.stmt);
            }
            while (!rest.empty() && rest.front() == ' ')
                rest.remove_prefix(1);
        }
        const auto after =
            ok ? query("SELECT generation FROM ranking_changes", {}) : std::vector<std::string>{};
        if (!ok || !exec("COMMIT")) {
            exec("ROLLBACK");
            return std::nullopt;
        }
        if (before.size() == 1 && after.size() == 1)
            moderationGenerations_ = {integer(before[0]), integer(after[0])};
        return rows;
    }

private:
    static StoredScore row(sqlite3_stmt *s)
    {
        const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(s, 2));
        const std::string_view utf8(
            bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
        return {sqlite3_column_int64(s, 0), sqlite3_column_int(s, 1), cp1252::fromUtf8Lossy(utf8)};
    }

    // Every row of a prepared read, which is then ready for the next; nothing when it failed.
    static std::optional<std::vector<StoredScore>> rowsOf(sqlite3_stmt *s)
    {
        std::vector<StoredScore> out;
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            out.push_back(row(s));
        sqlite3_reset(s);
        if (rc != SQLITE_DONE)
            return std::nullopt;
        return out;
    }

    static int walCommitted(void *self, sqlite3 *, const char *, int frames)
    {
        static_cast<SqliteConnection *>(self)->walFrames_ = frames;
        return SQLITE_OK;
    }

    std::optional<std::vector<std::int64_t>> failed()
    {
        error_ = sqlite3_errmsg(db_);
        return std::nullopt;
    }

    // The id of the latest score of that points and name within the window; 0 when there is
    // none, -1 when the read failed.
    std::int64_t latest(std::int32_t points, const std::string &utf8Name)
    {
        sqlite3_stmt *s = latest_.stmt;
        sqlite3_bind_text(s, 1, utf8Name.data(), static_cast<int>(utf8Name.size()), SQLITE_STATIC);
        sqlite3_bind_int(s, 2, points);
        sqlite3_bind_text(s, 3, window_.data(), static_cast<int>(window_.size()), SQLITE_STATIC);
        const int rc = sqlite3_step(s);
        const std::int64_t id = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0)
            : rc == SQLITE_DONE                  ? 0
                                                 : -1;
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        return id;
    }

    // The first row of a read, its columns as text; empty when there is none or it failed.
    std::vector<std::string> query(const char *sql, std::initializer_list<std::int64_t> binds)
    {
        Statement s;
        std::vector<std::string> out;
        if (sqlite3_prepare_v2(db_, sql, -1, &s.stmt, nullptr) != SQLITE_OK)
            return out;
        int i = 0;
        for (const std::int64_t b : binds)
            sqlite3_bind_int64(s.stmt, ++i, b);
        if (sqlite3_step(s.stmt) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(s.stmt); ++c) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s.stmt, c));
                out.emplace_back(
                    text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(s.stmt, c)));
            }
        }
        return out;
    }

    // Points, time stored and name of the row `id`, listed or not; empty when there is none.
    std::string rowText(std::int64_t id)
    {
        const auto row = query("SELECT points, stored_at, name FROM scores WHERE id = ?1", {id});
        return row.size() == 3 ? row[0] + '\t' + row[1] + '\t' + row[2] : std::string();
    }

    // A statement of the writer's, prepared once: a batch parses no SQL.
    bool step(Statement &s)
    {
        const int rc = sqlite3_step(s.stmt);
        sqlite3_reset(s.stmt);
        return rc == SQLITE_DONE;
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
    const bool readOnly_;
    const std::string window_; // the repeat window as SQLite's date modifier
    const bool repeats_;
    std::string error_;
    Statement insert_, all_, top_, latest_, begin_, commit_, rollback_;
    int walFrames_ = 0; // frames in the WAL after the last commit
    std::optional<std::pair<std::int64_t, std::int64_t>> moderationGenerations_;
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
        auto conn = open(path_,
            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
            false,
            repeatWindowSeconds(),
            error);
        if (conn) {
            if (readOnly_.exchange(false))
                std::fputs("talo-zezez-server: the database is writable again\n", stderr);
            return conn;
        }
        // A full disk (or a read-only one) still holds the scores: serve the lists from them
        // and refuse submissions until a write works again. Read-only first, so that a WAL left
        // by a crash is read too; immutable when not even the shared-memory file can be made.
        if (!std::filesystem::exists(path_))
            return nullptr;
        const std::string uri = fileUri(path_);
        std::string ignored;
        for (const char *mode : {"?mode=ro", "?immutable=1"}) {
            conn = open(uri + mode,
                SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                true,
                0,
                ignored);
            if (conn && conn->readable())
                break;
            conn.reset();
        }
        if (conn && !readOnly_.exchange(true))
            std::fprintf(stderr,
                "talo-zezez-server: cannot write the database (%s): serving the lists read-only, "
                "submissions are refused until it can be written again\n",
                error.c_str());
        return conn;
    }

    const char *kind() const override { return "SQLite"; }
    bool readOnly() const override { return readOnly_; }
    std::string file() const override { return std::filesystem::absolute(path_).string(); }
    std::string snapshotFile() const override
    {
        if (path_.empty() || path_ == ":memory:" || path_.starts_with("file:"))
            return {};
        return file() + ".ranking";
    }

private:
    static std::unique_ptr<SqliteConnection> open(
        const std::string &name, int flags, bool readOnly, std::int64_t window, std::string &error)
    {
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(name.c_str(), &db, flags, nullptr) != SQLITE_OK) {
            error = db ? sqlite3_errmsg(db) : "out of memory";
            sqlite3_close(db);
            return nullptr;
        }
        auto conn = std::make_unique<SqliteConnection>(db, readOnly, window);
        if (!conn->prepare(error))
            return nullptr;
        return conn;
    }

    // "file:" and the absolute path, with the bytes a URI gives a meaning escaped.
    static std::string fileUri(const std::string &path)
    {
        std::string out = "file:";
        for (char c : std::filesystem::absolute(path).string()) {
            if (c == '%' || c == '?' || c == '#') {
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
                out += hex;
            } else {
                out += c;
            }
        }
        return out;
    }

    std::string path_;
    std::atomic<bool> readOnly_{false};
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

bool backupSqlite(const std::string &source, const std::string &target, std::string &error)
{
    const std::string part = target + ".part";
    std::error_code ec;
    std::filesystem::remove(part, ec);
    sqlite3 *from = nullptr;
    sqlite3 *to = nullptr;
    int rc = sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK)
        rc =
            sqlite3_open_v2(part.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::string why;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(from, 10000);
        sqlite3_backup *b = sqlite3_backup_init(to, "main", from, "main");
        if (b) {
            rc = sqlite3_backup_step(b, -1);
            sqlite3_backup_finish(b);
            rc = rc == SQLITE_DONE ? SQLITE_OK : rc;
        } else {
            rc = SQLITE_ERROR;
        }
        if (rc != SQLITE_OK)
            why = sqlite3_errmsg(to);
    } else {
        why = sqlite3_errstr(rc);
    }
    sqlite3_close(from);
    sqlite3_close(to);
    if (rc == SQLITE_OK) {
        std::filesystem::rename(part, target, ec);
        if (ec)
            why = ec.message();
    }
    if (!why.empty()) {
        std::filesystem::remove(part, ec);
        error = why;
        return false;
    }
    return true;
}

} // namespace talo::server
