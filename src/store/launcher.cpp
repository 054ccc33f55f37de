#include "store/launcher.h"

#include <cerrno>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace talo::store
{

std::string pageAddress(
    std::string_view host, std::optional<std::uint16_t> port, std::string_view path)
{
    std::string address = "http://";
    address += host;
    if (port) {
        address += ':';
        address += std::to_string(*port);
    }
    address += path;
    return address;
}

std::string runningExecutable()
{
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(n));
    return path;
}

bool spawnDetached(const std::string &program, const std::vector<std::string> &args)
{
    if (program.empty())
        return false;
    // Everything the child needs is prepared before the fork.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return false;
    }
    // The new program starts clean: no sockets or files of ours, no blocked or ignored signals.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // A short-lived middle process starts the program and exits at once; reaping it here
    // means the program is never our child and can never linger as a zombie.
    const pid_t middle = ::fork();
    if (middle == 0) {
        pid_t pid = 0;
        const int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
        ::_exit(rc == 0 ? 0 : 1);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (middle < 0)
        return false;
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ProcessLauncher::ProcessLauncher(
    std::string host, std::optional<std::uint16_t> port, LaunchPrograms programs)
    : host_(std::move(host))
    , port_(port)
    , programs_(std::move(programs))
{
}

void ProcessLauncher::launchSelf()
{
    // By the path of the running program, so a renamed or moved game still finds itself.
    const std::string self = programs_.self.empty() ? runningExecutable() : programs_.self;
    spawnDetached(self, {});
}

void ProcessLauncher::openWebPage(const std::string &path)
{
    // The address is one argument of its own: no shell ever sees it.
    spawnDetached(programs_.browser, {pageAddress(host_, port_, path)});
}

} // namespace talo::store
