/*
 * Picks the score store from the prefix of `spec`; URIs go on whole, while "pg:" is cut off first.
 */
#include "server/score_db.h"

namespace talo::server
{

std::unique_ptr<ScoreDatabase> openDatabase(const std::string &spec, std::string &error)
{
    if (spec.rfind("postgresql://", 0) == 0 || spec.rfind("postgres://", 0) == 0)
        return openPostgres(spec, error);
    if (spec.rfind("pg:", 0) == 0)
        return openPostgres(spec.substr(3), error);
    return openSqlite(spec, error);
}

} // namespace talo::server
