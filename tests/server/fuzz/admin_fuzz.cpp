// libFuzzer entry: any bytes as the lines an operator sends to the admin socket, one command a
// line, against a running score board over a small in-memory database. Every answer is one
// "OK" or "ERROR" line (a listing adds rows), and after each command the ranking lists exactly
// the scores the database still shows.
#include "server/board/scoreboard.h"
#include "server/ops/admin_server.h"
#include "server/site/router.h"
#include "support/fuzz_require.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{

using namespace talo::server;

// A hidden row stays in the table, so that it can be shown again, but shown() leaves it out.
struct Row {
    std::int32_t points;
    std::string name;
    bool hidden = false;
};

// The scores table as the SQLite database keeps it, moderation included.
class MemoryDatabase final : public ScoreDatabase
{
public:
    MemoryDatabase()
    {
        // Ids 3 and 4 share points and name, so their order rests on the id and hiding by name
        // takes both. The literals are split because "be" after \xDC would be read as more hex
        // digits.
        rows_ = {{1, {90, "Troll"}},
            {2, {70, "Eva"}},
            {3,
                {60,
                    "\xDC"
                    "bel"}},
            {4,
                {60,
                    "\xDC"
                    "bel"}},
            {5, {-3, "Anna Lena"}},
            {6, {0, ""}}};
    }
    std::unique_ptr<ScoreConnection> connect(std::string &) override
    {
        return std::make_unique<Connection>(*this);
    }
    const char *kind() const override { return "memory"; }

    // Returns the visible rows in the order the ranking must have: more points first, then the
    // lower id. The starting rows come out as ids 1, 2, 3, 4, 6, 5, since 0 points beat -3.
    std::vector<StoredScore> shown()
    {
        std::lock_guard lock(mutex_);
        std::vector<StoredScore> out;
        for (const auto &[id, r] : rows_) {
            if (!r.hidden)
                out.push_back({id, r.points, r.name});
        }
        std::sort(out.begin(), out.end(), [](const StoredScore &a, const StoredScore &b) {
            return a.points != b.points ? a.points > b.points : a.id < b.id;
        });
        return out;
    }

private:
    class Connection final : public ScoreConnection
    {
    public:
        explicit Connection(MemoryDatabase &db)
            : db_(db)
        {
        }
        std::optional<std::vector<std::int64_t>> addBatch(
            const std::vector<NewScore> &, std::chrono::steady_clock::time_point) override
        {
            // Every batch fails, so the table never gains a row; only moderate() changes it.
            return std::nullopt;
        }
        std::optional<std::vector<StoredScore>> loadAll() override { return db_.shown(); }
        // Applies the action to each matching row and returns the rows it changed. Nothing to
        // change gives an empty list, not nullopt. The lock is held for the whole scan, so
        // shown(), which takes the same mutex, must not be called from here.
        std::optional<std::vector<StoredScore>> moderate(
            Moderation action, std::int64_t id, const std::string &name) override
        {
            std::lock_guard lock(db_.mutex_);
            std::vector<StoredScore> changed;
            for (auto it = db_.rows_.begin(); it != db_.rows_.end();) {
                auto &[rowId, r] = *it;
                const bool match = action == Moderation::HideName ? r.name == name : rowId == id;
                // Delete takes a row hidden or not; the other actions need a row not yet in the
                // wanted state. Unhide on a hidden row compares true == true and acts, HideName on
                // it compares true == false and does not.
                const bool acts = match
                    && (action == Moderation::Delete || r.hidden == (action == Moderation::Unhide));
                // Copied before the erase below, which ends the life of the row that r refers to.
                if (acts)
                    changed.push_back({rowId, r.points, r.name});
                if (acts && action == Moderation::Delete) {
                    it = db_.rows_.erase(it);
                    continue;
                }
                if (acts)
                    r.hidden = action != Moderation::Unhide;
                ++it;
            }
            return changed;
        }

    private:
        MemoryDatabase &db_;
    };

    std::mutex mutex_;
    std::map<std::int64_t, Row> rows_;
};

std::string refusedNamesFile()
{
    // Made once per process and reused for every input. The file has its Ü in UTF-8, two bytes,
    // while the table's names hold it as the single byte DC.
    static const std::string path = [] {
        char dir[] = "/tmp/talo-admin-fuzz-XXXXXX";
        require(mkdtemp(dir) != nullptr, "no temporary folder");
        const std::string file = std::string(dir) + "/refused.txt";
        std::ofstream(file) << "# names no one may use\nTroll*\n\xC3\x9C?el\n";
        return file;
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    auto owned = std::make_unique<MemoryDatabase>();
    // Taken before the move: the board then owns the database, but the object stays where it is,
    // so db is valid as long as scores is.
    MemoryDatabase &db = *owned;
    Scoreboard scores(std::move(owned), BoardSettings{});
    std::string error;
    require(scores.start(error), "the board did not start");
    while (!scores.loaded()) // a few scores: the loader is done at once
        std::this_thread::yield();
    Router site(scores, SiteSettings{});
    AdminServer admin(scores, site, "", refusedNamesFile());

    std::size_t start = 0;
    // At most 16 commands an input. The <= lets an empty line through at the end: "a\n" runs "a"
    // and then "", and empty input still runs one empty command.
    for (int n = 0; n < 16 && start <= bytes.size(); ++n) {
        const auto end = std::min(bytes.find('\n', start), bytes.size());
        const std::string line(bytes.substr(start, end - start));
        start = end + 1;

        // Each command logs a line to stderr; the sanitizers' reports do not go through it.
        FILE *const log = stderr;
        // Opened once and kept, as a new handle for each command would soon use up the file
        // descriptors of a long run.
        static FILE *const quiet = std::fopen("/dev/null", "w");
        stderr = quiet;
        const std::string answer = admin.execute(line, 0);
        stderr = log;

        const bool listing = answer.starts_with("OK rank id points name");
        require(answer.starts_with("OK") || answer.starts_with("ERROR"), "neither OK nor ERROR");
        for (const char c : answer) {
            // Unsigned, because where char is signed a name byte such as DC would be negative and
            // fail the check.
            const auto b = static_cast<unsigned char>(c);
            require(b >= 0x20 || (c == '\n' && listing), "a control byte in an answer");
        }

        const std::vector<StoredScore> shown = db.shown();
        require(scores.count() == static_cast<std::int64_t>(shown.size()),
            "the ranking and the database disagree on the count");
        // The table never holds more than its six starting rows, so 100 takes in the whole ranking
        // and a surplus entry would show in the size.
        const auto listed = scores.rows(1, 100);
        require(listed.size() == shown.size(), "the ranking lists another number of scores");
        for (std::size_t i = 0; i < shown.size(); ++i)
            require(listed[i].id == shown[i].id, "the ranking lists another score");
    }
    scores.stop();
    return 0;
}
