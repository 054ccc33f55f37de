#include "server/board/scoreboard.h"

#include "protocol/protocol.h"
#include "server/board/ranking_snapshot.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>

namespace talo::server
{

namespace
{

constexpr std::int64_t kTop = PreparedLists::kTop;

void appendEntry(std::string &body, const StoredScore &s)
{
    protocol::appendListLine(body, s.points, s.name);
}

} // namespace

Scoreboard::Scoreboard(std::unique_ptr<ScoreDatabase> db, BoardSettings settings)
    : db_(std::move(db))
    , settings_(settings)
    , prepared_(settings_.listMax)
    , load_(*db_, settings_.loadWait, *this)
    , writer_(*db_, settings_, *this)
{
    db_->setRepeatWindow(settings_.repeatWindow);
    refreshPrepared();
}

Scoreboard::~Scoreboard()
{
    stop();
}

bool Scoreboard::start(std::string &error)
{
    auto conn = db_->connect(error);
    if (!conn)
        return false;
    // From here on the scores of other instances arrive through the watch; what is read below
    // covers everything stored before.
    db_->watch(this);
    watching_ = true;
    // Before the first page: whatever changes after it is in what is read below.
    startMark_ = conn->changeMark(0, false);
    if (startMark_) {
        WriterLock lock(rankingMutex_);
        generation_ = startMark_->generation;
    }
    // The first page comes from the database's index at once, whatever the size: the server
    // answers the lists the game asks for and takes submissions while the rest loads behind.
    const std::int64_t firstPage = std::max(settings_.listMax, kTop);
    auto top = conn->loadTop(firstPage);
    if (!top) {
        db_->unwatch();
        watching_ = false;
        error = "cannot read the stored scores";
        return false;
    }
    const bool complete = static_cast<std::int64_t>(top->size()) < firstPage;
    {
        WriterLock lock(rankingMutex_);
        ranking_.absorb(std::move(*top));
        loading_ = !complete;
        known_ = complete ? std::numeric_limits<std::int64_t>::max() : firstPage;
    }
    refreshPrepared();
    if (!complete)
        load_.start();
    writer_.start(std::move(conn));
    return true;
}

bool Scoreboard::stop(std::chrono::steady_clock::time_point deadline)
{
    const bool loadEnded = load_.stop(deadline);
    const bool writerEnded = writer_.stop(deadline);
    // Only once every submission has its answer and the time allows.
    if (loadEnded && writerEnded && !snapshotWritten_
        && std::chrono::steady_clock::now() < deadline) {
        snapshotWritten_ = true;
        writeSnapshot();
    }
    bool listenerEnded = true;
    if (watching_) {
        listenerEnded = db_->stopWatching(deadline);
        watching_ = !listenerEnded;
    }
    return loadEnded && writerEnded && listenerEnded;
}

// A snapshot read from the database becomes the ranking. It may predate what was merged or
// taken down since it was read: what was taken down during a load leaves it, and everything
// listed now joins it (a score in both is kept once, by its id).
void Scoreboard::takeOver(Ranking &snapshot)
{
    for (const auto &s : removedWhileLoading_)
        snapshot.erase(s.id, s.points);
    removedWhileLoading_.clear();
    ranking_.forRange(1, ranking_.size(), [&](const StoredScore &s) {
        snapshot.insert(s);
    });
    std::swap(ranking_, snapshot);
    known_ = std::numeric_limits<std::int64_t>::max();
    loading_ = false;
}

bool Scoreboard::takeLoaded(Ranking loaded)
{
    {
        WriterLock lock(rankingMutex_);
        if (!loading_)
            return false; // a reload of everything came first
        takeOver(loaded);
    }
    loaded = Ranking(); // the first page, before the memory goes back
    // The pieces and the passes over them leave freed memory behind: give it back.
    malloc_trim(0);
    refreshPrepared();
    return true;
}

namespace
{

void logSnapshot(const std::string &path, const std::string &what)
{
    std::fprintf(
        stderr, "talo-zezez-server: ranking snapshot %s: %s\n", path.c_str(), what.c_str());
}

} // namespace

bool Scoreboard::readSnapshot(ScoreConnection &conn, Ranking &loaded)
{
    const std::string path = db_->snapshotFile();
    std::error_code ec;
    if (path.empty() || !startMark_ || !std::filesystem::exists(path, ec))
        return false;
    const auto ignored = [&](const std::string &why) {
        logSnapshot(path, "ignored, " + why + "; reading every score");
        return false;
    };
    SnapshotReader file;
    std::string error;
    if (!file.open(path, error))
        return ignored(error);
    const SnapshotHeader &h = file.header();
    // Checked against the database, never trusted alone.
    const auto mark = conn.changeMark(h.maxId, false);
    if (!mark)
        return ignored("the database cannot be asked for its state");
    if (mark->identity != h.identity)
        return ignored("written for another database");
    if (mark->generation != h.generation || mark->generation != startMark_->generation)
        return ignored("scores were hidden, shown, deleted or changed since");
    if (mark->maxId < h.maxId || mark->sinceRow != h.maxRow)
        return ignored("the database is not the one it was written from (restored from a backup?)");
    if (!file.read(loaded, error))
        return ignored(error);
    auto since = conn.loadSince(h.maxId);
    if (!since) {
        loaded = Ranking();
        return ignored("the scores stored since cannot be read");
    }
    const std::size_t added = since->size();
    loaded.absorb(std::move(*since));
    fromSnapshot_ = true;
    logSnapshot(path,
        "read, " + std::to_string(h.count) + " scores, and " + std::to_string(added)
            + " stored since from the database");
    return true;
}

void Scoreboard::writeSnapshot()
{
    const std::string path = db_->snapshotFile();
    if (path.empty() || !startMark_ || loading_)
        return;
    std::optional<std::int64_t> generation;
    {
        ReaderLock lock(rankingMutex_);
        generation = generation_;
    }
    const auto notWritten = [&](const std::string &why) {
        logSnapshot(path, "not written, " + why);
    };
    if (!generation)
        return notWritten("scores were changed outside this server while it ran");
    std::string error;
    auto conn = db_->connect(error);
    const auto mark = conn ? conn->changeMark(startMark_->maxId, true) : std::nullopt;
    if (!mark)
        return notWritten("the database cannot be asked for its state");
    if (mark->identity != startMark_->identity || mark->generation != *generation)
        return notWritten("scores were changed outside this server while it ran");
    SnapshotHeader h{mark->identity, mark->generation, mark->maxId, mark->maxRow, 0};
    ReaderLock lock(rankingMutex_);
    // Every row stored since the start is listed here or hidden: nobody else stored any.
    if (mark->storedSince != ranking_.countIdsAbove(startMark_->maxId) + mark->hiddenSince)
        return notWritten("the database holds scores this server did not list");
    h.count = ranking_.size();
    if (!writeRankingSnapshot(path, h, ranking_, error))
        return notWritten(error);
}

void Scoreboard::whenLoaded(std::function<void(bool loaded)> work)
{
    if (!load_.wait(work))
        work(!loading_);
}

bool Scoreboard::canAnswer(std::int64_t first, std::int64_t count) const
{
    if (!loading_)
        return true;
    ReaderLock lock(rankingMutex_);
    return !loading_ || first < 1 || count <= 0 || (first <= known_ && count <= known_ - first + 1);
}

bool Scoreboard::loaded() const
{
    return !loading_;
}

void Scoreboard::add(std::int32_t points, std::string name, Done done)
{
    writer_.add(points, std::move(name), std::move(done));
}

Scoreboard::Health Scoreboard::health() const
{
    if (!writerAlive())
        return {503, "writer stuck or stopped\n"};
    if (!writable())
        return {503, "database read-only: submissions refused\n"};
    return {};
}

void Scoreboard::listStored(std::vector<StoredScore> scores)
{
    merge(std::move(scores));
}

void Scoreboard::merge(std::vector<StoredScore> scores)
{
    bool topChanged = false;
    {
        WriterLock lock(rankingMutex_);
        for (auto &s : scores) {
            const std::int64_t rank = ranking_.insert(std::move(s));
            if (rank > 0 && rank <= std::max(settings_.listMax, kTop))
                topChanged = true;
        }
    }
    if (topChanged)
        refreshPrepared();
}

void Scoreboard::stored(std::vector<StoredScore> scores)
{
    writer_.counters().fromElsewhere(scores.size());
    merge(std::move(scores));
}

void Scoreboard::reload(std::vector<StoredScore> all)
{
    Ranking fresh;
    fresh.assign(std::move(all));
    bool wasLoading = false;
    {
        WriterLock lock(rankingMutex_);
        wasLoading = loading_;
        takeOver(fresh);
    }
    refreshPrepared();
    if (wasLoading)
        load_.answerWaiting(true);
}

std::optional<std::vector<StoredScore>> Scoreboard::moderate(
    Moderation action, std::int64_t id, const std::string &name, std::string &error)
{
    // Not the writer's connection: a hung batch must not hold the operator.
    auto conn = db_->connect(error);
    if (!conn)
        return std::nullopt;
    auto changed = conn->moderate(action, id, name);
    if (!changed) {
        error = db_->readOnly() ? "the database is read-only" : "the database refused it";
        return std::nullopt;
    }
    {
        // The change counter moved by this action alone, or the ranking may miss another's.
        const auto moved = conn->moderationGenerations();
        WriterLock lock(rankingMutex_);
        if (moved && generation_ && moved->first == *generation_)
            generation_ = moved->second;
        else
            generation_.reset();
    }
    if (action == Moderation::Unhide)
        merge(*changed);
    else
        removed(*changed);
    refreshPrepared();
    return changed;
}

void Scoreboard::removed(std::vector<StoredScore> scores)
{
    {
        WriterLock lock(rankingMutex_);
        for (const auto &s : scores) {
            const bool listed = ranking_.erase(s.id, s.points);
            if (!loading_)
                continue;
            removedWhileLoading_.push_back(s);
            // The first page is one short now: the score that moved up is not read yet.
            if (listed && known_ > 0)
                --known_;
        }
    }
    refreshPrepared();
}

void Scoreboard::refreshPrepared()
{
    // Built from one consistent view, swapped in as a whole.
    PreparedLists::Refresh refresh(prepared_);
    {
        ReaderLock lock(rankingMutex_);
        ranking_.forRange(1, kTop, [&](const StoredScore &s) {
            appendEntry(refresh.top10(), s);
        });
        ranking_.forRange(1, settings_.listMax, [&](const StoredScore &s) {
            appendEntry(refresh.firstPage(), s);
        });
    }
    refresh.publish();
}

std::int64_t Scoreboard::count() const
{
    ReaderLock lock(rankingMutex_);
    return ranking_.size();
}

std::vector<ScoreEntry> Scoreboard::range(std::int64_t first, std::int64_t count) const
{
    std::vector<ScoreEntry> out;
    ReaderLock lock(rankingMutex_);
    ranking_.forRange(first, count, [&](const StoredScore &s) {
        out.push_back({s.points, s.name});
    });
    return out;
}

std::vector<StoredScore> Scoreboard::rows(std::int64_t first, std::int64_t count) const
{
    std::vector<StoredScore> out;
    ReaderLock lock(rankingMutex_);
    ranking_.forRange(first, count, [&](const StoredScore &s) {
        out.push_back(s);
    });
    return out;
}

std::string Scoreboard::listBody(std::int64_t first, std::int64_t count) const
{
    std::string body;
    ReaderLock lock(rankingMutex_);
    ranking_.forRange(first, count, [&](const StoredScore &s) {
        appendEntry(body, s);
    });
    return body;
}

} // namespace talo::server
