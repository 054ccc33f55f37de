// The scores in PostgreSQL: batches in one transaction, and a listener that hears what the
// other instances on the same database store, hide and delete.

#include "server/db/pg_db.h"

#include "core/cp1252.h"
#include "server/thread_safety.h"

#include <pqxx/pqxx>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>
#include <unordered_set>

namespace talo::server
{

namespace
{

constexpr const char *kChannel = "talo_scores";
// The same scores with what the others need to list them, so that they read nothing: "1 "
// then "id,points,bytes:name" for each score, the name's UTF-8 bytes counted. A batch is cut
// into several notifications to stay under the payload limit; a score with a longer name than
// kMaxScoredName is only in the ids on kChannel, which an instance of before this one reads
// alone, and which tell every instance what to read when a payload did not arrive whole.
constexpr const char *kScoredChannel = "talo_scored";
constexpr int kScoredChunk = 6000;
constexpr int kMaxScoredName = 1000;
// How long the listener lets notifications gather after the first: what another instance's
// score may take longer to be listed here. Each pass costs about as much as the scores it
// takes at a thousand a second: 50 ms halves what 25 ms cost.
constexpr auto kGather = std::chrono::milliseconds(50);
// "h id:points,..." (hidden), "d id:points,..." (deleted), "u id,..." (shown again).
constexpr const char *kModerationChannel = "talo_moderation";
// A notification's payload must stay under 8000 bytes.
constexpr std::size_t kMaxPayload = 7000;

// Several instances may start at once; the lock keeps their schema set-up from colliding.
constexpr const char *kSchema =
    "SELECT pg_advisory_xact_lock(7261001);"
    "CREATE TABLE IF NOT EXISTS scores ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " points integer NOT NULL,"
    " name text NOT NULL,"
    " stored_at timestamptz NOT NULL DEFAULT now());"
    "CREATE INDEX IF NOT EXISTS scores_rank ON scores (points DESC, id);"
    // Finds the latest score of a name and points: a repeat is not stored twice.
    "CREATE INDEX IF NOT EXISTS scores_repeat ON scores (name, points, id);"
    "CREATE TABLE IF NOT EXISTS hidden_scores ("
    " id bigint PRIMARY KEY,"
    " hidden_at timestamptz NOT NULL DEFAULT now());";

// The notifications on kScoredChannel, from the rows of `stored`: each cut where the running
// total of the entries' bytes passes a multiple of kScoredChunk, so each stays under 7,100 bytes.
constexpr const char *kScoredCte =
    " scored AS (SELECT pg_notify('talo_scored', '1 ' || string_agg(entry, '' ORDER BY id))"
    " FROM (SELECT id, entry, sum(octet_length(entry)) OVER (ORDER BY id) / 6000 AS chunk"
    " FROM (SELECT id, id || ',' || points || ',' || octet_length(name) || ':' || name AS entry"
    " FROM stored WHERE octet_length(name) <= 1000) e) c GROUP BY chunk),";
static_assert(kScoredChunk == 6000 && kMaxScoredName == 1000, "kScoredCte spells them out");

// Reads a kScoredChannel payload; false, taking none of it, when it is not one of this
// version (its scores are then read by their ids).
bool parseScored(std::string_view payload, std::vector<StoredScore> &out)
{
    if (payload.substr(0, 2) != "1 ")
        return false;
    const std::size_t before = out.size();
    const char *p = payload.data() + 2;
    const char *end = payload.data() + payload.size();
    const auto number = [&](auto &v, char stop) {
        const auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc() || r.ptr == end || *r.ptr != stop)
            return false;
        p = r.ptr + 1;
        return true;
    };
    while (p < end) {
        StoredScore s;
        std::size_t length = 0;
        if (!number(s.id, ',') || !number(s.points, ',') || !number(length, ':')
            || length > static_cast<std::size_t>(end - p)) {
            out.resize(before);
            return false;
        }
        s.name = cp1252::fromUtf8Lossy(std::string_view(p, length));
        p += length;
        out.push_back(std::move(s));
    }
    return true;
}

// Every instance takes these locks, one per bucket of the names in a batch and in the buckets'
// order, before it looks for a repeat: two instances given the same score at once store it once.
constexpr int kRepeatLockClass = 7261002;
constexpr int kRepeatBuckets = 1024;

// An array literal of texts: each element quoted, its quotes and backslashes escaped.
std::string textArray(const std::vector<std::string> &texts)
{
    std::string out = "{";
    for (const auto &t : texts) {
        if (out.size() > 1)
            out += ',';
        out += '"';
        for (char c : t) {
            if (c == '"' || c == '\\')
                out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

// Errors that end a statement before its commit: the transaction is rolled back. Any other
// (the server shutting down, out of resources, an internal error) leaves the outcome open.
bool rolledBack(const std::string &sqlstate)
{
    static constexpr const char *kClasses[] = {"22", "23", "25", "40", "42", "55"};
    if (sqlstate == "57014") // a statement timeout or a cancel
        return true;
    return std::any_of(std::begin(kClasses), std::end(kClasses), [&](const char *c) {
        return sqlstate.compare(0, 2, c) == 0;
    });
}

// libpq's messages run over several lines; the log takes one.
std::string firstLine(const char *message)
{
    std::string out(message);
    out.erase(std::find(out.begin(), out.end(), '\n'), out.end());
    return out;
}

StoredScore storedFrom(const pqxx::row &row)
{
    return {row[0].as<std::int64_t>(),
        row[1].as<std::int32_t>(),
        cp1252::fromUtf8Lossy(std::string_view(row[2].c_str(), row[2].size()))};
}

std::vector<StoredScore> storedFrom(const pqxx::result &rows)
{
    std::vector<StoredScore> out;
    out.reserve(rows.size());
    for (const auto &row : rows)
        out.push_back(storedFrom(row));
    return out;
}

void prepareReads(pqxx::connection &conn)
{
    // Scores an operator hid are not listed.
    conn.prepare("all",
        "SELECT id, points, name FROM scores s"
        " WHERE NOT EXISTS (SELECT 1 FROM hidden_scores h WHERE h.id = s.id)");
    conn.prepare("some",
        "SELECT id, points, name FROM scores s WHERE id = ANY($1::bigint[])"
        " AND NOT EXISTS (SELECT 1 FROM hidden_scores h WHERE h.id = s.id)");
    conn.prepare("top",
        "SELECT id, points, name FROM scores s"
        " WHERE NOT EXISTS (SELECT 1 FROM hidden_scores h WHERE h.id = s.id)"
        " ORDER BY points DESC, id LIMIT $1");
}

// The backends of this instance's writer connections: the listener passes over what they
// announce, since the writer lists its own scores. A connection that broke during a commit
// leaves its outcome unknown; then the listener reads everything again.
struct OwnBackends {
    Mutex mutex;
    std::set<int> pids GUARDED_BY(mutex);
    // Closed connections, for as long as their last notifications may still be on the way: an
    // operator's hide, heard back after the unhide that followed it, would hide the score again.
    std::map<int, std::chrono::steady_clock::time_point> closed GUARDED_BY(mutex);
    std::atomic<bool> reread{false};

    static constexpr auto kClosedKept = std::chrono::seconds(10);

    void add(int pid) EXCLUDES(mutex)
    {
        MutexLock lock(mutex);
        pids.insert(pid);
        closed.erase(pid);
    }
    void remove(int pid) EXCLUDES(mutex)
    {
        const auto now = std::chrono::steady_clock::now();
        MutexLock lock(mutex);
        pids.erase(pid);
        for (auto i = closed.begin(); i != closed.end();)
            i = now - i->second > kClosedKept ? closed.erase(i) : std::next(i);
        closed[pid] = now;
    }
    bool contains(int pid) EXCLUDES(mutex)
    {
        MutexLock lock(mutex);
        if (pids.count(pid) != 0)
            return true;
        const auto i = closed.find(pid);
        return i != closed.end() && std::chrono::steady_clock::now() - i->second <= kClosedKept;
    }
};

class PgConnection final : public ScoreConnection
{
public:
    PgConnection(const std::string &conninfo, std::shared_ptr<OwnBackends> own, long long window)
        : conn_(conninfo)
        , own_(std::move(own))
        , window_(window)
    {
        conn_.set_client_encoding("UTF8");
        // One statement stores the batch and tells the other instances the new ids, which they
        // hear when it commits. Sent on its own, it is its own transaction: its answer comes
        // once the commit is durable, one round trip for the whole batch.
        conn_.prepare("add",
            "WITH stored AS (INSERT INTO scores (points, name)"
            " SELECT * FROM unnest($1::integer[], $2::text[]) RETURNING id, points, name),"
                + std::string(kScoredCte)
                + " told AS (SELECT pg_notify('talo_scores', string_agg(id::text, ',')) FROM "
                  "stored)"
                  " SELECT stored.id, stored.points, stored.name FROM stored, told"
                  " WHERE (SELECT count(*) FROM scored) >= 0");
        prepareReads(conn_);
        pid_ = conn_.backendpid();
        own_->add(pid_);
    }
    ~PgConnection() override { own_->remove(pid_); }

    std::optional<std::vector<std::int64_t>> addBatch(const std::vector<NewScore> &scores,
        std::chrono::steady_clock::time_point deadline) override
    {
        outcomeKnown_ = true;
        try {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            std::vector<std::string> names;
            names.reserve(scores.size());
            std::string points = "{";
            for (const NewScore &score : scores) {
                if (points.size() > 1)
                    points += ',';
                points += std::to_string(score.points);
                names.push_back(cp1252::toUtf8(score.name));
            }
            points += '}';

            pqxx::nontransaction tx(conn_);
            limitTime(tx, std::clamp<long long>(left.count(), 1, 60000));
            const pqxx::result rows = window_ > 0
                ? tx.exec(addOnceSql(tx, points, textArray(names), window_))
                : tx.exec_prepared("add", points, textArray(names));
            // Rows of the same points and name are alike: any of their ids will do for each.
            // A repeat has one row, which every copy of it in the batch gets.
            std::map<std::pair<std::int32_t, std::string_view>, std::vector<std::int64_t>> byScore;
            for (const auto &row : rows)
                byScore[{row[1].as<std::int32_t>(),
                            std::string_view(row[2].c_str(), row[2].size())}]
                    .push_back(row[0].as<std::int64_t>());
            std::vector<std::int64_t> ids;
            ids.reserve(scores.size());
            for (std::size_t i = 0; i < scores.size(); ++i) {
                auto &free = byScore[{scores[i].points, names[i]}];
                if (free.empty())
                    return std::nullopt;
                ids.push_back(free.back());
                if (window_ <= 0 || free.size() > 1)
                    free.pop_back();
            }
            return ids;
        } catch (const pqxx::broken_connection &e) {
            // The statement is its own transaction: it may have committed before the break.
            outcomeKnown_ = false;
            error_ = firstLine(e.what());
            own_->reread = true;
            return std::nullopt;
        } catch (const pqxx::sql_error &e) {
            // The commit comes before the statement's last message: a server that ends the
            // session then (a shutdown, a crash) may have stored the batch.
            outcomeKnown_ = rolledBack(e.sqlstate());
            if (!outcomeKnown_)
                own_->reread = true;
            error_ = firstLine(e.what());
            return std::nullopt;
        } catch (const std::exception &e) {
            error_ = firstLine(e.what());
            return std::nullopt;
        }
    }

    bool outcomeKnown() const override { return outcomeKnown_; }
    std::string lastError() const override { return error_; }

    bool probe(std::chrono::steady_clock::time_point deadline) override
    {
        try {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pqxx::nontransaction tx(conn_);
            limitTime(tx, std::clamp<long long>(left.count(), 1, 60000));
            // A transaction id is given only where writes are taken (not on a standby, nor
            // with transactions read-only); the transaction is rolled back.
            tx.exec("BEGIN; SELECT txid_current(); ROLLBACK");
            return true;
        } catch (const std::exception &e) {
            error_ = firstLine(e.what());
            return false;
        }
    }

    std::optional<std::vector<StoredScore>> loadAll() override
    {
        try {
            pqxx::nontransaction tx(conn_);
            return storedFrom(tx.exec_prepared("all"));
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }

    std::optional<std::vector<StoredScore>> loadTop(std::int64_t count) override
    {
        try {
            pqxx::nontransaction tx(conn_);
            return storedFrom(tx.exec_prepared("top", count));
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }

    std::optional<std::vector<StoredScore>> moderate(
        Moderation action, std::int64_t id, const std::string &name) override
    {
        static constexpr const char *kHide =
            "WITH h AS (INSERT INTO hidden_scores (id) SELECT id FROM scores WHERE %s"
            " ON CONFLICT DO NOTHING RETURNING id)"
            " SELECT s.id, s.points, s.name FROM scores s JOIN h ON h.id = s.id";
        try {
            pqxx::work tx(conn_);
            tx.exec("SET LOCAL statement_timeout = 10000");
            pqxx::result rows;
            char tag = 'h';
            switch (action) {
            case Moderation::Hide:
            case Moderation::HideName: {
                const bool byName = action == Moderation::HideName;
                char sql[512];
                std::snprintf(sql, sizeof sql, kHide, byName ? "name = $1" : "id = $1");
                rows = byName ? tx.exec_params(sql, cp1252::toUtf8(name)) : tx.exec_params(sql, id);
                break;
            }
            case Moderation::Unhide:
                tag = 'u';
                rows = tx.exec_params("WITH u AS (DELETE FROM hidden_scores WHERE id = $1"
                                      " RETURNING id)"
                                      " SELECT s.id, s.points, s.name FROM scores s"
                                      " JOIN u ON u.id = s.id",
                    id);
                break;
            case Moderation::Delete:
                tag = 'd';
                rows = tx.exec_params("WITH h AS (DELETE FROM hidden_scores WHERE id = $1)"
                                      " DELETE FROM scores WHERE id = $1"
                                      " RETURNING id, points, name",
                    id);
                break;
            }
            auto changed = storedFrom(rows);
            // The other instances hear of it once it is committed.
            std::string payload;
            const auto send = [&] {
                if (payload.size() > 2)
                    tx.exec_params("SELECT pg_notify($1, $2)", kModerationChannel, payload);
                payload = std::string(1, tag) + ' ';
            };
            send();
            for (const auto &s : changed) {
                if (payload.size() > kMaxPayload)
                    send();
                if (payload.size() > 2)
                    payload += ',';
                payload += std::to_string(s.id);
                if (tag != 'u')
                    payload += ':' + std::to_string(s.points);
            }
            send();
            tx.commit();
            return changed;
        } catch (const std::exception &) {
            return std::nullopt;
        }
    }

    // A cursor in one transaction: every piece from the same snapshot, and only one piece of
    // rows in this process at a time.
    bool loadPieces(std::size_t want, const TakePiece &take) override
    {
        try {
            pqxx::work tx(conn_);
            tx.exec("DECLARE talo_load NO SCROLL CURSOR FOR SELECT id, points, name FROM scores s"
                    " WHERE NOT EXISTS (SELECT 1 FROM hidden_scores h WHERE h.id = s.id)");
            for (;;) {
                auto piece =
                    storedFrom(tx.exec("FETCH " + std::to_string(want) + " FROM talo_load"));
                if (piece.empty())
                    return true;
                want = take(piece);
                if (want == 0)
                    return false;
            }
        } catch (const std::exception &) {
            return false;
        }
    }

private:
    // A statement waits for locks at most until the batch's deadline. The limit stays with the
    // connection in steps of half a second, so that it is sent again only when it would let a
    // statement run past its deadline or would end it more than a second early.
    void limitTime(pqxx::transaction_base &tx, long long leftMs)
    {
        const long long limit = leftMs < 500 ? leftMs : leftMs / 500 * 500;
        if (timeLimitMs_ > 0 && timeLimitMs_ <= leftMs && timeLimitMs_ >= leftMs - 1000)
            return;
        tx.exec("SET statement_timeout = " + std::to_string(limit));
        timeLimitMs_ = limit;
    }

    // One statement list, one round trip, one implicit transaction: the locks of the batch's
    // name buckets, then, with a snapshot taken after them, the repeats looked up and the rest
    // stored and announced. The arrays go in as quoted literals.
    static std::string addOnceSql(pqxx::transaction_base &tx,
        const std::string &points,
        const std::string &names,
        long long window)
    {
        const std::string p = tx.quote(points) + "::integer[]";
        const std::string n = tx.quote(names) + "::text[]";
        const std::string w = std::to_string(window);
        return "SELECT pg_advisory_xact_lock(" + std::to_string(kRepeatLockClass)
            + ", b) FROM (SELECT DISTINCT hashtext(x) & " + std::to_string(kRepeatBuckets - 1)
            + " AS b FROM unnest(" + n
            + ") AS x ORDER BY 1) AS l;"
              "WITH input AS (SELECT DISTINCT points, name FROM unnest("
            + p + ", " + n
            + ") AS t(points, name)),"
              " earlier AS (SELECT i.points, i.name, (SELECT s.id FROM scores s"
              " WHERE s.name = i.name AND s.points = i.points"
              " AND s.stored_at > now() - interval '1 second' * "
            + w
            + " ORDER BY s.id DESC LIMIT 1) AS id FROM input i),"
              " stored AS (INSERT INTO scores (points, name)"
              " SELECT points, name FROM earlier WHERE id IS NULL RETURNING id, points, name),"
            + std::string(kScoredCte)
            + " told AS (SELECT pg_notify('talo_scores', string_agg(id::text, ','))"
              " FROM stored HAVING count(*) > 0)"
              " SELECT stored.id, stored.points, stored.name FROM stored, told"
              " WHERE (SELECT count(*) FROM scored) >= 0"
              " UNION ALL SELECT id, points, name FROM earlier WHERE id IS NOT NULL";
    }

    pqxx::connection conn_;
    std::shared_ptr<OwnBackends> own_;
    const long long window_; // seconds in which a repeat is not stored again; 0: none
    bool outcomeKnown_ = true;
    std::string error_;
    int pid_ = 0;
    long long timeLimitMs_ = 0; // 0: not set yet
};

class ChangeReceiver final : public pqxx::notification_receiver
{
public:
    // What other instances announce on `channel`.
    ChangeReceiver(pqxx::connection_base &c,
        const char *channel,
        std::vector<std::string> &payloads,
        OwnBackends &own)
        : pqxx::notification_receiver(c, channel)
        , payloads_(payloads)
        , own_(own)
    {
    }
    void operator()(const std::string &payload, int backend) override
    {
        if (!own_.contains(backend))
            payloads_.push_back(payload);
    }

private:
    std::vector<std::string> &payloads_;
    OwnBackends &own_;
};

// What other instances announced in one pass of the listener, read as it arrives.
struct Heard {
    std::vector<StoredScore> scores; // arrived whole
    std::vector<std::int64_t> whole; // their ids
    std::vector<std::int64_t> ids; // every id announced on kChannel
    bool empty() const { return scores.empty() && ids.empty(); }
};

// A score notification of another instance: the ids alone, or the scores themselves.
class ScoreReceiver final : public pqxx::notification_receiver
{
public:
    ScoreReceiver(pqxx::connection_base &c, const char *channel, Heard &heard, OwnBackends &own)
        : pqxx::notification_receiver(c, channel)
        , heard_(heard)
        , own_(own)
        , scored_(std::string_view(channel) == kScoredChannel)
    {
    }
    void operator()(const std::string &payload, int backend) override
    {
        if (own_.contains(backend))
            return;
        if (scored_) {
            const std::size_t before = heard_.scores.size();
            if (parseScored(payload, heard_.scores)) {
                for (std::size_t i = before; i < heard_.scores.size(); ++i)
                    heard_.whole.push_back(heard_.scores[i].id);
            }
            return;
        }
        std::string_view rest = payload;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            std::int64_t id = 0;
            const auto r = std::from_chars(item.data(), item.data() + item.size(), id);
            if (r.ec == std::errc() && r.ptr == item.data() + item.size())
                heard_.ids.push_back(id);
        }
    }

private:
    Heard &heard_;
    OwnBackends &own_;
    const bool scored_;
};

// Lists what other instances stored. The scores that came whole are listed as they are; of the
// ids, only those not among them are read (an instance of before, a payload cut or unreadable).
// `early` keeps the ids of scores that came whole until their ids arrive, a pass later.
void listHeard(Heard &heard,
    std::unordered_set<std::int64_t> &early,
    pqxx::connection &conn,
    ScoreWatch &watch,
    std::atomic<std::uint64_t> &read)
{
    std::sort(heard.whole.begin(), heard.whole.end());
    std::string ids = "{";
    for (const std::int64_t id : heard.ids) {
        if (std::binary_search(heard.whole.begin(), heard.whole.end(), id)
            || (!early.empty() && early.erase(id) > 0))
            continue;
        if (ids.size() > 1)
            ids += ',';
        char text[24];
        ids.append(text, std::to_chars(text, text + sizeof text, id).ptr);
    }
    std::sort(heard.ids.begin(), heard.ids.end());
    for (const std::int64_t id : heard.whole) {
        if (!std::binary_search(heard.ids.begin(), heard.ids.end(), id))
            early.insert(id);
    }
    heard.whole.clear();
    heard.ids.clear();
    // Ids whose notification never comes (a sender that failed between the two) stay bounded.
    if (early.size() > 100000)
        early.clear();
    if (!heard.scores.empty()) {
        watch.stored(std::move(heard.scores));
        heard.scores.clear();
    }
    if (ids.size() > 1) {
        ids += '}';
        pqxx::nontransaction tx(conn);
        auto rows = storedFrom(tx.exec_prepared("some", ids));
        read += rows.size();
        watch.stored(std::move(rows));
    }
}

// Applies what an operator did on another instance.
void applyModeration(const std::string &payload, pqxx::connection &conn, ScoreWatch &watch)
{
    if (payload.size() < 2)
        return;
    std::vector<StoredScore> removed;
    std::string ids = "{";
    std::string_view rest = std::string_view(payload).substr(2);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto colon = item.find(':');
        try {
            const auto id = std::stoll(std::string(item.substr(0, colon)));
            if (payload[0] == 'u') {
                if (ids.size() > 1)
                    ids += ',';
                ids += std::to_string(id);
            } else if (colon != std::string_view::npos) {
                removed.push_back({id,
                    static_cast<std::int32_t>(std::stol(std::string(item.substr(colon + 1)))),
                    {}});
            }
        } catch (const std::exception &) {
        }
    }
    ids += '}';
    if (!removed.empty())
        watch.removed(std::move(removed));
    if (ids.size() > 2) {
        pqxx::nontransaction tx(conn);
        watch.stored(storedFrom(tx.exec_prepared("some", ids)));
    }
}

class PgDatabase final : public ScoreDatabase
{
public:
    explicit PgDatabase(std::string conninfo)
        : conninfo_(std::move(conninfo))
    {
    }
    ~PgDatabase() override { unwatch(); }

    std::unique_ptr<ScoreConnection> connect(std::string &error) override
    {
        try {
            return std::make_unique<PgConnection>(conninfo_, own_, repeatWindowSeconds());
        } catch (const std::exception &e) {
            error = e.what();
            return nullptr;
        }
    }

    // Returns once the listener hears (or after a few seconds): what the caller reads from then
    // on, and every notification after, cover everything stored.
    void watch(ScoreWatch *watch) override EXCLUDES(readyMutex_)
    {
        unwatch();
        stop_ = false;
        {
            MutexLock lock(readyMutex_);
            callerWaits_ = true;
            listening_ = false;
        }
        {
            MutexLock lock(readyMutex_);
            listenerEnded_ = false;
        }
        listener_ = std::thread([this, watch] {
            listen(*watch);
            MutexLock lock(readyMutex_);
            listenerEnded_ = true;
            ready_.notifyAll();
        });
        MutexLock lock(readyMutex_);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!listening_ && ready_.waitUntil(readyMutex_, until))
            continue;
        callerWaits_ = false;
    }

    void unwatch() override
    {
        stop_ = true;
        if (listener_.joinable())
            listener_.join();
    }

    bool stopWatching(std::chrono::steady_clock::time_point deadline) override EXCLUDES(readyMutex_)
    {
        stop_ = true;
        if (!listener_.joinable())
            return true;
        {
            MutexLock lock(readyMutex_);
            while (!listenerEnded_ && ready_.waitUntil(readyMutex_, deadline))
                continue;
            if (!listenerEnded_)
                return false;
        }
        listener_.join();
        return true;
    }

    const char *kind() const override { return "PostgreSQL"; }
    std::optional<bool> listening() const override { return up_.load(); }
    std::uint64_t listenerReconnects() const override { return reconnects_; }
    std::uint64_t foreignScoresRead() const override { return foreignRead_; }

private:
    // Scores stored by any instance arrive as notifications that carry their ids; the rows are
    // read on this connection, never on the network threads.
    void listen(ScoreWatch &watch) EXCLUDES(readyMutex_)
    {
        bool lost = false;
        while (!stop_) {
            try {
                pqxx::connection conn(conninfo_);
                conn.set_client_encoding("UTF8");
                prepareReads(conn);
                Heard heard;
                std::unordered_set<std::int64_t> early;
                std::vector<std::string> moderation;
                ScoreReceiver receiver(conn, kChannel, heard, *own_);
                ScoreReceiver scoredReceiver(conn, kScoredChannel, heard, *own_);
                ChangeReceiver moderationReceiver(conn, kModerationChannel, moderation, *own_);
                conn.get_notifs(); // makes sure the LISTEN has gone out
                bool callerReadsNext = false;
                {
                    MutexLock lock(readyMutex_);
                    callerReadsNext = callerWaits_ && !listening_;
                    listening_ = true;
                }
                ready_.notifyAll();
                // What was stored while nobody listened; at the start, the caller of watch()
                // reads everything itself.
                if (!callerReadsNext)
                    own_->reread = true;
                if (lost) {
                    ++reconnects_;
                    std::fputs("talo-zezez-server: the PostgreSQL listener is connected again; "
                               "reading every score\n",
                        stderr);
                    lost = false;
                }
                up_ = true;
                bool busy = false;
                while (!stop_) {
                    if (own_->reread.exchange(false)) {
                        pqxx::nontransaction tx(conn);
                        watch.reload(storedFrom(tx.exec_prepared("all")));
                    }
                    // What arrives in the next few milliseconds joins the first: one wake-up
                    // for many scores while the others store many, the thread's switches
                    // being most of what a foreign score costs. While they keep coming, the
                    // thread only sleeps between passes, without waiting for the first.
                    if (busy || (conn.await_notification(0, 200000) > 0 && !stop_)) {
                        std::this_thread::sleep_for(kGather);
                        conn.get_notifs();
                    }
                    for (const auto &m : moderation)
                        applyModeration(m, conn, watch);
                    busy = !heard.empty() || !moderation.empty();
                    moderation.clear();
                    if (!heard.empty())
                        listHeard(heard, early, conn, watch, foreignRead_);
                }
            } catch (const std::exception &e) {
                if (up_.exchange(false) || !lost) {
                    if (!stop_)
                        std::fprintf(stderr,
                            "talo-zezez-server: the PostgreSQL listener cannot read (%s): "
                            "other instances' scores arrive once it is back\n",
                            firstLine(e.what()).c_str());
                    lost = true;
                }
            }
            up_ = false;
            for (int i = 0; i < 10 && !stop_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::string conninfo_;
    std::shared_ptr<OwnBackends> own_ = std::make_shared<OwnBackends>();
    std::atomic<bool> stop_{false};
    Mutex readyMutex_;
    CondVar ready_;
    bool callerWaits_ GUARDED_BY(readyMutex_) = false; // watch() has not returned yet
    bool listening_ GUARDED_BY(readyMutex_) = false;
    bool listenerEnded_ GUARDED_BY(readyMutex_) = true;
    std::atomic<bool> up_{false}; // connected and listening now
    std::atomic<std::uint64_t> reconnects_{0};
    std::atomic<std::uint64_t> foreignRead_{0};
    std::thread listener_;
};

} // namespace

std::unique_ptr<ScoreDatabase> openPostgres(const std::string &conninfo, std::string &error)
{
    try {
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

} // namespace talo::server
