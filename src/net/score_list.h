#pragma once
// The online score list: download and the reading of the server's answer.

#include "core/ports.h"
#include "net/http_get.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talo::net
{

// highscoreUrl + the list query for those ranks.
std::string listAddress(std::string_view highscoreUrl, std::int32_t firstRank, std::int32_t count);

// The entries of a list answer in their order, names as bytes unchanged.
std::vector<ScoreEntry> parseScoreList(std::string_view body);

class HttpScoreList final : public ScoreList
{
public:
    // `runner` waits for the request (in place when null).
    explicit HttpScoreList(std::string_view host,
        std::optional<int> port = std::nullopt,
        BlockingCallRunner *runner = nullptr);

    bool download(std::int32_t firstRank, std::int32_t count) override;
    const std::vector<ScoreEntry> &entries() const override { return entries_; }

private:
    std::string url_;
    HttpOptions options_;
    BlockingCallRunner *runner_;
    std::vector<ScoreEntry> entries_;
};

} // namespace talo::net
