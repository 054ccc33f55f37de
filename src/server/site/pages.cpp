/*
 * Builds the German web pages as UTF-8 strings and wraps them in a Response. The list page, the
 * help and the home page each assemble a body, page() sets it into the shared frame with title and
 * styles, and html() adds status and content type. The help page's tables are generated from
 * kLevels, and static_asserts stop the build when that table no longer fits the layout or the
 * prose. Only fullList() reads the scoreboard, which is held by reference and must outlive the
 * Pages object. Nothing changes after construction, so the methods can be called in any order.
 */
#include "server/site/pages.h"

#include "core/cp1252.h"
#include "core/levels.h"

#include <algorithm>

namespace talo::server
{

namespace
{

// The operators a level draws from, in the order they are drawn.
std::string operatorNames(std::int32_t choices)
{
    static constexpr const char *kNames[] = {"+ und -", "+, - und *", "+, -, * und /"};
    // The count doubles as an index: 3 choices give entry 1, "+, - und *". Counts outside 2 to 4
    // take the nearest entry, so the array is never overrun.
    return kNames[std::clamp(choices, 2, 4) - 2];
}

// One row per level: its name, lives, seconds per task, operators and points per answer.
std::string levelRows()
{
    std::string rows;
    for (const Level &level : kLevels) {
        const Profile &p = level.profile;
        // Level names are stored in Windows-1252 and must be converted for the UTF-8 page. They go
        // in unescaped, so they must not contain HTML markup.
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
        // The first level's threshold stands for all of them, which thresholdsShared() guarantees
        // at compile time.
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
static_assert(thresholdsShared());
// The page's prose speaks of four levels, from Einfach to Unmöglich.
static_assert(std::size(kLevels) == 4, "the help page's text counts the levels");

// Status 200 is only the starting value; loading() overwrites it.
Response html(std::string page)
{
    return {200, "text/html; charset=utf-8", std::move(page), nullptr};
}

// Works in one pass, so the '&' of an entity just written is not escaped again. The bytes of a
// multi-byte UTF-8 character are all above the ASCII range and pass through unchanged. Both kinds
// of quote are replaced, so the result also fits inside an attribute value.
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

// Title and body are inserted as they are: the caller must have escaped any text that comes from
// outside.
std::string page(std::string_view title, std::string_view body)
{
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
        // A phone lays the page out at its own width, not at a desktop's shrunk to fit.
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    out += title;
    // A name may break anywhere, so the longest fits its cell; a table too wide for a phone
    // (the help page's five columns of German words) scrolls in its own box, not the page.
    out +=
        "</title>\n<style>body{font-family:sans-serif;max-width:46em;margin:1em auto;padding:0 1em}"
        "table{border-collapse:collapse;display:block;overflow-x:auto}"
        "td,th{border:1px solid #999;padding:.2em .6em}td.n{text-align:right}"
        "td.name{overflow-wrap:anywhere}</style>\n</head>\n<body>\n";
    out += body;
    out += "</body>\n</html>\n";
    return out;
}

// One item of the home page's list of links.
std::string link(std::string_view path, std::string_view label)
{
    // Path and label go in unescaped; the callers pass constants.
    std::string out = "<li><a href=\"";
    out.append(path).append("\">").append(label).append("</a></li>\n");
    return out;
}

} // namespace

// A page size of at least 1 keeps the division in fullList() from dividing by zero.
Pages::Pages(const Scoreboard &scores, int pageSize)
    : scores_(scores)
    , pageSize_(std::max(pageSize, 1))
{
}

Response Pages::fullList(std::string_view query) const
{
    const std::int64_t total = scores_.count();
    const std::int64_t size = pageSize_;
    // Rounds up: with 50 rows per page, 100 entries make 2 pages and 101 make 3. An empty list
    // would give 0 and is raised to 1, so that the clamp below has a valid range.
    const std::int64_t pages = std::max<std::int64_t>(1, (total + size - 1) / size);
    // A missing page number counts as 1, and so does one that does not parse.
    const auto asked = protocol::parseInteger(protocol::queryValue(query, "page").value_or("1"));
    // With 3 pages, page=0 shows the first and page=99 the last.
    const std::int64_t current = std::clamp<std::int64_t>(asked.value_or(1), 1, pages);
    // Ranks start at 1: page 3 with 50 rows per page begins at rank 101.
    const std::int64_t firstRank = (current - 1) * size + 1;
    const auto entries = scores_.range(firstRank, size);

    std::string body = "<h1>Talo Zezez: der ganze Highscore</h1>\n";
    if (entries.empty()) {
        body += "<p>Noch hat niemand Punkte eingetragen.</p>\n";
    } else {
        body += "<p>" + std::to_string(total) + (total == 1 ? " Eintrag" : " Einträge") + ", Seite "
            + std::to_string(current) + " von " + std::to_string(pages) + ".</p>\n";
        body += "<table>\n<tr><th>Platz</th><th>Punkte</th><th>Name</th></tr>\n";
        // Ranks simply count on from row to row, so entries with equal points still get different
        // ones.
        std::int64_t rank = firstRank;
        // Names are stored as the game sends them, in Windows-1252; the page is UTF-8.
        for (const auto &e : entries) {
            // The name is player input, so it is escaped, after the conversion to UTF-8.
            body += "<tr><td class=\"n\">" + std::to_string(rank++) + "</td><td class=\"n\">"
                + protocol::pointsText(e.points) + "</td><td class=\"name\">"
                + escapeHtml(cp1252::toUtf8(e.name)) + "</td></tr>\n";
        }
        body += "</table>\n";
    }
    body += "<p>";
    // The first page has no link back and the last none forward, so a list that fits one page
    // shows only the link home.
    if (current > 1)
        body += "<a href=\"anzeige.php?page=" + std::to_string(current - 1) + "\">Zurück</a> ";
    if (current < pages)
        body += "<a href=\"anzeige.php?page=" + std::to_string(current + 1) + "\">Weiter</a> ";
    body += "<a href=\"/\">Startseite</a></p>\n";
    return html(page("Talo Zezez – Highscore", body));
}

Response Pages::help() const
{
    // The prose holds fixed figures that do not follow kLevels. Its example counts like this: ten
    // wrong answers take 10 lives to 0, and only the eleventh goes below zero.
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
    // The headings must run in the same level order as the cells of bonusLadderRows(); both loop
    // over kLevels.
    for (const Level &level : kLevels)
        body += "<th>" + cp1252::toUtf8(level.name) + "</th>";
    body += "</tr>\n";
    body += bonusLadderRows();
    // Fixed text as well: 96 plus 5 for the answer is 101, plus 10 bonus is 111. A change to
    // Einfach's points or ladder has to be carried over by hand.
    body += R"(</table>
<p>Beispiel auf Einfach: Mit 96 Punkten bringt eine richtige Antwort 101 Punkte, dazu 10 Bonus,
macht 111.</p>
<h2>Der Highscore</h2>
<p>Ist das Spiel vorbei, schickt es deine Punkte und deinen Namen an den Highscore-Server. Ein
Schlüssel, den nur das Spiel bilden kann, schützt die Liste vor gefälschten
Einträgen. Danach kannst du dir die Top 10 ansehen. Den Namen änderst du im Menü
mit &bdquo;Namen ändern&ldquo;; er darf bis zu )";
    // The limit is in bytes, but the text may speak of characters because Windows-1252 uses one
    // byte for each.
    body += std::to_string(protocol::kMaxNameBytes);
    body += R"( Zeichen lang sein.</p>
<p>Die ganze Liste steht unter <a href="anzeige.php">Ganzer Highscore</a>.
Zur <a href="/">Startseite</a>.</p>
)";
    return html(page("Talo Zezez – Hilfe", body));
}

Response Pages::home() const
{
    std::string body = R"(<h1>Talo Zezez</h1>
<p>Ein Rechenspiel für eine Person: Plus, Minus, Mal und Geteilt gegen die Uhr, in vier
Stufen von Einfach bis Unmöglich. Wer richtig rechnet, sammelt Punkte; wer sich
verrechnet oder zu lange braucht, verliert ein Leben. Am Ende landet die Punktzahl im
Highscore.</p>
<ul>
)";
    // The paths come from the protocol constants, so these links follow when a path changes.
    body += link(protocol::kHelpPath, "Hilfe: so wird gespielt");
    body += link(protocol::kFullListPath, "Der ganze Highscore");
    body += "</ul>\n";
    return html(page("Talo Zezez", body));
}

Response Pages::loading() const
{
    Response busy = html(page("Talo Zezez – Highscore",
        "<p>Die Liste wird gerade geladen. Bitte versuche es gleich noch einmal.</p>\n"));
    // 503 marks the state as temporary, so that clients do not take this page for the list itself.
    busy.status = 503;
    return busy;
}

} // namespace talo::server
