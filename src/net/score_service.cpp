/*
 * Sends one score to the highscore server and sorts the outcome for the caller. deliver builds the
 * signed address, runs a blocking fetch through the runner and maps how far it got, then what the
 * server said, to a Delivery. The object keeps only its settings, so one delivery leaves no trace
 * for the next.
 */
#include "net/score_service.h"

#include "net/endpoint.h"
#include "protocol/protocol.h"
#include "protocol/score_key.h"

#include <utility>

namespace talo::net
{

// Status and body must both match one of the two answers exactly; the same status with another
// text counts as a final refusal.
bool notStoredNow(int status, std::string_view body)
{
    for (const protocol::Answer &answer : {protocol::kOverLimit, protocol::kNotNow}) {
        if (status == answer.status && body == answer.body)
            return true;
    }
    return false;
}

std::string submissionAddress(std::string_view highscoreUrl,
    std::int32_t points,
    std::string_view playerName,
    std::string_view scoreKeyText)
{
    const std::string number = protocol::pointsText(points);
    const std::string name = protocol::encodeName(playerName);
    // The key covers the points text and the encoded name just as the query carries them; changing
    // either text after this line would make the key wrong.
    const std::string key = protocol::scoreKey(protocol::keyInput(number, name), scoreKeyText);
    if (key.empty())
        return {};
    return std::string(highscoreUrl) + protocol::submissionQuery(number, name, key);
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

Delivery HttpScoreService::deliver(std::int32_t points,
    const std::string &playerName,
    std::optional<int> connectTimeoutMs,
    const std::atomic<bool> *cancel)
{
    // A key the server cannot check is not worth a request, nor worth keeping.
    const std::string address = submissionAddress(url_, points, playerName, scoreKeyText_);
    if (address.empty())
        return Delivery::Refused;
    // A copy, so that this call's connect time-out and cancel pointer do not stay behind in
    // options_.
    HttpOptions options = options_;
    options.connectTimeoutMs = connectTimeoutMs.value_or(options.connectTimeoutMs);
    options.cancel = cancel;
    const HttpResult result = fetch(runner_, address, kHighscoreTimeoutMs, options);
    switch (result.reach) {
    case Reach::Unreached:
        return Delivery::NotSent;
    case Reach::Unanswered:
        // Kept apart from NotSent because the server may already have stored the score.
        return Delivery::Lost;
    case Reach::Answered:
        break;
    }
    if (protocol::accepted(result.body))
        return Delivery::Accepted;
    // refusalBody is filled only for a status outside 2xx.
    return notStoredNow(result.status, result.refusalBody) ? Delivery::Deferred : Delivery::Refused;
}

} // namespace talo::net
