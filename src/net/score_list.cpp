#include "net/score_list.h"

#include "net/score_key.h"
#include "net/site.h"

namespace talo::net
{

std::string listAddress(std::string_view highscoreUrl, std::int32_t firstRank, std::int32_t count)
{
    std::string address(highscoreUrl);
    address.append("?from=").append(pointsText(firstRank));
    if (count > 0) {
        const auto last = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(firstRank) + static_cast<std::uint32_t>(count));
        address.append("&to=").append(pointsText(last));
    }
    return address;
}

std::int32_t readPoints(std::string_view field)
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
        if (digit >= base)
            break;
        value = value * base + digit;
    }
    return static_cast<std::int32_t>(negative ? 0u - value : value);
}

std::vector<ScoreEntry> parseScoreList(std::string_view body)
{
    std::vector<ScoreEntry> entries;
    std::size_t start = 0;
    for (;;) {
        const auto cr = body.find('\r', start);
        if (cr == std::string_view::npos)
            break;
        const std::string_view entry = body.substr(start, cr - start);
        const auto tab = entry.find('\t');
        std::string_view name;
        if (tab != std::string_view::npos) {
            name = entry.substr(tab + 1);
            name = name.substr(0, name.find('\t'));
        }
        entries.push_back({readPoints(entry.substr(0, tab)), std::string(name)});
        start = cr + 1;
    }
    return entries;
}

HttpScoreList::HttpScoreList(
    std::string_view host, std::optional<int> port, BlockingCallRunner *runner)
    : url_(highscoreUrl(host))
    , runner_(runner)
{
    options_.port = port;
}

bool HttpScoreList::download(std::int32_t firstRank, std::int32_t count)
{
    entries_.clear();
    const std::string body =
        httpGet(runner_, listAddress(url_, firstRank, count), kHighscoreTimeoutMs, options_);
    if (body.empty())
        return false;
    entries_ = parseScoreList(body);
    return true;
}

} // namespace talo::net
