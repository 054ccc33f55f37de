#include "store/settings.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace talo::store
{
namespace
{

using testing::TempFolder;

const std::string kFirstStart = "[Name]\r\n"
                                "Name = \r\n"
                                "[Schwierigkeit]\r\n"
                                "Schwierigkeit = medium\r\n"
                                "[start]\r\n"
                                "start = first\r\n"
                                "[sound]\r\n"
                                "sound = an\r\n";

// The first start writes the four settings; later starts find them and change values in place.
TEST(FileSettings, FirstStartFile)
{
    TempFolder dir;
    FileSettings settings(dir.path());
    settings.ensureFile();
    const auto bytes = dir.read("Info.prefs");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 103u);
    EXPECT_EQ(*bytes, kFirstStart);

    EXPECT_EQ(settings.read("Name", "x"), ""); // present, though empty
    EXPECT_EQ(settings.readDifficulty(""), "medium");
    EXPECT_EQ(settings.read("start", ""), "first");
    settings.write("Name", "Anna");
    settings.write("start", "normal");
    settings.ensureFile(); // the file exists now and stays as it is
    EXPECT_EQ(dir.read("Info.prefs"),
        "[Name]\r\nName = Anna\r\n[Schwierigkeit]\r\nSchwierigkeit = medium\r\n"
        "[start]\r\nstart = normal\r\n[sound]\r\nsound = an\r\n");
}

// An existing file is never completed, not even an empty one.
TEST(FileSettings, ExistingFileIsNotCompleted)
{
    TempFolder dir;
    dir.write("Info.prefs", "");
    FileSettings settings(dir.path());
    settings.ensureFile();
    EXPECT_EQ(dir.read("Info.prefs"), "");
    EXPECT_EQ(settings.read("sound", "an"), "an");
    EXPECT_EQ(settings.readDifficulty("hard"), "hard"); // key missing: the current one stays
}

// Values are used as stored, whatever their case.
TEST(FileSettings, ValuesAreTakenVerbatim)
{
    TempFolder dir;
    dir.write("Info.prefs", "[sound]\nsound = AN \n[Schwierigkeit]\nSchwierigkeit=Medium\n");
    FileSettings settings(dir.path());
    EXPECT_EQ(settings.read("sound", "an"), "AN");
    EXPECT_EQ(settings.readDifficulty("easy"), "Medium");
}

// A folder named Info.prefs keeps the file from being made; everything reads as its default.
TEST(FileSettings, FolderInTheWay)
{
    TempFolder dir;
    std::filesystem::create_directory(dir.file("Info.prefs"));
    FileSettings settings(dir.path());
    settings.ensureFile();
    settings.write("sound", "aus");
    EXPECT_EQ(settings.read("sound", "an"), "an");
    EXPECT_EQ(settings.readDifficulty("easy"), "easy");
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("Info.prefs")));
}

// The file deleted while the game runs: a write makes a file of that one setting, and the
// difficulty read then keeps the key it had.
TEST(FileSettings, DeletedWhileRunning)
{
    TempFolder dir;
    FileSettings settings(dir.path());
    settings.ensureFile();
    std::filesystem::remove(dir.file("Info.prefs"));
    EXPECT_EQ(settings.readDifficulty("hard"), "hard");
    settings.write("sound", "aus");
    EXPECT_EQ(dir.read("Info.prefs"), "[sound]\r\nsound = aus\r\n");
    EXPECT_EQ(settings.read("Name", ""), "");
    EXPECT_EQ(settings.readDifficulty(""), "");
}

} // namespace
} // namespace talo::store
