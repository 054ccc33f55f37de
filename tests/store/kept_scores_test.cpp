#include "store/kept_scores.h"

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace talo::store
{
namespace
{

namespace fs = std::filesystem;
using testing::TempFolder;

// Every name the game can submit comes back byte for byte, blanks, line ends and all.
TEST(KeptScores, TextRoundTrip)
{
    const std::vector<KeptScore> scores = {
        {120, "Anna B"},
        {0, ""},
        {-5,
            "M\xFC"
            "ller 100%"},
        {2147483647, std::string("a\r\nb\0c\x7F\xFF", 9)},
        {7, "x&Points=9 #+"},
    };
    const std::string text = serializeKeptScores(scores);
    EXPECT_TRUE(text.starts_with("120 Anna%20B\r\n0 \r\n-5 M%FCller%20100%25\r\n")) << text;
    EXPECT_EQ(parseKeptScores(text), scores);
}

// Lines that are no score are passed over; the rest still count.
TEST(KeptScores, DamagedLinesArePassedOver)
{
    const std::string text = "12 Eva\n"
                             "\r\n"
                             "x Bad\r\n"
                             "99999999999 TooBig\r\n"
                             " 3 LeadingBlank\r\n"
                             "4 half%4\r\n"
                             "5 bad%zz\r\n"
                             "6 two  blanks\r\n"
                             "8\r\n"
                             "9 ok%e4";
    EXPECT_EQ(parseKeptScores(text), (std::vector<KeptScore>{{12, "Eva"}, {8, ""}, {9, "ok\xE4"}}));
}

// The file never holds more than the newest hundred.
TEST(KeptScores, OldestGoBeyondTheBound)
{
    std::vector<KeptScore> scores;
    for (int i = 0; i < 105; ++i)
        scores.push_back({i, "p" + std::to_string(i)});
    const auto back = parseKeptScores(serializeKeptScores(scores));
    ASSERT_EQ(back.size(), kMaxKeptScores);
    EXPECT_EQ(back.front(), (KeptScore{5, "p5"}));
    EXPECT_EQ(back.back(), (KeptScore{104, "p104"}));
    EXPECT_EQ(parseKeptScores(serializeKeptScores(scores) + serializeKeptScores(scores)).size(),
        kMaxKeptScores);
}

// Saved whole and read back; an empty list leaves no file; a folder in the way is no file.
TEST(KeptScores, FileInThePlayFolder)
{
    TempFolder dir;
    const KeptScoresFile file(dir.path());
    EXPECT_TRUE(file.load().empty());
    ASSERT_TRUE(file.save({{10, "Eva"}, {20, "Bob"}}));
    EXPECT_EQ(dir.read(kKeptScoresFileName), "10 Eva\r\n20 Bob\r\n");
    EXPECT_EQ(file.load(), (std::vector<KeptScore>{{10, "Eva"}, {20, "Bob"}}));
    ASSERT_TRUE(file.save({}));
    EXPECT_EQ(dir.listing(), "");

    fs::create_directory(dir.file(kKeptScoresFileName));
    EXPECT_FALSE(file.save({{1, "x"}}));
    EXPECT_TRUE(file.load().empty());
}

// The file is read only as far as a full file of the longest lines reaches; beyond that it is
// damage, and the line the bound cuts in two is not taken for a shorter score.
TEST(KeptScores, ReadsNoFurtherThanAFullFile)
{
    TempFolder dir;
    const KeptScoresFile file(dir.path());
    const std::string longest(254, '\xFF');
    std::vector<KeptScore> full(kMaxKeptScores - 1, KeptScore{-2147483647 - 1, longest});
    std::string text = serializeKeptScores(full);
    ASSERT_EQ(text.size(), (kMaxKeptScores - 1) * kMaxKeptLineBytes);
    // The last line of the bound: "123 " and a name the bound cuts off after "%41".
    const std::string cutLine = "123 " + std::string(kMaxKeptLineBytes - 4, 'A') + "B\r\n";
    text += cutLine;
    std::string beyond;
    for (int i = 0; i < 20000; ++i)
        beyond += "7 Late\r\n";
    dir.write(kKeptScoresFileName, text + beyond);

    EXPECT_EQ(file.load(), full);

    // Ending exactly at the bound, the last line counts.
    dir.write(kKeptScoresFileName,
        serializeKeptScores(full) + "5 " + std::string(kMaxKeptLineBytes - 4, 'C') + "\r\n"
            + beyond);
    const auto back = file.load();
    ASSERT_EQ(back.size(), kMaxKeptScores);
    EXPECT_EQ(back.back(), (KeptScore{5, std::string(kMaxKeptLineBytes - 4, 'C')}));
}

} // namespace
} // namespace talo::store
