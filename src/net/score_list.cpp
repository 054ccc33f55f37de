/*
 * Fetches a range of ranks from the highscore server and keeps the parsed entries until the next
 * download. The constructor fixes the base address and port; each download appends its query,
 * waits for the answer and parses the body.
 */
#include "net/score_list.h"

#include "net/endpoint.h"
#include "protocol/protocol.h"

namespace talo::net
{

std::string listAddress(std::string_view highscoreUrl, std::int32_t firstRank, std::int32_t count)
{
    return std::string(highscoreUrl) + protocol::listQuery(firstRank, count);
}

std::vector<ScoreEntry> parseScoreList(std::string_view body)
{
    std::vector<ScoreEntry> entries;
    protocol::readList(body, [&](std::int32_t points, std::string_view name) {
        entries.push_back({points, std::string(name)});
    });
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
    // Cleared before the request, so a failed download leaves no entries from the previous one.
    entries_.clear();
    const std::string body =
        httpGet(runner_, listAddress(url_, firstRank, count), kHighscoreTimeoutMs, options_);
    // httpGet reports every failure as an empty text, so a successful answer without any lines
    // counts as failed too.
    if (body.empty())
        return false;
    entries_ = parseScoreList(body);
    return true;
}

} // namespace talo::net
