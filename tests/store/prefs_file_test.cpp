#include "store/prefs_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace talo::store
{
namespace
{

namespace fs = std::filesystem;
using testing::TempFolder;

const std::string kOld = "[Name]\r\nName = Eva\r\n[sound]\r\nsound = an\r\n";

// Changes one value through a complete access, the way the game does; true when saved.
bool writeOnce(PrefsFile &file, const std::string &path, const char *key, const char *value)
{
    file.open(path);
    file.selectGroup(key);
    file.write(key, value);
    return file.close();
}

TEST(PrefsFile, CreateWithoutWriteLeavesEmptyFile)
{
    TempFolder dir;
    dir.write("Info.prefs", kOld);
    PrefsFile file;
    ASSERT_TRUE(file.create(dir.file("Info.prefs")));
    file.close();
    EXPECT_EQ(dir.read("Info.prefs"), "");
}

// A missing file opens as nothing, and the first write creates it with only that group.
TEST(PrefsFile, MissingFileIsCreatedByTheFirstWrite)
{
    TempFolder dir;
    PrefsFile file;
    EXPECT_FALSE(file.open(dir.file("Info.prefs")));
    EXPECT_EQ(file.read("sound", "an"), "an");
    file.close();
    EXPECT_EQ(dir.read("Info.prefs"), std::nullopt); // nothing written, nothing created

    EXPECT_TRUE(writeOnce(file, dir.file("Info.prefs"), "sound", "aus"));
    EXPECT_EQ(dir.read("Info.prefs"), "[sound]\r\nsound = aus\r\n");
    EXPECT_EQ(dir.listing(), "Info.prefs");
}

// After a failed create, writes are dropped rather than sent to some other file.
TEST(PrefsFile, FailedCreateDropsWrites)
{
    TempFolder dir;
    PrefsFile file;
    EXPECT_FALSE(file.create(dir.file("missing/Info.prefs")));
    file.selectGroup("sound");
    file.write("sound", "aus");
    EXPECT_EQ(file.read("sound", "an"), "an");
    EXPECT_FALSE(file.close());
    EXPECT_EQ(dir.listing(), "");
}

// A rewrite that breaks off half way must leave the player's settings as they were.
TEST(PrefsFile, FailedRewriteKeepsTheOldFile)
{
    TempFolder dir;
    dir.write("Info.prefs", kOld);
    PrefsFile failing([](int fd, std::string_view bytes) {
        ::write(fd, bytes.data(), bytes.size() / 2);
        errno = ENOSPC;
        return false;
    });
    EXPECT_FALSE(
        writeOnce(failing, dir.file("Info.prefs"), "Name", "A much longer name than before"));
    EXPECT_EQ(dir.read("Info.prefs"), kOld);
    EXPECT_EQ(dir.listing(), "Info.prefs"); // no temporary left behind

    PrefsFile working;
    writeOnce(working, dir.file("Info.prefs"), "Name", "Anna");
    EXPECT_EQ(dir.read("Info.prefs"), "[Name]\r\nName = Anna\r\n[sound]\r\nsound = an\r\n");
    EXPECT_EQ(dir.listing(), "Info.prefs");
}

// The rewritten file keeps the permissions the player gave it.
TEST(PrefsFile, RewriteKeepsPermissions)
{
    TempFolder dir;
    dir.write("Info.prefs", kOld);
    fs::permissions(dir.file("Info.prefs"), fs::perms::owner_read | fs::perms::owner_write);
    PrefsFile file;
    writeOnce(file, dir.file("Info.prefs"), "sound", "aus");
    EXPECT_EQ(fs::status(dir.file("Info.prefs")).permissions(),
        fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(dir.read("Info.prefs")->find("sound = aus"), std::string::npos);
}

// Files the game may not fully use: a read-only file is read but never changed, a file it
// cannot open at all is not replaced, and a locked folder still lets a writable file change.
TEST(PrefsFile, PermissionCases)
{
    TempFolder dir;
    const std::string seen = testing::asOrdinaryUser([&] {
        std::string out;
        const auto setUp = [&](const std::string &sub, mode_t fileMode, mode_t folderMode) {
            fs::create_directory(dir.file(sub));
            const std::string path = dir.file(sub + "/Info.prefs");
            testing::writeFile(path, kOld);
            ::chmod(path.c_str(), fileMode);
            ::chmod(dir.file(sub).c_str(), folderMode);
            return path;
        };
        PrefsFile file;

        const std::string readOnly = setUp("ro", 0444, 0777);
        out += file.open(readOnly) ? "opened;" : "failed;";
        file.selectGroup("Name");
        out += file.read("Name", "d") + ";";
        file.write("Name", "Anna");
        out += file.close() ? "saved;" : "unsaved;";
        out += (testing::readFile(readOnly) == kOld ? "kept" : "changed") + std::string(";");

        const std::string closed = setUp("closed", 0000, 0777);
        out += file.open(closed) ? "opened;" : "failed;";
        file.selectGroup("Name");
        out += file.read("Name", "d") + ";";
        file.write("Name", "Anna");
        out += file.close() ? "saved;" : "unsaved;";
        ::chmod(closed.c_str(), 0644);
        out += (testing::readFile(closed) == kOld ? "kept" : "changed") + std::string(";");

        const std::string locked = setUp("locked", 0644, 0555);
        out += writeOnce(file, locked, "Name", "Anna") ? "saved;" : "unsaved;";
        out += testing::readFile(locked).value_or("missing");
        return out;
    });
    EXPECT_EQ(seen,
        "opened;Eva;unsaved;kept;failed;d;unsaved;kept;saved;"
        "[Name]\r\nName = Anna\r\n[sound]\r\nsound = an\r\n");
}

// Only a regular file counts: a folder or a FIFO of that name neither hangs nor breaks.
TEST(PrefsFile, NotARegularFile)
{
    TempFolder dir;
    fs::create_directory(dir.file("Info.prefs"));
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
    for (const char *name : {"Info.prefs", "fifo"}) {
        PrefsFile file;
        EXPECT_FALSE(file.open(dir.file(name))) << name;
        file.selectGroup("sound");
        EXPECT_EQ(file.read("sound", "an"), "an") << name;
        file.write("sound", "aus");
        EXPECT_FALSE(file.close()) << name;
    }
    EXPECT_TRUE(fs::is_directory(dir.file("Info.prefs")));
    EXPECT_TRUE(fs::is_fifo(dir.file("fifo")));
    EXPECT_EQ(dir.listing(), "Info.prefs fifo");
}

// A file of several megabytes is read and rewritten whole.
TEST(PrefsFile, LargeFile)
{
    TempFolder dir;
    std::string big;
    while (big.size() < 8 * 1024 * 1024)
        big += "; " + std::string(1000, 'x') + "\r\n";
    dir.write("Info.prefs", big + "[sound]\r\nsound = aus\r\n");
    PrefsFile file;
    ASSERT_TRUE(file.open(dir.file("Info.prefs")));
    file.selectGroup("sound");
    EXPECT_EQ(file.read("sound", "an"), "aus");
    file.write("sound", "an");
    file.close();
    EXPECT_EQ(dir.read("Info.prefs"), big + "[sound]\r\nsound = an\r\n");
}

} // namespace
} // namespace talo::store
