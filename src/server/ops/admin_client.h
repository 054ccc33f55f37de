#pragma once
// `talo-zezez-server admin ...`: the operator's command that talks to a running server.

#include <string>
#include <vector>

namespace talo::server
{

// Sends one command and prints the answer; `backup FILE` copies the SQLite database with
// SQLite's online backup. The exit status of the program.
int runAdminCommand(const std::vector<std::string> &args);

} // namespace talo::server
