/*
 * Answers the web requests of the score server. handle() splits the target, picks a page or an
 * action by path and query, and gives the answer through the caller's Respond, at once or later. A
 * submission passes the rate limit, the field and key checks and the refused names, in that order,
 * before the scoreboard takes it and reports whether it was stored. Reads that need more of the
 * ranking than is in memory go through afterLoad(). Game answers are plain text in Windows-1252,
 * pages are HTML in UTF-8, so names are converted for pages only. The limiter's table is kept
 * under its mutex, and the refused patterns are swapped as a whole.
 */
#include "server/site.h"

#include "core/cp1252.h"
#include "core/levels.h"
#include "net/score_key.h"
#include "server/metrics.h"
#include "server/request.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace talo::server
{

namespace
{

constexpr std::string_view kPrefix = "/Talo-zezez/";
// The limit counts decoded bytes. The help page states the same number in its prose, so change
// both together.
constexpr std::size_t kMaxNameBytes = 254;

// The operators a level draws from, in the order they are drawn.
std::string operatorNames(std::int32_t choices)
{
    // Indexed by choices - 2, so the array has to keep one entry for each value from 2 to 4; the
    // clamp holds other values to the nearest end.
    static constexpr const char *kNames[] = {"+ und -", "+, - und *", "+, -, * und /"};
    return kNames[std::clamp(choices, 2, 4) - 2];
}

// One row per level: its name, lives, seconds per task, operators and points per answer.
std::string levelRows()
{
    std::string rows;
    for (const Level &level : kLevels) {
        const Profile &p = level.profile;
        // The cells follow the order of the column headings in help(); a new column has to be
        // added in both places.
        rows += "<tr><td>" + cp1252::toUtf8(level.name) + "</td><td class=\"n\">"
            + std::to_string(p.lives) + "</td><td class=\"n\">" + std::to_string(p.countdownSeconds)
            + "</td><td>" + operatorNames(p.operatorChoices) + "</td><td class=\"n\">"
            + std::to_string(p.pointsPerRightAnswer) + "</td></tr>\n";
    }
    return rows;
}

// One row per step: its threshold, then each level's bonus in menu order.
std::string bonusLadderRows()
{
    std::string rows;
    for (std::size_t step = 0; step < std::tuple_size_v<BonusLadder>; ++step) {
        // Taking the first level's threshold for the whole row is right only because the
        // static_assert on thresholdsShared() holds.
        rows += "<tr><td class=\"n\">"
            + std::to_string(kLevels[0].profile.bonusLadder[step].threshold) + "</td>";
        for (const Level &level : kLevels)
            rows += "<td class=\"n\">+" + std::to_string(level.profile.bonusLadder[step].bonus)
                + "</td>";
        rows += "</tr>\n";
    }
    return rows;
}

// The page shows one threshold per step for all levels.
constexpr bool thresholdsShared()
{
    for (const Level &level : kLevels) {
        for (std::size_t step = 0; step < std::tuple_size_v<BonusLadder>; ++step) {
            if (level.profile.bonusLadder[step].threshold
                != kLevels[0].profile.bonusLadder[step].threshold)
                return false;
        }
    }
    return true;
}
// Fails the build, rather than showing a wrong table, when one level gets a threshold of its own.
static_assert(thresholdsShared());
// The page's prose speaks of four levels, from Einfach to Unmöglich.
static_assert(std::size(kLevels) == 4, "the help page's text counts the levels");

// The body goes out as it is, with no conversion, so text beyond ASCII must already be in
// Windows-1252.
Response text(int status, std::string body)
{
    return {status, "text/plain; charset=windows-1252", std::move(body), nullptr};
}

Response html(std::string page)
{
    return {200, "text/html; charset=utf-8", std::move(page), nullptr};
}

// Works byte by byte on UTF-8: the bytes of a multi-byte character are all 0x80 or above and never
// equal one of the five characters replaced here. Each input byte is looked at once, so the
// ampersand of an inserted entity is not escaped again.
std::string escapeHtml(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// Title and body are inserted unescaped, because the body carries markup. Text that comes from
// players must go through escapeHtml() before it gets here.
std::string page(std::string_view title, std::string_view body)
{
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    out += title;
    out +=
        "</title>\n<style>body{font-family:sans-serif;max-width:46em;margin:1em auto;padding:0 1em}"
        "table{border-collapse:collapse}td,th{border:1px solid #999;padding:.2em .6em}"
        "td.n{text-align:right}</style>\n</head>\n<body>\n";
    out += body;
    out += "</body>\n</html>\n";
    return out;
}

// Points as the game writes them: plain decimal, no sign, no leading zeros.
std::optional<std::int32_t> parsePoints(std::string_view raw)
{
    // At most ten digits, so the sum below stays under 10,000,000,000 and cannot overflow a long
    // long. "0" passes, while "007" and an empty value are refused.
    if (raw.empty() || raw.size() > 10 || (raw.size() > 1 && raw[0] == '0'))
        return std::nullopt;
    long long value = 0;
    for (char c : raw) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    // 2147483647 is the last value that passes; 2147483648 also has ten digits and is stopped
    // here, before the cast would change it.
    if (value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

} // namespace

// An empty name is acceptable. Control bytes are not: the list format puts a TAB between points
// and name and a CR after each entry, so a name holding either would break the list apart.
bool acceptableName(std::string_view name)
{
    if (name.size() > kMaxNameBytes)
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, a Windows-1252 letter such as 0xFC is negative and would count as
        // below 0x20 without this cast.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// At least 1 a minute: with less, a bucket would never reach the whole token that allow() takes.
SubmissionLimit::SubmissionLimit(int perMinute)
    : perMinute_(std::max(perMinute, 1))
{
}

// A token bucket per peer: each allowed call costs one token, and perMinute_ tokens flow back over
// a minute. `firstRefusal` is set at most once a minute for a bucket, so that the caller can log
// without flooding the log.
bool SubmissionLimit::allow(
    std::string_view peer, std::chrono::steady_clock::time_point now, bool &firstRefusal)
{
    using namespace std::chrono;
    firstRefusal = false;
    std::lock_guard lock(mutex_);
    // Full buckets tell nothing: drop them rather than keep every address ever seen. Should a
    // flood of fresh addresses fill the table within a minute, start it afresh: those
    // addresses would have got full buckets anyway.
    if (buckets_.size() >= 65536) {
        // A bucket untouched for a minute has refilled completely, so a new one made later stands
        // for the same state. This runs before the lookup below, since erasing could otherwise
        // invalidate the reference to the bucket in use.
        std::erase_if(buckets_, [&](const auto &item) {
            return now - item.second.updated >= minutes(1);
        });
        if (buckets_.size() >= 32768)
            buckets_.clear();
    }
    // A new peer starts with a full bucket and may send perMinute_ submissions in one burst.
    auto [it, fresh] = buckets_.try_emplace(std::string(peer), Bucket{perMinute_, now, {}});
    Bucket &b = it->second;
    if (!fresh) {
        // With 30 a minute, 10 seconds bring 10 / 60 * 30 = 5 tokens. The count is fractional, so
        // a refused call that moves `updated` forward does not lose the part of a token gained so
        // far.
        const double refill = duration<double>(now - b.updated).count() / 60.0 * perMinute_;
        b.tokens = std::min(perMinute_, b.tokens + refill);
        b.updated = now;
    }
    if (b.tokens >= 1.0) {
        b.tokens -= 1.0;
        return true;
    }
    // A default time point means that no refusal of this bucket has been reported yet.
    if (b.lastLogged == steady_clock::time_point{} || now - b.lastLogged >= minutes(1)) {
        b.lastLogged = now;
        firstRefusal = true;
    }
    return false;
}

// limit_ is built from settings_, so the class must declare settings_ before it: members are
// initialised in the order of their declaration.
Site::Site(Scoreboard &scores, SiteSettings settings, Metrics *metrics)
    : scores_(scores)
    , settings_(std::move(settings))
    , limit_(settings_.submissionsPerMinute)
    , metrics_(metrics)
{
    // fullList() divides by the page size, so zero must not get through.
    settings_.pageSize = std::max(settings_.pageSize, 1);
    settings_.listMax = std::max(settings_.listMax, 1);
}

namespace
{

// Keeps the pointer and not a copy, so `route` must outlive the response; the callers pass string
// literals.
Response routed(const char *route, Response r)
{
    r.route = route;
    return r;
}

// For an answer given later (after the writer or the load): labelled when it is given.
Site::Respond labelled(const char *route, Site::Respond respond)
{
    return [route, respond = std::move(respond)](Response r) {
        respond(routed(route, std::move(r)));
    };
}

} // namespace

// Calls `respond` once for a request, but for submissions and reads that wait for the load this
// may happen after handle() has returned, on another thread.
void Site::handle(const Request &request, Respond respond)
{
    const Target t = splitTarget(request.target);
    if (t.path == "/")
        return respond(routed("home", home()));
    if (t.path.substr(0, kPrefix.size()) == kPrefix) {
        const std::string_view file = t.path.substr(kPrefix.size());
        if (file == "Highscore.php") {
            // "from" without "Points" is a read. Everything else counts as a submission, even an
            // empty query, which then uses up a token and gets the 400 of checkSubmission().
            if (queryValue(t.query, "from") && !queryValue(t.query, "Points")) {
                if (!scores_.loaded()) {
                    const auto range = parseRankRange(t.query, settings_.listMax);
                    // A range that does not parse does not wait for the load: it falls through to
                    // list(), which refuses it with 400.
                    if (range && !scores_.canAnswer(range->first, range->count))
                        return afterLoad(
                            t.query, &Site::list, labelled("list", std::move(respond)));
                }
                return respond(routed("list", list(t.query)));
            }
            return submit(t.query, request, labelled("submit", std::move(respond)));
        }
        // Its page count needs them all.
        if (file == "anzeige.php") {
            if (!scores_.loaded())
                return afterLoad(
                    t.query, &Site::fullList, labelled("full_list", std::move(respond)));
            return respond(routed("full_list", fullList(t.query)));
        }
        if (file == "hilfe.html")
            return respond(routed("help", help()));
    }
    respond(routed("other", text(404, "Nicht gefunden\n")));
}

// Also called from the scoreboard's answer callback, so not only on the thread that runs handle().
void Site::refuse(Refusal why)
{
    if (metrics_)
        metrics_->refused(why);
}

void Site::submit(std::string_view query, const Request &request, Respond respond)
{
    // Counted before the key is checked, so that forged submissions cannot burn the CPU either.
    bool firstRefusal = false;
    // The limit is shared by a whole peer group where one is given; otherwise each peer has its
    // own.
    const std::string_view group = request.peerGroup.empty() ? request.peer : request.peerGroup;
    if (!limit_.allow(group, std::chrono::steady_clock::now(), firstRefusal)) {
        refuse(Refusal::Limit);
        if (firstRefusal && settings_.log) {
            std::string line = "talo-zezez-server: " + std::string(group.substr(0, 64));
            line += " submissions over the limit of "
                + std::to_string(settings_.submissionsPerMinute) + " a minute; refused for now\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
        }
        return respond(text(429, "FALSE #3"));
    }
    Response checked = checkSubmission(query);
    if (checked.status != 200) {
        // Relies on checkSubmission() using 403 for a wrong key alone; another 403 there would be
        // counted as a key refusal.
        refuse(checked.status == 403 ? Refusal::Key : Refusal::Malformed);
        return respond(std::move(checked));
    }
    // Dereferenced without a test because status 200 from checkSubmission() means that both fields
    // are present, the points parse and the name decodes. Keep these lines behind that check.
    const auto points = parsePoints(*queryValue(query, "Points"));
    auto name = percentDecode(*queryValue(query, "Name"));
    if (refusedName(*name)) {
        refuse(Refusal::RefusedName);
        return respond(text(403, "FALSE #2"));
    }
    // A HEAD request goes through the same checks and uses a token, but stores nothing.
    if (request.head)
        return respond(std::move(checked));
    // The callback may run after this call has returned, on the scoreboard's writer thread or
    // where its runner sends it. It therefore owns `respond` and holds no reference to `query` or
    // `request`; this Site must outlive the answers still due.
    scores_.add(*points, std::move(*name), [this, respond = std::move(respond)](bool stored) {
        if (!stored)
            refuse(Refusal::Database);
        respond(stored ? text(200, "TRUE") : text(503, "FALSE #3"));
    });
}

// Right after a start the ranking holds the first page only: a deeper read waits for the rest
// (off the network threads), or is told to come back when that takes too long.
void Site::afterLoad(
    std::string_view query, Response (Site::*answer)(std::string_view), Respond respond)
{
    // The query is copied into the lambda, since the view may point at a request that is gone when
    // the load ends.
    scores_.whenLoaded(
        [this, query = std::string(query), answer, respond = std::move(respond)](bool loaded) {
            if (loaded)
                return respond((this->*answer)(query));
            // The game reads the list as plain text; only the page for people gets its message as
            // HTML.
            if (answer != &Site::fullList)
                return respond(text(503, "FALSE #3"));
            Response busy = html(page("Talo Zezez – Highscore",
                "<p>Die Liste wird gerade geladen. Bitte versuche es gleich noch einmal.</p>\n"));
            // html() sets 200, so the status has to be replaced after the page is built.
            busy.status = 503;
            respond(std::move(busy));
        });
}

// The answer a submission gets when it is stored; a refusal when it may not be.
Response Site::checkSubmission(std::string_view query) const
{
    const auto rawPoints = queryValue(query, "Points");
    const auto rawName = queryValue(query, "Name");
    const auto key = queryValue(query, "Key");
    if (!rawPoints || !rawName || !key)
        return text(400, "FALSE #1");
    const auto points = parsePoints(*rawPoints);
    // Percent-encoding turns one byte into at most three characters, so 254 bytes need up to 762.
    // Anything longer is refused before a key is computed for it.
    if (!points || rawName->size() > 3 * kMaxNameBytes)
        return text(400, "FALSE #1");

    // The key covers the values exactly as they stand in the query, as the game built them.
    std::string keyInput(*rawPoints);
    // Points and encoded name are joined with nothing between them: Points=120 and Name=A%20B give
    // "120A%20B". Decoding first would give a different key.
    keyInput += *rawName;
    const std::string expected = net::scoreKey(keyInput, settings_.scoreKeyText);
    // An empty result never counts as a match; otherwise an empty Key parameter would equal it.
    if (expected.empty() || *key != expected)
        return text(403, "FALSE #2");

    // The length is checked again on the decoded name: 300 plain letters pass the limit of 762
    // above but not the 254 of acceptableName().
    const auto name = percentDecode(*rawName);
    if (!name || !acceptableName(*name))
        return text(400, "FALSE #1");
    return text(200, "TRUE");
}

Response Site::list(std::string_view query)
{
    // One answer carries at most listMax entries.
    const auto range = parseRankRange(query, settings_.listMax);
    if (!range)
        return text(400, "FALSE #1");
    Response r = text(200, {});
    // Ready answers all begin at rank 1. preparedList() gives null for a count it does not keep,
    // and the body is then built from the ranking.
    if (range->first == 1)
        r.prepared = scores_.preparedList(range->count);
    if (!r.prepared)
        r.body = scores_.listBody(range->first, range->count);
    return r;
}

Response Site::fullList(std::string_view query)
{
    const std::int64_t total = scores_.count();
    const std::int64_t size = settings_.pageSize;
    // Rounds up: 101 entries at 50 a page give (101 + 49) / 50 = 3 pages. An empty list still has
    // one page, which keeps the clamp below valid.
    const std::int64_t pages = std::max<std::int64_t>(1, (total + size - 1) / size);
    const auto asked = parseInteger(queryValue(query, "page").value_or("1"));
    // A page that is no number becomes 1, and one out of range goes to the nearest end: page 9 of
    // 3 shows page 3, which at 50 a page starts at rank 101.
    const std::int64_t current = std::clamp<std::int64_t>(asked.value_or(1), 1, pages);
    const std::int64_t firstRank = (current - 1) * size + 1;
    const auto entries = scores_.range(firstRank, size);

    std::string body = "<h1>Talo Zezez: der ganze Highscore</h1>\n";
    if (entries.empty()) {
        body += "<p>Noch hat niemand Punkte eingetragen.</p>\n";
    } else {
        body += "<p>" + std::to_string(total) + (total == 1 ? " Eintrag" : " Einträge") + ", Seite "
            + std::to_string(current) + " von " + std::to_string(pages) + ".</p>\n";
        body += "<table>\n<tr><th>Platz</th><th>Punkte</th><th>Name</th></tr>\n";
        std::int64_t rank = firstRank;
        // Names are stored as the game sends them, in Windows-1252; the page is UTF-8.
        for (const auto &e : entries) {
            // The name is the one cell with text from players, hence the escaping, done after the
            // conversion to UTF-8. `rank` counts on from the page's first rank.
            body += "<tr><td class=\"n\">" + std::to_string(rank++) + "</td><td class=\"n\">"
                + net::pointsText(e.points) + "</td><td>" + escapeHtml(cp1252::toUtf8(e.name))
                + "</td></tr>\n";
        }
        body += "</table>\n";
    }
    body += "<p>";
    if (current > 1)
        body += "<a href=\"anzeige.php?page=" + std::to_string(current - 1) + "\">Zurück</a> ";
    if (current < pages)
        body += "<a href=\"anzeige.php?page=" + std::to_string(current + 1) + "\">Weiter</a> ";
    body += "<a href=\"/\">Startseite</a></p>\n";
    return html(page("Talo Zezez – Highscore", body));
}

Response Site::help() const
{
    // The tables below come from kLevels, but the numbers in the prose are fixed text: the 10
    // lives, the example from 96 to 111 points and the name length. They have to be changed by
    // hand along with the game's values.
    std::string body =
        R"(<h1>Talo Zezez: Hilfe</h1>
<h2>So wird gespielt</h2>
<p>Jede Aufgabe ist eine Rechnung mit zwei ganzen Zahlen: plus, minus, mal oder geteilt
(ganzzahlig, ohne Rest). Darunter stehen fünfzehn Knöpfe mit Ergebnissen;
mindestens einer davon trägt das richtige. Klicke ihn an, bevor der Countdown
abläuft.</p>
<p>Eine richtige Antwort bringt Punkte. Eine falsche Antwort oder eine abgelaufene Zeit kostet
ein Leben. Das Spiel ist vorbei, wenn die Leben unter null sinken: mit 10 Leben beendet also
erst die elfte falsche Antwort das Spiel. Mit jeder richtigen Antwort werden die Zahlen der
Aufgaben größer.</p>
<h2>Die vier Stufen</h2>
<table>
<tr><th>Stufe</th><th>Leben</th><th>Sekunden pro Aufgabe</th><th>Rechenarten</th><th>Punkte pro richtige Aufgabe</th></tr>
)";
    body += levelRows();
    body += R"(</table>
<p>Die Stufe wählst du im Menü &bdquo;Talo Zezez Schwierigkeit&ldquo;; das Spiel startet dann neu.</p>
<h2>Die Bonusleiter</h2>
<p>Nach den Punkten für eine richtige Antwort werden die Stufen der Leiter von oben nach
unten geprüft. Liegen deine Punkte <em>über</em> der Schwelle einer Stufe, kommt
ihr Bonus dazu, und die nächste Stufe sieht schon die neue Summe. So kann eine einzige
Antwort mehrere Stufen auf einmal nehmen.</p>
<table>
<tr><th>Punkte über</th>)";
    // Goes through kLevels in the same order as bonusLadderRows(), so that each heading stands
    // above its own bonuses.
    for (const Level &level : kLevels)
        body += "<th>" + cp1252::toUtf8(level.name) + "</th>";
    body += "</tr>\n";
    body += bonusLadderRows();
    body += R"(</table>
<p>Beispiel auf Einfach: Mit 96 Punkten bringt eine richtige Antwort 101 Punkte, dazu 10 Bonus,
macht 111.</p>
<h2>Der Highscore</h2>
<p>Ist das Spiel vorbei, schickt es deine Punkte und deinen Namen an den Highscore-Server. Ein
Schlüssel, den nur das Spiel bilden kann, schützt die Liste vor gefälschten
Einträgen. Danach kannst du dir die Top 10 ansehen. Den Namen änderst du im Menü
mit &bdquo;Namen ändern&ldquo;; er darf bis zu 254 Zeichen lang sein.</p>
<p>Die ganze Liste steht unter <a href="anzeige.php">Ganzer Highscore</a>.
Zur <a href="/">Startseite</a>.</p>
)";
    return html(page("Talo Zezez – Hilfe", body));
}

Response Site::home() const
{
    const std::string body = R"(<h1>Talo Zezez</h1>
<p>Ein Rechenspiel für eine Person: Plus, Minus, Mal und Geteilt gegen die Uhr, in vier
Stufen von Einfach bis Unmöglich. Wer richtig rechnet, sammelt Punkte; wer sich
verrechnet oder zu lange braucht, verliert ein Leben. Am Ende landet die Punktzahl im
Highscore.</p>
<ul>
<li><a href="/Talo-zezez/hilfe.html">Hilfe: so wird gespielt</a></li>
<li><a href="/Talo-zezez/anzeige.php">Der ganze Highscore</a></li>
</ul>
)";
    return html(page("Talo Zezez", body));
}

} // namespace talo::server

