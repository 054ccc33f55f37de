#pragma once
// Scores whose submission found no server, or that the server could not store for now, wait
// in the play folder and go again, oldest first: in the background after the start, and at
// the next game over. A score that was sent is never sent again when its answer was lost: the
// server may have stored it.

#include "core/ports.h"
#include "net/score_service.h"
#include "store/kept_scores.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace talo
{

// A dead network may only cost the background round this much connect time per score; a
// refused connect is over at once anyway.
inline constexpr int kStartConnectTimeoutMs = 1000;
// Each score sent is first crossed off on the disk, a flush each; after a long time offline
// the round after the start sends this many and leaves the rest to the game over.
inline constexpr std::size_t kMaxResendsAtStart = 10;
// No send of that round begins later than this after its start.
inline constexpr std::chrono::milliseconds kStartRoundLimit{20000};

class ScoreKeeper final : public ScoreService
{
public:
    // Sends one score; a connect time-out, when given, replaces the usual one; `cancel`, when
    // given and set, ends the request early.
    using Courier = std::function<net::Delivery(const store::KeptScore &score,
        std::optional<int> connectTimeoutMs,
        const std::atomic<bool> *cancel)>;

    // `courier` sends from the game thread at game over; `background` (one that waits in
    // place, without the game's windows) sends the round after the start.
    ScoreKeeper(Courier courier, store::KeptScoresFile file, Courier background = {});
    // Ends a background round: the request under way gives up, no other begins.
    ~ScoreKeeper() override;
    ScoreKeeper(const ScoreKeeper &) = delete;
    ScoreKeeper &operator=(const ScoreKeeper &) = delete;

    // The kept scores first, then this one. A score that cannot reach the server, or that
    // the server could not store now, is kept. While the background round runs, the kept
    // scores are left to it.
    Submission submit(std::int32_t points, const std::string &playerName) override;
    // Starts the round of the oldest kept scores on its own thread and returns at once; does
    // nothing while one runs or without a background courier.
    void resendKeptInBackground();
    // Returns once no background round runs.
    void waitForBackground();
    // Ends the background round as the destructor does; no other starts.
    void stopBackground();

private:
    // NoServer: none could be reached, the one reached did not answer, or it stores nothing
    // now.
    enum class Round { ServerAnswers, NoServer };
    // Sends kept scores oldest first while the server takes them; one round at a time.
    Round sendKept(const Courier &courier,
        std::optional<int> connectTimeoutMs,
        std::size_t most,
        std::optional<std::chrono::steady_clock::time_point> until,
        const std::atomic<bool> *cancel);
    bool keep(const store::KeptScore &score);

    Courier courier_;
    Courier background_;
    store::KeptScoresFile file_;
    // Set while a round sends kept scores, so no two requests ever work the file at once.
    std::atomic<bool> roundRunning_{false};
    std::atomic<bool> stopping_{false};
    std::thread worker_;
};

} // namespace talo
