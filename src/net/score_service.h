#pragma once
// Sends the score of a finished game to the highscore server.

#include "net/http_get.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talo::net
{

// highscoreUrl + the submission query with its score key.
// Empty when the score key text holds no valid salt.
std::string submissionAddress(std::string_view highscoreUrl,
    std::int32_t points,
    std::string_view playerName,
    std::string_view scoreKeyText);

// What became of one submission. NotSent: no connection could be made, so the server
// certainly has not got it. Lost: sent, but no whole answer came; the server may have stored
// it. Deferred: the server said it did not store it now ("FALSE #3" with 429 or 503), so it
// may go again later. Refused: the server answered anything else but "TRUE".
enum class Delivery { Accepted, Refused, Deferred, Lost, NotSent };

// True for an answer by which the server says it has not stored the score, for now.
bool notStoredNow(int status, std::string_view body);

class HttpScoreService final
{
public:
    // `runner` waits for the request (in place when null).
    HttpScoreService(std::string_view host,
        std::string scoreKeyText,
        std::optional<int> port = std::nullopt,
        BlockingCallRunner *runner = nullptr);

    // Accepted only when the body is exactly "TRUE". `connectTimeoutMs` replaces the usual
    // limit for the connect.
    Delivery deliver(std::int32_t points,
        const std::string &playerName,
        std::optional<int> connectTimeoutMs = std::nullopt,
        const std::atomic<bool> *cancel = nullptr);
    // True when the server accepted the score.
    bool submit(std::int32_t points, const std::string &playerName)
    {
        return deliver(points, playerName) == Delivery::Accepted;
    }

private:
    std::string url_;
    std::string scoreKeyText_;
    HttpOptions options_;
    BlockingCallRunner *runner_;
};

} // namespace talo::net
