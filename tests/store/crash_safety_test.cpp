// A kill at any instant (a crash, a power cut, a logout that kills) leaves Info.prefs and
// Aufgabe.txt as they were or as they are meant to be, never cut short, and leaves no
// temporary files that pile up.

#include "store/file_io.h"
#include "store/file_io_test_helper.h"
#include "store/last_task_file.h"
#include "store/settings.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace talo::store
{
namespace
{

using testing::TempFolder;

const std::string kOldPrefs = "[Name]\r\nName = Eva\r\n[Schwierigkeit]\r\nSchwierigkeit = hard\r\n"
                              "[start]\r\nstart = normal\r\n[sound]\r\nsound = an\r\n";
const std::string kNewPrefs = "[Name]\r\nName = Anna\r\n[Schwierigkeit]\r\nSchwierigkeit = hard\r\n"
                              "[start]\r\nstart = normal\r\n[sound]\r\nsound = an\r\n";
const std::string kFirstStart = "[Name]\r\nName = \r\n[Schwierigkeit]\r\nSchwierigkeit = medium\r\n"
                                "[start]\r\nstart = first\r\n[sound]\r\nsound = an\r\n";

int stepsBeforeKill = 0;

void killAtStep()
{
    if (stepsBeforeKill-- == 0)
        ::raise(SIGKILL);
}

// Runs `action` in a child that is killed before its step k; true when the child got through
// all its steps and ended by itself.
bool runKilledAt(int k, const std::function<void()> &action)
{
    const pid_t child = ::fork();
    if (child == 0) {
        stepsBeforeKill = k;
        store::FileIoTestHelper::setStepHook(killAtStep);
        action();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return false;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    return true;
}

// Where the file system has unnamed files, a temporary only ever gets its name once whole.
bool hasUnnamedFiles(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

struct KillCase {
    const char *what;
    const char *file;
    std::optional<std::string> before; // nothing: the file does not exist yet
    std::string after;
    std::function<void(const std::string &folder)> action;
};

// Both roads: an unnamed file linked in at the end, and the one fixed temporary name.
class CrashSafety : public ::testing::TestWithParam<bool>
{
protected:
    CrashSafety() { store::FileIoTestHelper::useUnnamedFiles(GetParam()); }
    ~CrashSafety() override { store::FileIoTestHelper::useUnnamedFiles(true); }
};

TEST_P(CrashSafety, KillAtEveryStepLeavesTheFileWhole)
{
    const KillCase cases[] = {
        {"settings write",
            "Info.prefs",
            kOldPrefs,
            kNewPrefs,
            [](const std::string &folder) {
                FileSettings(folder).write("Name", "Anna");
            }},
        {"first start",
            "Info.prefs",
            std::nullopt,
            kFirstStart,
            [](const std::string &folder) {
                FileSettings(folder).ensureFile();
            }},
        {"setting written to a missing file",
            "Info.prefs",
            std::nullopt,
            "[sound]\r\nsound = aus\r\n",
            [](const std::string &folder) {
                FileSettings(folder).write("sound", "aus");
            }},
        {"last task replaced",
            "Aufgabe.txt",
            "3 * 4 = 12",
            "125 - 7 = 118",
            [](const std::string &folder) {
                FileLastTask(folder).store("125 - 7 = 118");
            }},
        {"last task stored first",
            "Aufgabe.txt",
            std::nullopt,
            "2 + 3 = 5",
            [](const std::string &folder) {
                FileLastTask(folder).store("2 + 3 = 5");
            }},
    };
    for (const KillCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string temp = store::temporaryNameFor(c.file);
        std::set<std::optional<std::string>> seen;
        int k = 0;
        for (;; ++k) {
            ASSERT_LT(k, 50) << "the write never ends";
            TempFolder dir;
            if (c.before)
                dir.write(c.file, *c.before);
            const bool finished = runKilledAt(k, [&] {
                c.action(dir.path());
            });
            const std::optional<std::string> now = dir.read(c.file);
            EXPECT_TRUE(now == c.before || now == c.after)
                << "killed at step " << k << ": " << now.value_or("(missing)");
            seen.insert(now);
            // A kill may leave the one temporary name, and only ever whole; the next write
            // takes it over.
            const std::string listing = dir.listing();
            if (listing.find(temp) != std::string::npos) {
                if (GetParam() && hasUnnamedFiles(dir.path())) {
                    EXPECT_EQ(dir.read(temp), c.after) << "killed at step " << k;
                }
                c.action(dir.path());
                EXPECT_EQ(dir.read(c.file), c.after);
            }
            EXPECT_EQ(dir.listing(), now || dir.read(c.file) ? c.file : "")
                << "killed at step " << k;
            if (finished) {
                EXPECT_EQ(now, c.after);
                break;
            }
        }
        // Both outcomes must have been reached, or the kills missed the moment that counts.
        EXPECT_GE(k, 3);
        EXPECT_TRUE(seen.contains(c.before));
        EXPECT_GT(seen.size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads,
    CrashSafety,
    ::testing::Values(true, false),
    [](const ::testing::TestParamInfo<bool> &road) {
        return road.param ? "UnnamedFile" : "FixedTemporaryName";
    });

} // namespace
} // namespace talo::store
