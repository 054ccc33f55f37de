#include "store/kept_scores.h"
#include "store/last_task_file.h"
#include "store/settings.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace talo::store
{
namespace
{

namespace fs = std::filesystem;
using testing::TempFolder;

struct LinkCase {
    const char *what;
    // Makes `name` in the folder a link; returns the path of the file it ends in.
    std::function<std::string(const TempFolder &, const std::string &name)> make;
};

// The ways a player keeps a file elsewhere: next to it, in another folder, by an absolute
// path, through a chain of links, or pointing at a file that is not there yet.
const LinkCase kLinks[] = {
    {"relative, same folder",
        [](const TempFolder &dir, const std::string &name) {
            dir.write("real", "old");
            fs::create_symlink("real", dir.file(name));
            return dir.file("real");
        }},
    {"relative, other folder",
        [](const TempFolder &dir, const std::string &name) {
            fs::create_directory(dir.file("keep"));
            dir.write("keep/real", "old");
            fs::create_symlink("keep/real", dir.file(name));
            return dir.file("keep/real");
        }},
    {"absolute, chain of two",
        [](const TempFolder &dir, const std::string &name) {
            fs::create_directory(dir.file("keep"));
            dir.write("keep/real", "old");
            fs::create_symlink("real", dir.file("keep/hop"));
            fs::create_symlink(dir.file("keep/hop"), dir.file(name));
            return dir.file("keep/real");
        }},
    {"dangling",
        [](const TempFolder &dir, const std::string &name) {
            fs::create_directory(dir.file("keep"));
            fs::create_symlink("keep/real", dir.file(name));
            return dir.file("keep/real");
        }},
};

// A rewrite through a link writes the link's target whole and leaves the link in place, with
// no temporary file left in either folder.
TEST(Links, RewritesReachTheTargetAndKeepTheLink)
{
    for (const LinkCase &c : kLinks) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        const std::string prefs = c.make(dir, "Info.prefs");
        FileSettings settings(dir.path());
        EXPECT_TRUE(settings.write("sound", "aus"));
        EXPECT_TRUE(fs::is_symlink(dir.file("Info.prefs")));
        EXPECT_EQ(settings.read("sound", "an"), "aus");
        const std::string written = testing::readFile(prefs).value_or("missing");
        EXPECT_NE(written.find("[sound]\r\nsound = aus\r\n"), std::string::npos) << written;

        TempFolder other;
        const std::string task = c.make(other, "Aufgabe.txt");
        FileLastTask lastTask(other.path());
        lastTask.store("2 + 3 = 5");
        EXPECT_TRUE(fs::is_symlink(other.file("Aufgabe.txt")));
        EXPECT_EQ(testing::readFile(task), "2 + 3 = 5");
        // Clearing removes what the link points at, not the link; the next read creates it.
        lastTask.clear();
        EXPECT_TRUE(fs::is_symlink(other.file("Aufgabe.txt")));
        EXPECT_EQ(testing::readFile(task), std::nullopt);
        EXPECT_EQ(lastTask.readFirstLine(), "");
        EXPECT_EQ(testing::readFile(task), "");

        for (const TempFolder *folder : {&dir, &other})
            for (const auto &entry : fs::recursive_directory_iterator(folder->path()))
                EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
    }
}

// The first-start file, too, lands at the end of a dangling link.
TEST(Links, FirstStartFileThroughALink)
{
    TempFolder dir;
    const std::string prefs = kLinks[3].make(dir, "Info.prefs");
    FileSettings settings(dir.path());
    settings.ensureFile();
    EXPECT_TRUE(fs::is_symlink(dir.file("Info.prefs")));
    EXPECT_EQ(testing::readFile(prefs).value_or("").size(), 103u);
}

// A link that loops is left alone: nothing is written anywhere and the write reports it.
TEST(Links, LoopIsNotFollowedForever)
{
    TempFolder dir;
    fs::create_symlink("b", dir.file("Info.prefs"));
    fs::create_symlink("Info.prefs", dir.file("b"));
    FileSettings settings(dir.path());
    EXPECT_FALSE(settings.write("sound", "aus"));
    EXPECT_TRUE(fs::is_symlink(dir.file("Info.prefs")));
    EXPECT_EQ(dir.listing(), "Info.prefs b");
}

} // namespace
} // namespace talo::store
