#pragma once
// The scores in PostgreSQL, shared by several server instances that hear of each other's
// scores through notifications.

#include "server/db/database.h"

#include <memory>
#include <string>

namespace talo::server
{

// `conninfo` is a libpq URI or keyword string. Nothing when no connection can be made or the
// schema cannot be prepared; `error` then says why.
std::unique_ptr<ScoreDatabase> openPostgres(const std::string &conninfo, std::string &error);

} // namespace talo::server
