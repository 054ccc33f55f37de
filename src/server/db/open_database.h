#pragma once
// Opening the database a location names.

#include "server/db/database.h"

#include <memory>
#include <string>

namespace talo::server
{

// "postgresql://..." and "postgres://..." URIs, or "pg:" followed by a libpq keyword string,
// select PostgreSQL; anything else is the path of an SQLite file. Nothing when the database
// cannot be opened or prepared; `error` then says why.
std::unique_ptr<ScoreDatabase> openDatabase(const std::string &location, std::string &error);

} // namespace talo::server
