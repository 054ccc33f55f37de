#include "app/score_keeper.h"

#include <utility>

namespace talo
{

ScoreKeeper::ScoreKeeper(Courier courier, store::KeptScoresFile file, Courier background)
    : courier_(std::move(courier))
    , background_(std::move(background))
    , file_(std::move(file))
{
}

ScoreKeeper::~ScoreKeeper()
{
    stopBackground();
}

void ScoreKeeper::stopBackground()
{
    stopping_ = true;
    waitForBackground();
}

Submission ScoreKeeper::submit(std::int32_t points, const std::string &playerName)
{
    const store::KeptScore score{.points = points, .name = playerName};
    // With no server for the kept ones, this one waits with them rather than wait for nothing.
    // While the background round runs, the kept ones are its own.
    if (!roundRunning_.exchange(true)) {
        const Round round =
            sendKept(courier_, std::nullopt, store::kMaxKeptScores, std::nullopt, nullptr);
        roundRunning_ = false;
        if (round == Round::NoServer)
            return keep(score) ? Submission::Kept : Submission::NotAccepted;
    }
    switch (courier_(score, std::nullopt, nullptr)) {
    case net::Delivery::Accepted:
        return Submission::Accepted;
    case net::Delivery::NotSent:
    case net::Delivery::Deferred:
        return keep(score) ? Submission::Kept : Submission::NotAccepted;
    case net::Delivery::Refused:
    case net::Delivery::Lost:
        break;
    }
    return Submission::NotAccepted;
}

void ScoreKeeper::resendKeptInBackground()
{
    if (!background_ || stopping_)
        return;
    // The round is marked running from here, so a game over that comes first leaves it the
    // kept scores.
    if (roundRunning_.exchange(true))
        return;
    if (worker_.joinable())
        worker_.join();
    worker_ = std::thread([this] {
        sendKept(background_,
            kStartConnectTimeoutMs,
            kMaxResendsAtStart,
            std::chrono::steady_clock::now() + kStartRoundLimit,
            &stopping_);
        roundRunning_ = false;
    });
}

void ScoreKeeper::waitForBackground()
{
    if (worker_.joinable())
        worker_.join();
}

ScoreKeeper::Round ScoreKeeper::sendKept(const Courier &courier,
    std::optional<int> connectTimeoutMs,
    std::size_t most,
    std::optional<std::chrono::steady_clock::time_point> until,
    const std::atomic<bool> *cancel)
{
    for (std::size_t sent = 0; sent < most; ++sent) {
        if ((cancel != nullptr && cancel->load())
            || (until && std::chrono::steady_clock::now() >= *until))
            return Round::ServerAnswers;
        // Out of the file before it goes: a score must never be sent twice, so one that
        // cannot be crossed off is not sent at all.
        std::optional<store::KeptScore> next;
        const bool crossedOff = file_.update([&next](std::vector<store::KeptScore> &kept) {
            if (kept.empty())
                return false;
            next = kept.front();
            kept.erase(kept.begin());
            return true;
        });
        if (!next || !crossedOff)
            return Round::ServerAnswers;
        switch (courier(*next, connectTimeoutMs, cancel)) {
        case net::Delivery::Accepted:
            continue;
        case net::Delivery::NotSent:
        case net::Delivery::Deferred:
            // Back in its place: it goes first next time.
            file_.update([&next](std::vector<store::KeptScore> &kept) {
                kept.insert(kept.begin(), *next);
                return true;
            });
            return Round::NoServer;
        case net::Delivery::Lost:
            return Round::NoServer;
        case net::Delivery::Refused:
            // It reached the server, which refused it for good; the rest wait for next time.
            return Round::ServerAnswers;
        }
    }
    return Round::ServerAnswers;
}

bool ScoreKeeper::keep(const store::KeptScore &score)
{
    return file_.update([&score](std::vector<store::KeptScore> &kept) {
        kept.push_back(score);
        return true;
    });
}

} // namespace talo
