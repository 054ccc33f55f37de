#include "server/site/router.h"

#include "server/http/target.h"

#include <algorithm>

namespace talo::server
{

namespace
{

SiteSettings normalized(SiteSettings settings)
{
    settings.pageSize = std::max(settings.pageSize, 1);
    settings.listMax = std::max(settings.listMax, 1);
    return settings;
}

Response routed(const char *route, Response r)
{
    r.route = route;
    return r;
}

// For an answer given later (after the writer or the load): labelled when it is given.
Handler::Respond labelled(const char *route, Handler::Respond respond)
{
    return [route, respond = std::move(respond)](Response r) {
        respond(routed(route, std::move(r)));
    };
}

} // namespace

Router::Router(Scoreboard &scores, SiteSettings settings, Metrics *metrics)
    : scores_(scores)
    , settings_(normalized(std::move(settings)))
    , api_(scores, settings_, metrics)
    , pages_(scores, settings_.pageSize)
{
}

void Router::handle(const Request &request, Respond respond)
{
    const Target t = splitTarget(request.target);
    if (t.path == "/")
        return respond(routed("home", pages_.home()));
    if (t.path == protocol::kHighscorePath) {
        if (!protocol::isListQuery(t.query))
            return api_.submit(t.query, request, labelled("submit", std::move(respond)));
        if (api_.listNeedsRanking(t.query)) {
            return afterLoad(
                [this, query = std::string(t.query)] {
                    return api_.list(query);
                },
                answered(protocol::kNotNow),
                labelled("list", std::move(respond)));
        }
        return respond(routed("list", api_.list(t.query)));
    }
    // Its page count needs them all.
    if (t.path == protocol::kFullListPath) {
        if (!scores_.loaded()) {
            return afterLoad(
                [this, query = std::string(t.query)] {
                    return pages_.fullList(query);
                },
                pages_.loading(),
                labelled("full_list", std::move(respond)));
        }
        return respond(routed("full_list", pages_.fullList(t.query)));
    }
    if (t.path == protocol::kHelpPath)
        return respond(routed("help", pages_.help()));
    respond(routed("other", plainText(404, "Nicht gefunden\n")));
}

bool Router::answerNow(const Request &request, ReadyAnswer &out)
{
    const Target t = splitTarget(request.target);
    if (t.path != protocol::kHighscorePath || !protocol::isListQuery(t.query))
        return false;
    const auto range = protocol::parseRankRange(t.query, settings_.listMax);
    if (!range || range->first != 1 || (!scores_.loaded() && !scores_.canAnswer(1, range->count)))
        return false;
    out.body = scores_.preparedList(range->count);
    // An empty list has an answer of its own (ScoreApi::list).
    if (!out.body || out.body->empty())
        return false;
    out.status = 200;
    out.contentType = protocol::kTextContentType;
    out.route = "list";
    return true;
}

// Right after a start the ranking holds the first page only: a deeper read waits for the rest
// (off the network threads), or is told to come back when that takes too long.
void Router::afterLoad(std::function<Response()> answer, Response busy, Respond respond)
{
    scores_.whenLoaded(
        [answer = std::move(answer), busy = std::move(busy), respond = std::move(respond)](
            bool loaded) {
            respond(loaded ? answer() : busy);
        });
}

} // namespace talo::server
