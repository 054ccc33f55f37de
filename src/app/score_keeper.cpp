#include "app/score_keeper.h"

#include <utility>

namespace talo
{

ScoreKeeper::ScoreKeeper(Courier courier, store::KeptScoresFile file)
    : courier_(std::move(courier))
    , file_(std::move(file))
{
}

Submission ScoreKeeper::submit(std::int32_t points, const std::string &playerName)
{
    const store::KeptScore score{.points = points, .name = playerName};
    // With no server for the kept ones, this one waits with them rather than wait for nothing.
    if (sendKept(std::nullopt, store::kMaxKeptScores) == Round::NoServer)
        return keep(score) ? Submission::Kept : Submission::NotAccepted;
    switch (courier_(score, std::nullopt)) {
    case net::Delivery::Accepted:
        return Submission::Accepted;
    case net::Delivery::NotSent:
        return keep(score) ? Submission::Kept : Submission::NotAccepted;
    case net::Delivery::Refused:
    case net::Delivery::Lost:
        break;
    }
    return Submission::NotAccepted;
}

void ScoreKeeper::resendKept()
{
    sendKept(kStartConnectTimeoutMs, kMaxResendsAtStart);
}

ScoreKeeper::Round ScoreKeeper::sendKept(std::optional<int> connectTimeoutMs, std::size_t most)
{
    std::vector<store::KeptScore> kept = file_.load();
    for (std::size_t sent = 0; sent < most && !kept.empty(); ++sent) {
        const store::KeptScore next = kept.front();
        kept.erase(kept.begin());
        // Out of the file before it goes: a score must never be sent twice, so one that
        // cannot be crossed off is not sent at all.
        if (!file_.save(kept))
            return Round::ServerAnswers;
        switch (courier_(next, connectTimeoutMs)) {
        case net::Delivery::Accepted:
            continue;
        case net::Delivery::NotSent:
            kept.insert(kept.begin(), next);
            file_.save(kept);
            return Round::NoServer;
        case net::Delivery::Lost:
            return Round::NoServer;
        case net::Delivery::Refused:
            // It reached the server, which said no; the rest wait for the next time.
            return Round::ServerAnswers;
        }
    }
    return Round::ServerAnswers;
}

bool ScoreKeeper::keep(const store::KeptScore &score)
{
    std::vector<store::KeptScore> kept = file_.load();
    kept.push_back(score);
    return file_.save(kept);
}

} // namespace talo
