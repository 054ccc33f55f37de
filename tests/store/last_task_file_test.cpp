#include "store/last_task_file.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace talo::store
{
namespace
{

using testing::TempFolder;

// Over a game: cleared at start, empty after the first build, then the solution on screen.
TEST(FileLastTask, Timeline)
{
    TempFolder dir;
    dir.write("Aufgabe.txt", "3 * 4 = 12");
    FileLastTask file(dir.path());
    file.clear();
    EXPECT_EQ(dir.read("Aufgabe.txt"), std::nullopt);
    EXPECT_EQ(file.readFirstLine(), "");
    EXPECT_EQ(dir.read("Aufgabe.txt"), ""); // created empty by the read
    file.store("125 - 7 = 118");
    EXPECT_EQ(dir.read("Aufgabe.txt"), "125 - 7 = 118"); // no CR, LF or NUL after it
    EXPECT_EQ(file.readFirstLine(), "125 - 7 = 118");
    file.store("2 + 3 = 5");
    EXPECT_EQ(dir.read("Aufgabe.txt"), "2 + 3 = 5");
    file.clear();
    file.clear(); // a missing file is no error
    EXPECT_EQ(dir.read("Aufgabe.txt"), std::nullopt);
}

// Only the first line counts; one blank and two blanks come back as they are, so the window
// can tell the placeholder case from a real text.
TEST(FileLastTask, FirstLine)
{
    const std::pair<std::string, std::string> cases[] = {
        {"12 + 7 = 19\r\n1 + 1 = 2\r\n", "12 + 7 = 19"},
        {"a\nb", "a"},
        {"a\rb", "a"},
        {"\r\nx", ""},
        {"\nx", ""},
        {" ", " "},
        {"  ", "  "},
        {std::string("ab\0cd", 5), "ab"},
        {std::string(10000, 'x') + "\n", std::string(10000, 'x')},
        {"\xFC\xE4", "\xFC\xE4"},
    };
    TempFolder dir;
    FileLastTask file(dir.path());
    for (const auto &[content, line] : cases) {
        dir.write("Aufgabe.txt", content);
        EXPECT_EQ(file.readFirstLine(), line) << content.substr(0, 20);
    }
}

// A read-only file reads as nothing, and a store changes nothing.
TEST(FileLastTask, ReadOnlyFile)
{
    TempFolder dir;
    const std::string seen = testing::asOrdinaryUser([&] {
        const std::string sub = dir.file("ro");
        std::filesystem::create_directory(sub);
        testing::writeFile(sub + "/Aufgabe.txt", "1 + 1 = 2");
        ::chmod((sub + "/Aufgabe.txt").c_str(), 0444);
        FileLastTask file(sub);
        const std::string line = file.readFirstLine();
        file.store("9 + 9 = 18");
        return "[" + line + "] " + testing::readFile(sub + "/Aufgabe.txt").value_or("missing");
    });
    EXPECT_EQ(seen, "[] 1 + 1 = 2");
}

// A folder of that name: nothing to read, nothing stored, no crash.
TEST(FileLastTask, FolderInTheWay)
{
    TempFolder dir;
    std::filesystem::create_directory(dir.file("Aufgabe.txt"));
    FileLastTask file(dir.path());
    EXPECT_EQ(file.readFirstLine(), "");
    file.store("1 + 1 = 2");
    file.clear();
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("Aufgabe.txt")));
}

} // namespace
} // namespace talo::store
