#pragma once
// The scores in one SQLite file, for one server instance.

#include "server/db/database.h"

#include <memory>
#include <string>

namespace talo::server
{

// Nothing when the file cannot be opened or prepared; `error` then says why.
std::unique_ptr<ScoreDatabase> openSqlite(const std::string &path, std::string &error);

// A consistent copy of the SQLite file `source` while a server writes to it: one read
// transaction over every page, written to a new file that replaces `target` only once it is
// complete. False, with the reason in `error`, when it failed; `target` is then untouched.
bool backupSqlite(const std::string &source, const std::string &target, std::string &error);

} // namespace talo::server
