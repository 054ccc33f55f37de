#include "store/play_folder.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace talo::store
{
namespace
{

using testing::TempFolder;

EnvLookup envOf(const std::map<std::string, std::string> &vars)
{
    return [vars](const char *name) -> const char * {
        const auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

// The base directory rules: XDG_DATA_HOME when absolute, else ~/.local/share, else nothing.
TEST(UserPlayFolder, FollowsTheBaseDirectoryRules)
{
    const struct {
        std::map<std::string, std::string> env;
        std::string folder;
    } cases[] = {
        {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/anna"}}, "/data/talo-zezez"},
        {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/anna"}}, "/home/anna/.local/share/talo-zezez"},
        {{{"XDG_DATA_HOME", "data"}, {"HOME", "/home/anna"}}, "/home/anna/.local/share/talo-zezez"},
        {{{"HOME", "/home/anna/"}}, "/home/anna/.local/share/talo-zezez"},
        {{{"XDG_DATA_HOME", "/"}}, "/talo-zezez"},
        {{{"HOME", "anna"}}, ""},
        {{}, ""},
    };
    for (const auto &c : cases) {
        std::string seen;
        for (const auto &[k, v] : c.env)
            seen += k + "=" + v + " ";
        EXPECT_EQ(userPlayFolder(envOf(c.env)), c.folder) << seen;
    }
}

// The music is found from the game's own place, so an unpacked or moved tree finds its own.
TEST(InstalledMusicFolder, RelativeToTheExecutable)
{
    TempFolder root;
    fs::create_directories(root.file("usr/bin"));
    root.write("usr/bin/talo-zezez", "");
    EXPECT_EQ(
        installedMusicFolder(root.file("usr/bin/talo-zezez"), "../share/talo-zezez/sounds"), "");

    fs::create_directories(root.file("usr/share/talo-zezez/sounds"));
    EXPECT_EQ(installedMusicFolder(root.file("usr/bin/talo-zezez"), "../share/talo-zezez/sounds"),
        fs::canonical(root.file("usr/share/talo-zezez/sounds")).string());
    EXPECT_EQ(installedMusicFolder("", "../share/talo-zezez/sounds"), "");
}

class EnterPlayFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        start_ = fs::current_path();
        fs::create_directories(root_.file("home"));
        fs::create_directories(root_.file("music"));
        music_ = fs::canonical(root_.file("music")).string();
        folder_ = fs::canonical(root_.file("home")).string() + "/.local/share/talo-zezez";
    }
    void TearDown() override { fs::current_path(start_); }

    std::string linkOf(const std::string &path) const
    {
        std::error_code ec;
        return fs::read_symlink(path, ec).string();
    }

    TempFolder root_;
    fs::path start_;
    std::string music_;
    std::string folder_;
};

// First use creates the folder and its missing parents for the player alone, links the music
// and works there; the next start finds everything as it was.
TEST_F(EnterPlayFolder, FirstUseCreatesLinksAndEnters)
{
    for (int run = 0; run < 2; ++run) {
        std::string error;
        ASSERT_TRUE(enterPlayFolder(folder_, music_, error)) << error;
        EXPECT_EQ(error, "") << "run " << run;
        EXPECT_EQ(fs::current_path().string(), folder_);
        EXPECT_EQ(linkOf(folder_ + "/sounds"), music_);
    }
    for (const std::string &made :
        {folder_, root_.file("home/.local"), root_.file("home/.local/share")}) {
        struct stat st {
        };
        ASSERT_EQ(::stat(made.c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
}

// A link left by an installation elsewhere is renewed; the player's own sounds stay.
TEST_F(EnterPlayFolder, RenewsOnlyADeadLink)
{
    fs::create_directories(folder_);
    fs::create_symlink(root_.file("gone"), folder_ + "/sounds");
    std::string error;
    ASSERT_TRUE(enterPlayFolder(folder_, music_, error)) << error;
    EXPECT_EQ(linkOf(folder_ + "/sounds"), music_);

    fs::remove(folder_ + "/sounds");
    fs::create_directories(folder_ + "/sounds");
    testing::writeFile(folder_ + "/sounds/easy.mid", "mine");
    ASSERT_TRUE(enterPlayFolder(folder_, music_, error)) << error;
    EXPECT_FALSE(fs::is_symlink(folder_ + "/sounds"));
    EXPECT_EQ(testing::readFile(folder_ + "/sounds/easy.mid"), "mine");
}

// A game without installed music (run from its build tree) still gets its folder.
TEST_F(EnterPlayFolder, WithoutMusicNoLink)
{
    std::string error;
    ASSERT_TRUE(enterPlayFolder(folder_, "", error)) << error;
    EXPECT_EQ(fs::current_path().string(), folder_);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ + "/sounds")));
}

// When the folder cannot be made, the game stays where it was started and says why.
TEST_F(EnterPlayFolder, FailureLeavesTheWorkingFolder)
{
    root_.write("home/.local", "a file where a folder belongs");
    for (const std::string &folder : {folder_, std::string()}) {
        std::string error;
        EXPECT_FALSE(enterPlayFolder(folder, music_, error)) << folder;
        EXPECT_NE(error, "") << folder;
        EXPECT_EQ(fs::current_path(), start_) << folder;
    }
}

} // namespace
} // namespace talo::store
