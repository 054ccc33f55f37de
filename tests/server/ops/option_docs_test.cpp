// The server's defaults are written once, in the settings; the option table reads them for the
// usage text. The man page, the packaged options file and README describe the same options:
// each is checked against the table here, so that a default changed in one place alone fails.

#include "server/ops/options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace talo::server
{
namespace
{

std::string readSource(const std::string &path)
{
    std::ifstream in(std::string(TALO_SOURCE_DIR) + "/" + path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Whether `text` says "default VALUE" (VALUE not merely the start of a longer word).
bool saysDefault(const std::string &text, const std::string &value)
{
    const std::string phrase = "default " + value;
    for (auto at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) {
        const auto next = at + phrase.size();
        if (next == text.size()
            || !(std::isalnum(static_cast<unsigned char>(text[next])) || text[next] == '.'
                || text[next] == '_'))
            return true;
    }
    return false;
}

// The man page's entry for each option: from its ".TP" to the next, as plain text (font
// macros, font escapes and "\-" undone, lines joined by blanks).
std::map<std::string, std::string> manEntries(const std::string &page)
{
    std::map<std::string, std::string> entries;
    const auto options = page.find(".SH OPTIONS");
    const auto end = page.find(".SH ", options + 1);
    std::istringstream in(page.substr(options, end - options));
    std::string line, flag;
    bool atTag = false;
    while (std::getline(in, line)) {
        if (line == ".TP") {
            atTag = true;
            continue;
        }
        if (!line.empty() && line[0] == '.') {
            const auto blank = line.find(' ');
            line = blank == std::string::npos ? "" : line.substr(blank + 1);
        }
        std::string plain;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
                plain += '-';
                ++i;
            } else if (line[i] == '\\' && i + 2 < line.size() && line[i + 1] == 'f') {
                i += 2;
            } else if (line[i] != '"') {
                plain += line[i];
            }
        }
        if (atTag) {
            flag = plain.substr(0, plain.find(' '));
            atTag = false;
        }
        if (!flag.empty())
            entries[flag] += plain + " ";
    }
    return entries;
}

TEST(OptionDocs, ManPageNamesEachOptionItsVariableAndDefault)
{
    const auto entries = manEntries(readSource("data/talo-zezez-server.8"));
    for (const OptionDoc &o : optionTable()) {
        const auto it = entries.find(o.flag);
        ASSERT_NE(it, entries.end()) << o.flag << " has no entry in talo-zezez-server(8)";
        EXPECT_NE(it->second.find(o.env), std::string::npos) << o.flag << ": " << it->second;
        if (o.defaultValue) {
            EXPECT_TRUE(saysDefault(it->second, *o.defaultValue))
                << o.flag << " defaults to " << *o.defaultValue << "; the man page says "
                << it->second;
        }
    }
}

// Each variable the options file shows is one the server reads, with the server's default (or
// the one the service's unit sets); the others show an example or nothing.
TEST(OptionDocs, PackagedOptionsFileShowsTheDefaults)
{
    std::map<std::string, std::string> serviceSets;
    std::istringstream unit(readSource("data/talo-zezez-server.service.in"));
    for (std::string line; std::getline(unit, line);) {
        const std::string key = "Environment=";
        if (line.rfind(key, 0) == 0) {
            const auto eq = line.find('=', key.size());
            serviceSets[line.substr(key.size(), eq - key.size())] = line.substr(eq + 1);
        }
    }
    std::map<std::string, OptionDoc> byEnv;
    for (const OptionDoc &o : optionTable())
        byEnv[o.env] = o;
    int shown = 0;
    std::istringstream file(readSource("data/talo-zezez-server.default"));
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("#TALO_", 0) != 0)
            continue;
        const auto eq = line.find('=');
        ASSERT_NE(eq, std::string::npos) << line;
        const std::string env = line.substr(1, eq - 1);
        const std::string value = line.substr(eq + 1);
        const auto it = byEnv.find(env);
        ASSERT_NE(it, byEnv.end()) << env << " is no variable of the server";
        ++shown;
        if (!it->second.defaultValue || value.empty())
            continue;
        std::string expected = *it->second.defaultValue;
        if (const auto set = serviceSets.find(env); set != serviceSets.end())
            expected = set->second;
        // The unit's %S is the state folder's parent.
        if (expected.rfind("%S/", 0) == 0)
            expected = "/var/lib/" + expected.substr(3);
        EXPECT_EQ(value, expected) << env;
    }
    EXPECT_GE(shown, 10);
}

TEST(OptionDocs, ReadmeTableNamesEachOptionItsVariableAndDefault)
{
    std::map<std::string, std::string> rows; // by option, the rest of its row
    std::istringstream readme(readSource("README.md"));
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("| `--", 0) != 0)
            continue;
        const auto flagEnd = line.find_first_of(" `", 3);
        rows[line.substr(3, flagEnd - 3)] = line;
    }
    for (const OptionDoc &o : optionTable()) {
        const auto it = rows.find(o.flag);
        ASSERT_NE(it, rows.end()) << o.flag << " is not in README's option table";
        EXPECT_NE(it->second.find("`" + o.env), std::string::npos) << it->second;
        if (o.defaultValue) {
            const auto defaultColumn = it->second.rfind(" | ");
            EXPECT_NE(
                it->second.find("`" + *o.defaultValue + "`", defaultColumn), std::string::npos)
                << o.flag << " defaults to " << *o.defaultValue << "; README says " << it->second;
        }
    }
}

// The usage text is made from the same table: every option, its variable and its default.
TEST(OptionDocs, UsageTextShowsEachOption)
{
    const std::string usage = usageText();
    for (const OptionDoc &o : optionTable()) {
        EXPECT_NE(usage.find("  " + o.flag + (o.valueName.empty() ? "" : " " + o.valueName)),
            std::string::npos)
            << o.flag;
        EXPECT_NE(usage.find(o.env), std::string::npos) << o.env;
        if (o.defaultValue) {
            EXPECT_NE(usage.find(" " + *o.defaultValue + "\n"), std::string::npos) << o.flag << "\n"
                                                                                   << usage;
        }
    }
}

} // namespace
} // namespace talo::server
