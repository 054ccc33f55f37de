#pragma once
// Scores whose submission found no server wait in the play folder and go again, oldest
// first, at the next game over or start. A score that was sent is never sent again, even when
// its answer was lost: the server may have stored it.

#include "core/ports.h"
#include "net/score_service.h"
#include "store/kept_scores.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talo
{

// At start-up a dead network may only cost this much connect time; a refused connect is
// over at once anyway.
inline constexpr int kStartConnectTimeoutMs = 1000;
// Each score sent is first crossed off on the disk, a flush each; after a long time offline
// the start sends this many and leaves the rest to the game over.
inline constexpr std::size_t kMaxResendsAtStart = 10;

class ScoreKeeper final : public ScoreService
{
public:
    // Sends one score; a connect time-out, when given, replaces the usual one.
    using Courier = std::function<net::Delivery(
        const store::KeptScore &score, std::optional<int> connectTimeoutMs)>;

    ScoreKeeper(Courier courier, store::KeptScoresFile file);

    // The kept scores first, then this one. A score that cannot reach the server is kept.
    Submission submit(std::int32_t points, const std::string &playerName) override;
    // The oldest kept scores alone, with the short connect limit of the start.
    void resendKept();

private:
    // NoServer: none could be reached, or the one reached did not answer.
    enum class Round { ServerAnswers, NoServer };
    // Sends kept scores oldest first while the server takes them.
    Round sendKept(std::optional<int> connectTimeoutMs, std::size_t most);
    bool keep(const store::KeptScore &score);

    Courier courier_;
    store::KeptScoresFile file_;
};

} // namespace talo
