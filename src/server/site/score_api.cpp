/*
 * Checks the game's score submissions before handing them to the scoreboard, and answers list
 * requests from it. A submission passes the limit, format, key and name checks in turn; a failed
 * one is counted and answered at once, while an accepted score is answered from the board's
 * callback. list does not test whether the entries it needs are loaded, so callers ask
 * listNeedsRanking first. The board and the settings are held by reference and must outlive the
 * object.
 */
#include "server/site/score_api.h"

#include "protocol/score_key.h"
#include "server/http/metrics.h"

#include <algorithm>
#include <cstdio>

namespace talo::server
{

ScoreApi::ScoreApi(Scoreboard &scores, const SiteSettings &settings, Metrics *metrics)
    : scores_(scores)
    , settings_(settings)
    , limit_(settings.submissionsPerMinute)
    , metrics_(metrics)
{
}

void ScoreApi::refuse(Refusal why)
{
    if (metrics_)
        metrics_->refused(why);
}

void ScoreApi::logOverLimit(std::string_view group) const
{
    if (!settings_.log)
        return;
    // The group adds at most 64 bytes, and a single fwrite keeps the line whole among other
    // threads' output.
    std::string line = "talo-zezez-server: " + std::string(group.substr(0, 64));
    line += " submissions over the limit of " + std::to_string(settings_.submissionsPerMinute)
        + " a minute; refused for now\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void ScoreApi::submit(std::string_view query, const Request &request, Handler::Respond respond)
{
    // Counted before the key is checked, so that forged submissions cannot burn the CPU either.
    bool firstRefusal = false;
    // Addresses of one group share an allowance; a peer without a group is counted alone.
    const std::string_view group = request.peerGroup.empty() ? request.peer : request.peerGroup;
    if (!limit_.allow(group, std::chrono::steady_clock::now(), firstRefusal)) {
        refuse(Refusal::Limit);
        if (firstRefusal)
            logOverLimit(group);
        return respond(answered(protocol::kOverLimit));
    }
    const auto submission = protocol::readSubmission(query);
    if (!submission) {
        refuse(Refusal::Malformed);
        return respond(answered(protocol::kMalformed));
    }
    // The key covers the values exactly as they stand in the query, as the game built them.
    const std::string expected =
        protocol::scoreKey(protocol::keyInput(submission->pointsText, submission->encodedName),
            settings_.scoreKeyText);
    // Without the empty test, a submission with an empty key would pass whenever no expected key
    // came out.
    if (expected.empty() || submission->key != expected) {
        refuse(Refusal::Key);
        return respond(answered(protocol::kWrongKey));
    }
    auto name = protocol::decodeName(submission->encodedName);
    if (!name) {
        refuse(Refusal::Malformed);
        return respond(answered(protocol::kMalformed));
    }
    if (refusedName(*name)) {
        refuse(Refusal::RefusedName);
        return respond(answered(protocol::kRefusedName));
    }
    // A HEAD request goes through all the checks but stores nothing.
    if (request.head)
        return respond(answered(protocol::kStored));
    // The board drops the callback uncalled when the outcome is not known in time: then the
    // connection closes without an answer.
    struct Reply {
        Handler::Respond respond;
        // Runs when the last copy of the callback is gone; a respond still set then means that
        // nobody has answered.
        ~Reply()
        {
            if (!respond)
                return;
            Response r;
            r.route = "submit";
            r.unanswered = true;
            respond(std::move(r));
        }
    };
    auto reply = std::make_shared<Reply>();
    reply->respond = std::move(respond);
    scores_.add(submission->points, std::move(*name), [this, reply](bool stored) {
        if (!stored)
            refuse(Refusal::Database);
        // A moved-from callback need not be empty, so it is cleared by hand; otherwise the
        // destructor could answer a second time.
        auto answer = std::move(reply->respond);
        reply->respond = nullptr;
        answer(answered(stored ? protocol::kStored : protocol::kNotNow));
    });
}

bool ScoreApi::listNeedsRanking(std::string_view query) const
{
    if (scores_.loaded())
        return false;
    const auto range = protocol::parseRankRange(query, settings_.listMax);
    // A malformed range needs no waiting: list refuses it at once.
    return range && !scores_.canAnswer(range->first, range->count);
}

Response ScoreApi::list(std::string_view query)
{
    // One answer carries at most listMax entries.
    const auto range = protocol::parseRankRange(query, settings_.listMax);
    if (!range)
        return answered(protocol::kMalformed);
    Response r = plainText(200, {});
    if (range->first == 1)
        r.prepared = scores_.preparedList(range->count);
    if (!r.prepared)
        r.body = scores_.listBody(range->first, range->count);
    // Tests a prepared and a built list alike; an empty prepared one is dropped in favour of the
    // body set here.
    if (r.content().empty()) {
        r.prepared.reset();
        r.body = protocol::kEmptyList;
    }
    return r;
}

void ScoreApi::refuseNames(std::vector<std::string> patterns)
{
    refusedNames_.assign(std::move(patterns));
}

bool ScoreApi::refusedName(std::string_view name) const
{
    return refusedNames_.refused(name);
}

} // namespace talo::server
