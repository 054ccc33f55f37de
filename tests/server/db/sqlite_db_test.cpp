// The SQLite store under a steady stream of commits: the writer's own checkpoints start the
// WAL over, so commits overwrite it in place instead of growing it, and nothing is lost.

#include "server/test_support.h"

#include "server/db/sqlite_db.h"

#include <filesystem>

namespace talo::server::test
{
namespace
{

TEST(SqliteStore, WalStopsGrowingOnceCheckpointed)
{
    TempDir dir;
    const std::string path = (dir.path() / "scores.sqlite").string();
    const std::filesystem::path wal = path + "-wal";
    std::string error;
    auto db = openSqlite(path, error);
    ASSERT_TRUE(db) << error;
    auto conn = db->connect(error);
    ASSERT_TRUE(conn) << error;

    // Each commit adds a few frames: without a checkpoint that completes, every one of them
    // would grow the file.
    constexpr int kCommits = 1200;
    int grewLate = 0;
    std::uintmax_t size = 0;
    for (int i = 0; i < kCommits; ++i) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        ASSERT_TRUE(conn->addBatch({{i, "s" + std::to_string(i)}}, deadline)) << i;
        conn->upkeep();
        const auto now = std::filesystem::file_size(wal);
        if (i >= kCommits / 2 && now > size)
            ++grewLate;
        size = now;
    }
    // A later round may run a frame or two past the first one's end; nothing more.
    EXPECT_LE(grewLate, 3);
    EXPECT_LT(size, 8u << 20);

    conn.reset();
    auto again = db->connect(error);
    ASSERT_TRUE(again) << error;
    const auto all = again->loadAll();
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), static_cast<std::size_t>(kCommits));
}

} // namespace
} // namespace talo::server::test
