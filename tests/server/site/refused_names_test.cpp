// Refused names cannot be dodged: '*' in a pattern is always the wildcard, '?' stands for one
// letter, and case does not count the way a German reader sees it, umlauts and ß included.
// A line of the file that cannot be read is named, not taken in silence.

#include "server/test_support.h"

#include "core/cp1252.h"
#include "server/ops/admin_server.h"
#include "server/site/refused_names.h"

#include <fstream>

namespace talo::server::test
{
namespace
{

// The cases are written in UTF-8 and compared as the game sends names: Windows-1252.
std::string bytes(std::string_view utf8)
{
    const auto out = cp1252::fromUtf8(utf8);
    EXPECT_TRUE(out) << utf8;
    return out.value_or("");
}

struct MatchCase {
    const char *pattern;
    const char *name;
    bool refused;
};

TEST(RefusedNames, MatchTable)
{
    const MatchCase cases[] = {
        // A '*' in the name is a character like any other, never a way around the wildcard.
        {"*Arsch*", "*xArsch", true},
        {"*Arsch*", "**Arsch", true},
        {"*Arsch*", "*Arsch*x", true},
        {"*Arsch*", "Arsch*x", true},
        {"*Arsch*", "xArschx", true},
        {"*Arsch*", "Arsc*h", false},
        {"A*B", "A*B", true},
        {"A*B", "AxB*", false},
        {"*", "", true},
        {"*", "*", true},
        {"**", "x", true},
        {"", "", true},
        {"", "*", false},
        {"Exakt", "Exakter", false},
        {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
        // '?' is one character, a literal '?' or '*' in the name too.
        {"Nazi?", "Nazi8", true},
        {"Nazi?", "Nazi88", false},
        {"Nazi?", "Nazi", false},
        {"?", "*", true},
        {"?", "?", true},
        {"??", "?", false},
        {"a?b", "a*b", true},
        {"?*?", "x", false},
        // Case, for every letter of the code page.
        {"Nazi*", "nazi88", true},
        {"Nazi*", "NAZI", true},
        {"nazi", "NaZi", true},
        {"Böse*", "BÖSE Bube", true},
        {"ÄRGER", "ärger", true},
        {"übel", "ÜBEL", true},
        {"Éclair", "éCLAIR", true},
        {"Þorn", "þORN", true},
        {"Šimon", "šimon", true},
        {"Œuvre", "œuvre", true},
        {"Žena", "žena", true},
        {"Ÿves", "ÿves", true},
        // Only letters: signs that share a letter's distance in the code page stay apart.
        {"×", "÷", false},
        {"@", "`", false},
        {"[", "{", false},
        {"^", "~", false},
        // Spelling is not case: umlauts and accents are letters of their own.
        {"Öl", "Oel", false},
        {"Mädchen", "Madchen", false},
        {"Éclair", "Eclair", false},
        // ß is ss, as capitals and Swiss spelling write it; '?' takes it as one letter.
        {"Scheiß*", "SCHEISSE", true},
        {"Scheiß*", "Scheisse", true},
        {"SCHEISSE", "Scheiße", true},
        {"Strasse", "STRAßE", true},
        {"Stra?e", "Straße", true},
        {"Stra?e", "Strasse", true},
        {"Stra??e", "Straße", true},
        {"Straße", "Strase", false},
        {"ß", "s", false},
        {"?", "ß", true},
        {"s*", "ß", true},
        {"*s", "ß", true},
    };
    for (const MatchCase &c : cases) {
        EXPECT_EQ(nameMatches(bytes(c.pattern), bytes(c.name)), c.refused)
            << "pattern \"" << c.pattern << "\", name \"" << c.name << "\"";
    }
}

TEST(RefusedNames, AnyPatternOfTheListRefuses)
{
    const RefusedNames none;
    EXPECT_FALSE(none.refused("Eva"));
    const RefusedNames list({bytes("Nazi*"), bytes("*Arsch*"), "Exakt"});
    EXPECT_TRUE(list.refused("NAZI88"));
    EXPECT_TRUE(list.refused("Ar*sch*Arsch"));
    EXPECT_TRUE(list.refused("exakt"));
    EXPECT_FALSE(list.refused("Eva"));
    EXPECT_FALSE(list.refused("Exakter"));
}

class NamesFile : public ::testing::Test
{
protected:
    std::string write(std::string_view text)
    {
        std::ofstream(path_, std::ios::binary) << text;
        return path_;
    }

    TempDir dir_;
    const std::string path_ = (dir_.path() / "refused-names").string();
};

TEST_F(NamesFile, LinesAreReadAsTheyAreMeant)
{
    struct Case {
        const char *why;
        std::string text;
        std::vector<std::string> patterns;
        std::vector<std::string> skipped;
    };
    const Case cases[] = {
        {"comments, blank lines, CR LF and no newline at the end",
            "# Schimpfwörter\r\nNazi*\r\n\r\nBöse*\nExakt",
            {"Nazi*", "B\xF6se*", "Exakt"},
            {}},
        {"a byte order mark", "\xEF\xBB\xBFNazi*\n", {"Nazi*"}, {}},
        {"a line in Latin-1, not UTF-8",
            "Nazi*\nB\xF6se*\nExakt\n",
            {"Nazi*", "Exakt"},
            {"line 2 (not UTF-8)"}},
        {"truncated and overlong sequences",
            "\xC3\n\xC0\xAF\nok\n",
            {"ok"},
            {"line 1 (not UTF-8)", "line 2 (not UTF-8)"}},
        // Such a pattern could never match a name, and '?' in its place would match too much.
        {"a character no name can carry",
            "Ж*\nok\n",
            {"ok"},
            {"line 1 (a character no name can carry)"}},
        {"the capital sharp s is read as ß", "GROẞ\n", {"GRO\xDF"}, {}},
    };
    for (const Case &c : cases) {
        RefusedNamesFile file;
        std::string error;
        ASSERT_TRUE(readRefusedNames(write(c.text), file, error)) << c.why << ": " << error;
        EXPECT_EQ(file.patterns, c.patterns) << c.why;
        EXPECT_EQ(file.skipped, c.skipped) << c.why;
    }
    EXPECT_TRUE(RefusedNames({"GRO\xDF"}).refused("Gross"));
}

TEST_F(NamesFile, AMissingFileIsAnError)
{
    RefusedNamesFile file;
    std::string error;
    EXPECT_FALSE(readRefusedNames(path_ + ".missing", file, error));
    EXPECT_NE(error.find(path_ + ".missing"), std::string::npos) << error;
}

TEST_F(NamesFile, ReloadNamesTheLinesItSkippedInItsAnswerAndTheLog)
{
    RunningServer server(openFresh("sqlite", dir_), testSiteSettings(), testHttpSettings());
    AdminServer admin(server.scores(), server.site(), "", write("Nazi*\nB\xF6se*\n*Arsch*\n"));
    testing::internal::CaptureStderr();
    const std::string answer = admin.execute("reload", 0);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, "OK 2 refused names; skipped line 2 (not UTF-8)");
    EXPECT_NE(log.find("line 2 (not UTF-8)"), std::string::npos) << log;
    EXPECT_TRUE(server.site().refusedName("nazi88"));
    EXPECT_TRUE(server.site().refusedName("*xArsch"));
    EXPECT_FALSE(server.site().refusedName("B\xF6se"));
}

// The server's first lines, up to the one that says it listens, with a refused-names file.
std::string startUpLog(const std::string &namesFile)
{
    TempDir db;
    ServerProcess server(TALO_SERVER_BINARY,
        (db.path() / "scores.sqlite").string(),
        {"--admin-socket", "none", "--refused-names", namesFile});
    return server.log();
}

TEST_F(NamesFile, TheServerNamesTheSkippedLinesAtStart)
{
    const std::string log = startUpLog(write("Nazi*\n\xFC"
                                             "bel\n"));
    EXPECT_NE(log.find("listening"), std::string::npos) << log;
    EXPECT_NE(log.find(path_ + ": skipped line 2 (not UTF-8)"), std::string::npos) << log;
}

} // namespace
} // namespace talo::server::test
