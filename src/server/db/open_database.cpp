/*
 * Picks the backend by the location's prefix alone and hands it `error` to fill.
 */
#include "server/db/open_database.h"

#include "server/db/pg_db.h"
#include "server/db/sqlite_db.h"

namespace talo::server
{

std::unique_ptr<ScoreDatabase> openDatabase(const std::string &location, std::string &error)
{
    // libpq parses these URIs itself, so the scheme stays on.
    if (location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0)
        return openPostgres(location, error);
    // "pg:" is no part of libpq's syntax: "pg:host=db" passes on "host=db".
    if (location.rfind("pg:", 0) == 0)
        return openPostgres(location.substr(3), error);
    return openSqlite(location, error);
}

} // namespace talo::server
