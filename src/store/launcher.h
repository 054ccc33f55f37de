#pragma once
// Starts programs for the game without waiting for them: a new instance of the game itself,
// and the desktop's browser for the web site's pages.

#include "core/ports.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talo::store
{

// "http://" + host, ":" + port when the port is overridden, then the path.
std::string pageAddress(
    std::string_view host, std::optional<std::uint16_t> port, std::string_view path);

// The path of the running executable, or the empty text when it cannot be found.
std::string runningExecutable();

// Starts `program` (looked up in PATH when it has no slash) with exactly `args` and no
// inherited descriptors beyond the standard three. Does not wait for it and leaves no child
// behind to reap. False when it could not be started.
bool spawnDetached(const std::string &program, const std::vector<std::string> &args);

struct LaunchPrograms {
    std::string browser = "xdg-open"; // gets the page address as its one argument
    std::string self; // the game's own executable; empty: the running one
};

class ProcessLauncher : public Launcher
{
public:
    ProcessLauncher(
        std::string host, std::optional<std::uint16_t> port, LaunchPrograms programs = {});

    void launchSelf() override;
    void openWebPage(const std::string &path) override;

private:
    std::string host_;
    std::optional<std::uint16_t> port_;
    LaunchPrograms programs_;
};

} // namespace talo::store