namespace talo::server
{

namespace
{

// '*' matches any bytes, '?' one byte, everything else itself.
bool globMatch(std::string_view pattern, std::string_view name)
{
    // `star` is the place of the last star met in the pattern, and `resume` the place in the name
    // where the text after that star was last tried.
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            // On a mismatch the last star takes one byte more and the rest is tried again. "*ab"
            // on "aab": 'a' fits at 0, 'b' fails at 1, so matching restarts at 1 and both letters
            // fit.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so only stars may be left in the pattern: "ab*" matches "ab", "ab?"
    // does not.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

} // namespace

// Replaces the whole list in one step. A request that is matching at that moment keeps the old
// list alive through its own shared pointer, so patterns can be changed while requests are served.
void Site::refuseNames(std::vector<std::string> patterns)
{
    refusedNames_.store(std::make_shared<const std::vector<std::string>>(std::move(patterns)));
}

// Refuses nothing until refuseNames() has been called, as the pointer is null until then. Names
// are compared byte by byte after percent-decoding, so case counts and patterns must use the
// encoding of the names.
bool Site::refusedName(std::string_view name) const
{
    const auto patterns = refusedNames_.load();
    return patterns && std::any_of(patterns->begin(), patterns->end(), [&](const std::string &p) {
        return globMatch(p, name);
    });
}

} // namespace talo::server
