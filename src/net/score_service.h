#pragma once
// Sends the score of a finished game to the highscore server.

#include "core/ports.h"
#include "net/http_get.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talo::net
{

// highscoreUrl + "?Points=" + points + "&Name=" + encoded name + "&Key=" + score key.
// Empty when the score key text holds no valid salt.
std::string submissionAddress(std::string_view highscoreUrl,
    std::int32_t points,
    std::string_view playerName,
    std::string_view scoreKeyText);

class HttpScoreService final : public ScoreService
{
public:
    // `runner` waits for the request (in place when null).
    HttpScoreService(std::string_view host,
        std::string scoreKeyText,
        std::optional<int> port = std::nullopt,
        BlockingCallRunner *runner = nullptr);

    // Accepted only when the body is exactly "TRUE".
    bool submit(std::int32_t points, const std::string &playerName) override;

private:
    std::string url_;
    std::string scoreKeyText_;
    HttpOptions options_;
    BlockingCallRunner *runner_;
};

} // namespace talo::net
