/*
 * Builds and reads the query strings, score key input and list lines that game and server
 * exchange. On the sending side the points text and encoded name go both into the key input and
 * into the submission query, so the two must be the same texts. On the receiving side
 * readSubmission picks the raw values out through queryValue, and decodeName turns the name into
 * bytes as a separate, later step. No state is kept between calls. The functions that return
 * string views point into the caller's query, which must outlive them.
 */
#include "protocol/protocol.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace talo::protocol
{

std::string saltOf(std::string_view scoreKeyText)
{
    // A short text just yields fewer characters here, and the loop fills up the rest: "x" becomes
    // "xA".
    std::string salt(scoreKeyText.substr(0, kSaltLength));
    while (salt.size() < kSaltLength)
        salt.push_back('A');
    return salt;
}

// Points "1200" and name "Anna" give "1200Anna". The name must be in its encoded form on both
// sides, since a different spelling of the same name changes the key.
std::string keyInput(std::string_view pointsText, std::string_view encodedName)
{
    std::string input(pointsText);
    input += encodedName;
    return input;
}

std::string pointsText(std::int32_t points)
{
    return std::to_string(points);
}

std::string encodeName(std::string_view name)
{
    static constexpr std::string_view kKept = "-_.!~*'()/?:@$,";
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The worst case, in which every byte becomes %XX.
    out.reserve(name.size() * 3);
    for (char c : name) {
        // Unsigned, so that bytes from 0x80 up index kHex correctly: 0xE4 gives 14 and 4, hence
        // "%E4".
        const auto b = static_cast<unsigned char>(c);
        const bool alnum =
            (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
        if (alnum || (b < 0x80 && kKept.find(c) != std::string_view::npos)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 0x0F]);
        }
    }
    return out;
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view raw)
{
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out.push_back(raw[i]);
            continue;
        }
        // A '%' needs two more characters; this check also keeps the two reads below within the
        // text.
        if (raw.size() - i < 3)
            return std::nullopt;
        const int hi = hexDigitValue(raw[i + 1]);
        const int lo = hexDigitValue(raw[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        // Passes the two digits; the loop's own step passes the '%'.
        i += 2;
    }
    return out;
}

bool acceptableName(std::string_view name)
{
    if (name.size() > kMaxNameBytes)
        return false;
    // TAB and CR, which separate the fields and lines of the list, fall in the refused range. The
    // unsigned cast keeps bytes from 0x80 up acceptable, and an empty name passes.
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// Inserts the texts as they are, so the name must already be encoded or an '&' in it would start
// another parameter.
std::string submissionQuery(
    std::string_view pointsText, std::string_view encodedName, std::string_view key)
{
    std::string query;
    query.append("?").append(kPointsParam).append("=").append(pointsText);
    query.append("&").append(kNameParam).append("=").append(encodedName);
    query.append("&").append(kKeyParam).append("=").append(key);
    return query;
}

std::string listQuery(std::int32_t firstRank, std::int32_t count)
{
    std::string query;
    query.append("?").append(kFromParam).append("=").append(pointsText(firstRank));
    if (count > 0) {
        // Added as unsigned so that a sum past the 32-bit range wraps instead of being undefined.
        // Rank 11 with count 10 gives "?from=11&to=21".
        const auto last = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(firstRank) + static_cast<std::uint32_t>(count));
        query.append("&").append(kToParam).append("=").append(pointsText(last));
    }
    return query;
}

std::vector<std::pair<std::string_view, std::string_view>> parseQuery(std::string_view query)
{
    std::vector<std::pair<std::string_view, std::string_view>> out;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        // The last part has no '&' after it, so the whole rest goes and the loop ends.
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        if (part.empty())
            continue;
        // Only the first '=' separates: "a=b=c" gives "a" and "b=c".
        const auto eq = part.find('=');
        if (eq == std::string_view::npos)
            out.emplace_back(part, std::string_view{});
        else
            out.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    }
    return out;
}

// Walks the query in place: the server asks this on every list request.
std::optional<std::string_view> queryValue(std::string_view query, std::string_view name)
{
    std::optional<std::string_view> found;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        const auto eq = part.find('=');
        // Without '=' eq is npos and substr takes the whole part, so a bare "from" matches and has
        // an empty value.
        if (part.empty() || part.substr(0, eq) != name)
            continue;
        if (found)
            return std::nullopt;
        found = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
    }
    return found;
}

