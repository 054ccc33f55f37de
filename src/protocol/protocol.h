#pragma once
// The highscore protocol between the game and its server: every fact both sides must agree on,
// written once. docs/protocol.md describes the same wire format in prose.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talo::protocol
{

// Requests: HTTP GET of one of these paths. The game opens the two pages in the browser.
inline constexpr std::string_view kHighscorePath = "/Talo-zezez/Highscore.php";
inline constexpr std::string_view kHelpPath = "/Talo-zezez/hilfe.html";
inline constexpr std::string_view kFullListPath = "/Talo-zezez/anzeige.php";

// Query parameters of kHighscorePath: a submission, or a list download.
inline constexpr std::string_view kPointsParam = "Points";
inline constexpr std::string_view kNameParam = "Name";
inline constexpr std::string_view kKeyParam = "Key";
inline constexpr std::string_view kFromParam = "from";
inline constexpr std::string_view kToParam = "to";

// Names are Windows-1252 bytes; longer ones are refused.
inline constexpr std::size_t kMaxNameBytes = 254;
// Entries in one list answer unless the server is told otherwise.
inline constexpr int kDefaultListMax = 1000;

// The score key: traditional DES crypt(3) of the key input, salted with the first two
// characters of the shared five-character score key text. crypt(3) reads only the first eight
// characters of the key input.
inline constexpr std::size_t kScoreKeyTextLength = 5;
inline constexpr std::size_t kSaltLength = 2;
inline constexpr std::size_t kKeyInputCounted = 8;
inline constexpr std::size_t kScoreKeyLength = 13;

constexpr bool isSaltCharacter(char c)
{
    return c == '.' || c == '/' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')
        || (c >= 'a' && c <= 'z');
}

// Whether the text begins with two salt characters.
constexpr bool hasSalt(std::string_view scoreKeyText)
{
    return scoreKeyText.size() >= kSaltLength && isSaltCharacter(scoreKeyText[0])
        && isSaltCharacter(scoreKeyText[1]);
}

// The first two characters of the score key text; a missing one counts as 'A'.
std::string saltOf(std::string_view scoreKeyText);

// The points text and the encoded name exactly as they stand in the query, nothing between.
std::string keyInput(std::string_view pointsText, std::string_view encodedName);

// Plain decimal, a leading '-' only when negative.
std::string pointsText(std::int32_t points);

// Percent-encodes a Windows-1252 name byte by byte. Letters, digits and - _ . ! ~ * ' ( ) / ? : @
// $ , stay; every other byte, & = + ; included so that a name cannot add query parameters,
// becomes %XX with upper-case hex digits.
std::string encodeName(std::string_view name);

// The value of a hexadecimal digit of either case; -1 for any other character.
int hexDigitValue(char c);

// %XX to its byte; every other byte, '+' included, stands for itself. Nothing when a '%' is
// not followed by two hex digits.
std::optional<std::string> percentDecode(std::string_view raw);

// False for a name that would break the list format (control bytes) or is longer than
// kMaxNameBytes.
bool acceptableName(std::string_view name);

// "?Points=" + points text + "&Name=" + encoded name + "&Key=" + score key.
std::string submissionQuery(
    std::string_view pointsText, std::string_view encodedName, std::string_view key);

// "?from=" + firstRank, plus "&to=" + (firstRank + count, 32-bit) when count > 0.
std::string listQuery(std::int32_t firstRank, std::int32_t count);

// Raw name/value pairs in their order; a pair without '=' has an empty value.
std::vector<std::pair<std::string_view, std::string_view>> parseQuery(std::string_view query);

// The raw value of the one parameter of that name. Nothing when it is missing or given twice.
std::optional<std::string_view> queryValue(std::string_view query, std::string_view name);

// A whole number in plain decimal with an optional leading '-', within 64 bits.
std::optional<long long> parseInteger(std::string_view text);

// A query (without '?') asks for the list when it has "from" and no "Points"; any other query
// of kHighscorePath is a submission.
bool isListQuery(std::string_view query);

// A submission as the server takes it. The raw texts stay as sent: the key covers them.
struct Submission {
    std::string_view pointsText;
    std::string_view encodedName;
    std::string_view key;
    std::int32_t points = 0;
};
// Nothing (answer kMalformed) when a parameter is missing or doubled, the points are not
// written as the game writes them (plain decimal, no sign, no leading zero, within 31 bits),
// or the encoded name is longer than any acceptable name can be.
std::optional<Submission> readSubmission(std::string_view query);

// The name of a submission whose key matched; nothing (kMalformed) when its escapes are broken
// or the name is not acceptable.
std::optional<std::string> decodeName(std::string_view encodedName);

// The ranks a list query asks for: "from" is the first rank, "to" the rank after the last one.
// A first rank below 1 counts as 1; no "to" asks for `maxCount` entries, a "to" at or before
// the first rank for none. Nothing when "from" is missing or a number is not one.
struct RankRange {
    std::int64_t first = 1; // at least 1
    std::int64_t count = 0; // from 0 to maxCount
};
std::optional<RankRange> parseRankRange(std::string_view query, std::int64_t maxCount);

// The server's answers to a submission, with their HTTP status. The game reads only the body:
// exactly "TRUE" means stored, anything else (also any FALSE #n) not.
struct Answer {
    int status;
    std::string_view body;
};
inline constexpr Answer kStored{200, "TRUE"};
inline constexpr Answer kMalformed{400, "FALSE #1"}; // also a list query that is not one
inline constexpr Answer kWrongKey{403, "FALSE #2"};
inline constexpr Answer kRefusedName{403, "FALSE #2"};
inline constexpr Answer kOverLimit{429, "FALSE #3"};
inline constexpr Answer kNotNow{503, "FALSE #3"}; // the database or the list is not ready
// Answers and the list are Windows-1252 text.
inline constexpr std::string_view kTextContentType = "text/plain; charset=windows-1252";

constexpr bool accepted(std::string_view body)
{
    return body == kStored.body;
}

// The list answer: one line per entry, points text, TAB, name bytes, CR.
// A list with no entry (an empty board, a range beyond the last score) is this body: it holds
// no CR, so it reads as a list without entries, where an empty body would read as a failure.
inline constexpr std::string_view kEmptyList = "\n";
void appendListLine(std::string &body, std::int32_t points, std::string_view name);

// Points as the game reads them from a list line: leading blanks, an optional sign, then
// decimal digits, or '$' and hex digits, or '%' and binary digits, in 32-bit wrap-around
// arithmetic. 0 when no digit follows; the rest is ignored.
std::int32_t readListPoints(std::string_view field);

// Calls entry(points, name) for each CR-terminated line (text after the last CR is ignored):
// points from the text before the first TAB, the name between the first and the second TAB.
template <class Entry>
void readList(std::string_view body, Entry &&entry)
{
    std::size_t start = 0;
    for (auto cr = body.find('\r'); cr != std::string_view::npos; cr = body.find('\r', start)) {
        const std::string_view line = body.substr(start, cr - start);
        const auto tab = line.find('\t');
        std::string_view name;
        if (tab != std::string_view::npos) {
            name = line.substr(tab + 1);
            name = name.substr(0, name.find('\t'));
        }
        entry(readListPoints(line.substr(0, tab)), name);
        start = cr + 1;
    }
}

} // namespace talo::protocol
