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

// highscoreUrl + "?from=" + firstRank, plus "&to=" + (firstRank + count) when count > 0.
std::string listAddress(std::string_view highscoreUrl, std::int32_t firstRank, std::int32_t count);

// Leading blanks, an optional sign, then decimal digits, or '$' and hex digits, or '%' and
// binary digits, in 32-bit wrap-around arithmetic. 0 when no digit follows; the rest is
// ignored.
std::int32_t readPoints(std::string_view field);

// One entry per CR-terminated line (text after the last CR is ignored): points from the text
// before the first TAB, the name between the first and the second TAB, bytes unchanged.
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