std::optional<long long> parseInteger(std::string_view text)
{
    long long value = 0;
    const char *first = text.data();
    const char *last = text.data() + text.size();
    if (text.empty())
        return std::nullopt;
    const auto [end, ec] = std::from_chars(first, last, value);
    // from_chars stops at the first character it can't use, so "12x" is caught by end, and a
    // number beyond 64 bits by ec.
    if (ec != std::errc{} || end != last)
        return std::nullopt;
    return value;
}

bool isListQuery(std::string_view query)
{
    return queryValue(query, kFromParam) && !queryValue(query, kPointsParam);
}

namespace
{

// Points as the game writes them: plain decimal, no sign, no leading zeros.
std::optional<std::int32_t> parseSubmittedPoints(std::string_view raw)
{
    // Ten digits are enough for 2147483647 and keep the sum below far from overflowing. A single
    // "0" is allowed.
    if (raw.empty() || raw.size() > 10 || (raw.size() > 1 && raw[0] == '0'))
        return std::nullopt;
    long long value = 0;
    for (char c : raw) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

std::optional<Submission> readSubmission(std::string_view query)
{
    const auto rawPoints = queryValue(query, kPointsParam);
    const auto rawName = queryValue(query, kNameParam);
    const auto key = queryValue(query, kKeyParam);
    if (!rawPoints || !rawName || !key)
        return std::nullopt;
    const auto points = parseSubmittedPoints(*rawPoints);
    // Every byte of an acceptable name takes at most three characters encoded.
    if (!points || rawName->size() > 3 * kMaxNameBytes)
        return std::nullopt;
    return Submission{
        .pointsText = *rawPoints, .encodedName = *rawName, .key = *key, .points = *points};
}

std::optional<std::string> decodeName(std::string_view encodedName)
{
    // Decoding comes first because the length limit counts bytes: "%E4" is one, not three.
    auto name = percentDecode(encodedName);
    if (!name || !acceptableName(*name))
        return std::nullopt;
    return name;
}

std::optional<RankRange> parseRankRange(std::string_view query, std::int64_t maxCount)
{
    const auto fromRaw = queryValue(query, kFromParam);
    const auto toRaw = queryValue(query, kToParam);
    const auto from = fromRaw ? parseInteger(*fromRaw) : std::nullopt;
    const auto to = toRaw ? parseInteger(*toRaw) : std::nullopt;
    // A "to" that is present but unreadable fails the query instead of passing for a missing one.
    if (!from || (toRaw && !to))
        return std::nullopt;
    RankRange out;
    // Clamped before the count is taken, so from=-5&to=4 gives first 1 and count 3.
    out.first = std::max<std::int64_t>(*from, 1);
    maxCount = std::max<std::int64_t>(maxCount, 0);
    if (!to)
        out.count = maxCount;
    else if (*to <= out.first)
        out.count = 0;
    else // *to > first >= 1, so the difference cannot overflow
        out.count = std::min<std::int64_t>(*to - out.first, maxCount);
    return out;
}

// Writes the name unescaped; a TAB or CR in it would break the line apart for readList.
void appendListLine(std::string &body, std::int32_t points, std::string_view name)
{
    body += pointsText(points);
    body += '\t';
    body += name;
    body += '\r';
}

std::int32_t readListPoints(std::string_view field)
{
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ')
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '-' || field[i] == '+')) {
        negative = field[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < field.size() && (field[i] == '$' || field[i] == '%')) {
        base = field[i] == '$' ? 16 : 2;
        ++i;
    }
    std::uint32_t value = 0;
    for (; i < field.size(); ++i) {
        const auto digit = static_cast<unsigned>(hexDigitValue(field[i])); // -1 turns huge
        // Ends at the first character that is no digit of this base: "12a" gives 12, while "$12a"
        // gives 298.
        if (digit >= base)
            break;
        value = value * base + digit;
    }
    // Negating in unsigned arithmetic also handles the lowest value, -2147483648, whose positive
    // counterpart doesn't fit in 32 signed bits.
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

} // namespace talo::protocol
