#pragma once
// The operator's way in while the server runs: one command a connection over a Unix socket in
// the state folder, answered by one line. Only root and the server's own user may use it.

#include "server/board/scoreboard.h"
#include "server/site/router.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace talo::server
{

class AdminServer
{
public:
    AdminServer(Scoreboard &scores, Router &site, std::string socketPath, std::string refusedNames);
    ~AdminServer();
    AdminServer(const AdminServer &) = delete;
    AdminServer &operator=(const AdminServer &) = delete;

    // Binds the socket (replacing one a stopped server left). False, with the reason, when
    // it cannot.
    bool start(std::string &error);
    void stop();

    // One command line from a peer of user id `uid`; the answer line, "OK ..." or "ERROR ...".
    std::string execute(const std::string &line, unsigned uid);
    // Reads the refused names again; the number read, or the reason it failed.
    std::string reloadNames();

private:
    void serve();

    Scoreboard &scores_;
    Router &site_;
    const std::string socketPath_;
    const std::string refusedNames_;
    int listenFd_ = -1;
    bool bound_ = false; // the socket file is this server's
    int wakeFd_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace talo::server
