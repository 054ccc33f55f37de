#include "net/score_service.h"

#include "net/score_key.h"
#include "net/site.h"

#include <utility>

namespace talo::net
{

std::string submissionAddress(std::string_view highscoreUrl,
    std::int32_t points,
    std::string_view playerName,
    std::string_view scoreKeyText)
{
    const std::string number = pointsText(points);
    const std::string name = encodeName(playerName);
    const std::string key = scoreKey(number + name, scoreKeyText);
    if (key.empty())
        return {};
    std::string address(highscoreUrl);
    address.append("?Points=").append(number);
    address.append("&Name=").append(name);
    address.append("&Key=").append(key);
    return address;
}

HttpScoreService::HttpScoreService(std::string_view host,
    std::string scoreKeyText,
    std::optional<int> port,
    BlockingCallRunner *runner)
    : url_(highscoreUrl(host))
    , scoreKeyText_(std::move(scoreKeyText))
    , runner_(runner)
{
    options_.port = port;
}

bool HttpScoreService::submit(std::int32_t points, const std::string &playerName)
{
    // A key the server cannot check is not worth a request.
    const std::string address = submissionAddress(url_, points, playerName, scoreKeyText_);
    return !address.empty() && httpGet(runner_, address, kHighscoreTimeoutMs, options_) == "TRUE";
}

} // namespace talo::net
