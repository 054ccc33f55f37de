#pragma once
// Where the scores live. A database hands out connections; each connection is used by one
// thread at a time. Names are Windows-1252 bytes on this side; the stores keep them as UTF-8
// text so that operators can read them with the database's own tools.

#include "core/ports.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talo::server
{

// The entry the game reads: points and the name's Windows-1252 bytes.
using talo::ScoreEntry;

class ScoreConnection
{
public:
    virtual ~ScoreConnection() = default;
    // False when the score could not be stored.
    virtual bool add(std::int32_t points, std::string_view name) = 0;
    // Entries in rank order (highest points first, ties in the order stored), skipping
    // `offset` and at most `limit` of them.
    virtual std::optional<std::vector<ScoreEntry>> range(
        std::int64_t offset, std::int64_t limit) = 0;
    virtual std::optional<std::int64_t> count() = 0;
};

class ScoreDatabase
{
public:
    virtual ~ScoreDatabase() = default;
    // Nothing when no connection can be made; `error` then says why.
    virtual std::unique_ptr<ScoreConnection> connect(std::string &error) = 0;
    // Counts changes made by other server instances that share this database. While
    // `changesVisible()` is false such changes may go unseen, and nothing may be cached.
    virtual std::uint64_t foreignChanges() const { return 0; }
    virtual bool changesVisible() const { return true; }
    virtual const char *kind() const = 0;
};

// "postgresql://..." and "postgres://..." URIs, or "pg:" followed by a libpq keyword string,
// select PostgreSQL; anything else is the path of an SQLite file. Nothing when the database
// cannot be opened or prepared; `error` then says why.
std::unique_ptr<ScoreDatabase> openDatabase(const std::string &spec, std::string &error);

std::unique_ptr<ScoreDatabase> openSqlite(const std::string &path, std::string &error);
std::unique_ptr<ScoreDatabase> openPostgres(const std::string &conninfo, std::string &error);

} // namespace talo::server
