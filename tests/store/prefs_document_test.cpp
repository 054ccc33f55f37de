#include "store/prefs_document.h"

#include "prefs_properties.h"

#include <gtest/gtest.h>

namespace talo::store::prefs
{
namespace
{

using K = Entry::Kind;

struct ParseCase {
    const char *name;
    std::string bytes;
    std::vector<Entry> entries;
};

class Parse : public ::testing::TestWithParam<ParseCase>
{
};

// Every line kind as read: what each one keeps and what it drops.
TEST_P(Parse, Entries)
{
    const Document doc = Document::parse(GetParam().bytes);
    EXPECT_FALSE(doc.utf8());
    EXPECT_EQ(doc.entries(), GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(LineKinds,
    Parse,
    ::testing::Values(
        ParseCase{"comment_drops_one_blank",
            ";note\r\n; note\r\n;  two",
            {{K::Comment, "note", ""}, {K::Comment, "note", ""}, {K::Comment, " two", ""}}},
        ParseCase{"header_up_to_bracket",
            "[Name] trailing\r\n[open\r\n[ Name ]",
            {{K::Group, "Name", ""}, {K::Group, "open", ""}, {K::Group, " Name ", ""}}},
        ParseCase{"key_and_value_trimmed_inside",
            "  \tkey \t=  \tvalue  \r\n",
            {{K::Key, "key", "value  "}}},
        ParseCase{"more_equals_and_semicolons_stay",
            "a = b = c\r\nx=1;2",
            {{K::Key, "a", "b = c"}, {K::Key, "x", "1;2"}}},
        ParseCase{"line_without_equals", "lonely  \r\n", {{K::Key, "lonely", ""}}},
        ParseCase{"only_brackets_and_equals",
            "[\r\n=\r\n]\r\n[]",
            {{K::Group, "", ""}, {K::Key, "", ""}, {K::Key, "]", ""}, {K::Group, "", ""}}},
        ParseCase{"any_run_of_cr_lf_is_one_end",
            "\r\r\na=1\n\n\rb=2\rc=3\n \t \r\nd",
            {{K::Key, "a", "1"}, {K::Key, "b", "2"}, {K::Key, "c", "3"}, {K::Key, "d", ""}}},
        ParseCase{"nul_bytes_are_ordinary",
            std::string("k\0ey=v\0\r\n", 9),
            {{K::Key, std::string("k\0ey", 4), std::string("v\0", 2)}}},
        ParseCase{"short_or_partial_mark_is_text", "\xEF\xBB", {{K::Key, "\xEF\xBB", ""}}}),
    [](const auto &testInfo) {
        return std::string(testInfo.param.name);
    });

struct RewriteCase {
    const char *name;
    std::string before;
    std::string after;
};

class Rewrite : public ::testing::TestWithParam<RewriteCase>
{
};

// A rewrite normalises the layout and keeps everything else in its order.
TEST_P(Rewrite, Layout)
{
    EXPECT_EQ(Document::parse(GetParam().before).serialize(), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Normalised,
    Rewrite,
    ::testing::Values(RewriteCase{"key_line", "Schwierigkeit=hard", "Schwierigkeit = hard\r\n"},
        RewriteCase{"empty_value_keeps_one_blank", "Name =", "Name = \r\n"},
        RewriteCase{"comments", ";note\n; note\n", "; note\r\n; note\r\n"},
        RewriteCase{"header_tail_and_blank_lines", "\n\n  [a] x\n\n\tk=v \n", "[a]\r\nk = v \r\n"},
        RewriteCase{"empty_file", "", ""},
        RewriteCase{"mark_alone", "\xEF\xBB\xBF", "\xEF\xBB\xBF\r\n"}),
    [](const auto &testInfo) {
        return std::string(testInfo.param.name);
    });

Document withGroupSelected(const std::string &bytes, std::string_view group)
{
    Document doc = Document::parse(bytes);
    doc.selectGroup(group);
    return doc;
}

// Reads: an empty value is a value, the default stands only for a missing key.
TEST(PrefsDocument, ReadValueOrDefault)
{
    const Document doc = withGroupSelected("[Name]\r\nName = \r\n[a]\r\na = b = c  \r\n", "Name");
    EXPECT_EQ(doc.read("Name", "Fallback"), "");
    EXPECT_EQ(doc.read("Other", "Fallback"), "Fallback");
    EXPECT_EQ(withGroupSelected("[a]\r\na = b = c  \r\n", "a").read("a", ""), "b = c");
    // Nothing selected yet: every read is its default.
    EXPECT_EQ(Document::parse("k=v").read("k", "d"), "d");
}

// Names match without regard to the case of A to Z only, and only whole.
TEST(PrefsDocument, NameMatching)
{
    EXPECT_TRUE(sameName("Name", "nAME"));
    EXPECT_FALSE(sameName("\xC4rger", "\xE4rger")); // Ä and ä differ
    EXPECT_FALSE(sameName("Name", " Name "));

    Document doc = withGroupSelected("[name]\r\nNAME = Eva\r\n", "Name");
    EXPECT_EQ(doc.read("Name", ""), "Eva");
    doc.write("Name", "Anna");
    EXPECT_EQ(doc.serialize(), "[name]\r\nName = Anna\r\n");
}

// A group that is not found waits for the next write and is then appended at the very end.
TEST(PrefsDocument, MissingGroupIsAppendedAtTheEnd)
{
    Document doc = Document::parse("[ Name ]\r\nName = Eva\r\n[sound]\r\nsound = an\r\n");
    doc.selectGroup("sound");
    EXPECT_FALSE(doc.selectGroup("Name"));
    // The earlier selection stays, but the waiting group shadows it.
    EXPECT_EQ(doc.read("sound", "d"), "d");
    doc.write("Name", "Anna");
    EXPECT_EQ(doc.serialize(),
        "[ Name ]\r\nName = Eva\r\n[sound]\r\nsound = an\r\n[Name]\r\nName = Anna\r\n");
    EXPECT_EQ(doc.read("Name", ""), "Anna");
}

// New keys go to the end of their own group; the second of two equal groups is never touched.
TEST(PrefsDocument, WritesStayInTheFirstGroup)
{
    Document doc = withGroupSelected(
        "k = top\r\n[g]\r\na = 1\r\n; c\r\n[G]\r\nb = 2\r\n[g]\r\na = second\r\n", "g");
    EXPECT_EQ(doc.read("b", "none"), "none");
    doc.write("b", "new");
    doc.write("a", "changed");
    EXPECT_EQ(doc.read("a", ""), "changed");
    EXPECT_TRUE(doc.modified());
    EXPECT_EQ(doc.serialize(),
        "k = top\r\n[g]\r\na = changed\r\n; c\r\nb = new\r\n[G]\r\nb = 2\r\n[g]\r\na = "
        "second\r\n");
    // Keys before the first header belong to no group.
    Document top = withGroupSelected("k = top\r\n", "k");
    EXPECT_EQ(top.read("k", "d"), "d");
}

// Writing the stored value again still counts as a change.
TEST(PrefsDocument, SameValueMarksModified)
{
    Document doc = withGroupSelected("[sound]\r\nsound = an\r\n", "sound");
    EXPECT_FALSE(doc.modified());
    doc.write("sound", "an");
    EXPECT_TRUE(doc.modified());
}

// Behind the byte-order mark names and values are UTF-8; the game still sees its own bytes.
TEST(PrefsDocument, Utf8ModeRoundTrip)
{
    Document doc = withGroupSelected("\xEF\xBB\xBF[Name]\r\nName = \r\n", "Name");
    ASSERT_TRUE(doc.utf8());
    doc.write("Name", "J\xFCrgen");
    EXPECT_EQ(doc.serialize(), "\xEF\xBB\xBF\r\n[Name]\r\nName = J\xC3\xBCrgen\r\n");
    EXPECT_EQ(doc.read("Name", ""), "J\xFCrgen");

    // Group and key names are converted too.
    Document groups = withGroupSelected("\xEF\xBB\xBF\r\n[Gr\xC3\xBC\xC3\x9F]\r\n", "GR\xFC\xDF");
    groups.write("\xC4", "x");
    EXPECT_EQ(groups.serialize(), "\xEF\xBB\xBF\r\n[Gr\xC3\xBC\xC3\x9F]\r\n\xC3\x84 = x\r\n");
}

// A value the game's bytes cannot hold reads as nothing at all, never as a default.
TEST(PrefsDocument, Utf8ModeMalformedValuesReadEmpty)
{
    const std::pair<std::string, std::string> cases[] = {
        {"caf\xC3\xA9", "caf\xE9"},
        {"\xC2\xA0x", "\xA0x"},
        {"\xC3", ""}, // cut short
        {"\xC3x", ""}, // no continuation
        {"\xC0\xBC", ""}, // overlong
        {"\xE2\x82\xAC", ""}, // the euro sign lies above U+00FF
        {"\xFC", ""}, // a raw Windows-1252 byte
        {"\xBC", ""}, // a lone continuation
    };
    for (const auto &[stored, expected] : cases) {
        const Document doc =
            withGroupSelected("\xEF\xBB\xBF[Name]\r\nName = " + stored + "\r\n", "Name");
        EXPECT_EQ(doc.read("Name", "default"), expected) << stored;
    }
}

// Junk never breaks the parser, and whatever it read survives a rewrite unchanged.
TEST(PrefsDocument, JunkSurvivesRewrites)
{
    std::string allBytes;
    for (int b = 0; b < 256; ++b)
        allBytes.push_back(static_cast<char>(b));
    std::string big;
    for (int i = 0; big.size() < 4 * 1024 * 1024; ++i)
        big += "[g" + std::to_string(i) + "]\r\nkey = value " + std::to_string(i) + "\r\n";
    const std::string inputs[] = {
        allBytes,
        std::string(1000, '\0'),
        std::string(5000, '['),
        "[\r\n[\n[\r=\n=\r\n==",
        "\xEF\xBB\xBF\xFF\xFE[\xC3]\r\n\xC3=\xE2\x82",
        "\xEF\xBB\xBF\r\n\xEF\xBB\xBFk=v", // a second mark is text
        "\r\n\xEF\xBB\xBFkey = v", // gains the mark when rewritten
        big,
    };
    for (const std::string &input : inputs)
        EXPECT_EQ(testing::checkPrefsProperties(input), "") << input.substr(0, 40);
}

} // namespace
} // namespace talo::store::prefs
