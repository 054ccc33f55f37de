#include "store/launcher.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace talo::store
{
namespace
{

using testing::TempFolder;

TEST(PageAddress, HostPortAndPath)
{
    EXPECT_EQ(pageAddress("localhost", std::nullopt, "/Talo-zezez/hilfe.html"),
        "http://localhost/Talo-zezez/hilfe.html");
    EXPECT_EQ(pageAddress("localhost", 8080, "/Talo-zezez/anzeige.php"),
        "http://localhost:8080/Talo-zezez/anzeige.php");
    EXPECT_EQ(pageAddress("example.invalid", std::nullopt, ""), "http://example.invalid");
}

// A stand-in program that notes its arguments, its working folder and whether it inherited
// descriptor 50, then appears under `seen` in its own folder.
class Probe
{
public:
    Probe()
    {
        dir_.write("probe.sh",
            "#!/bin/sh\n"
            "out=\"$(dirname \"$0\")/seen\"\n"
            "{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; pwd;\n"
            "  if [ -e /proc/self/fd/50 ]; then echo fd50; fi; } > \"$out.tmp\"\n"
            "mv \"$out.tmp\" \"$out\"\n");
        std::filesystem::permissions(dir_.file("probe.sh"), std::filesystem::perms::all);
    }

    std::string program() const { return dir_.file("probe.sh"); }

    std::string waitForReport() const
    {
        for (int i = 0; i < 2000; ++i) {
            if (auto seen = dir_.read("seen"))
                return *seen;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "no report";
    }

private:
    TempFolder dir_;
};

// No child of ours is left to reap once the launcher returns.
bool noChildren()
{
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The browser gets the address as its one argument, and the game never waits for it.
TEST(ProcessLauncher, OpensPageInBrowser)
{
    Probe browser;
    ProcessLauncher launcher("localhost", 8080, {browser.program(), ""});
    launcher.openWebPage("/Talo-zezez/hilfe.html?a=1&b='x y'");
    EXPECT_TRUE(noChildren());
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(browser.waitForReport(),
        "1\n[http://localhost:8080/Talo-zezez/hilfe.html?a=1&b='x y']\n" + cwd + "\n");
}

// The new instance starts with no arguments, in the same folder, holding none of our files.
TEST(ProcessLauncher, LaunchesSelfWithoutArguments)
{
    Probe self;
    const int inherited = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inherited, 0);
    ASSERT_EQ(::dup2(inherited, 50), 50); // without close-on-exec
    ProcessLauncher launcher("localhost", std::nullopt, {"xdg-open", self.program()});
    launcher.launchSelf();
    ::close(50);
    ::close(inherited);
    EXPECT_TRUE(noChildren());
    EXPECT_EQ(self.waitForReport(), "0\n" + std::filesystem::current_path().string() + "\n");
}

// A program that cannot start is no error the player sees, and leaves nothing behind.
TEST(ProcessLauncher, FailureIsSilent)
{
    TempFolder dir;
    dir.write("not-executable", "#!/bin/sh\n");
    for (const std::string &program :
        {dir.file("missing"), dir.file("not-executable"), std::string("talo-no-such-program")}) {
        EXPECT_FALSE(spawnDetached(program, {})) << program;
        ProcessLauncher launcher("localhost", std::nullopt, {program, program});
        launcher.openWebPage("/");
        launcher.launchSelf();
        EXPECT_TRUE(noChildren()) << program;
    }
}

TEST(ProcessLauncher, FindsRunningExecutable)
{
    struct stat fromPath {
    };
    struct stat running {
    };
    ASSERT_EQ(::stat(runningExecutable().c_str(), &fromPath), 0);
    ASSERT_EQ(::stat("/proc/self/exe", &running), 0);
    EXPECT_EQ(fromPath.st_ino, running.st_ino);
}

} // namespace
} // namespace talo::store
