/*
 * Renders the counters of the HTTP layer, the scoreboard and the kernel's view of this process as
 * one Prometheus text page, and answers health checks. MetricsSite::handle picks the answer by
 * path; for the page, metricsPage reads the figures anew on each request and hands them to a
 * prometheus::Writer, whose text becomes the body. Each metric is announced by family() before its
 * samples follow. Reasons kept as enumerations get their label text from small arrays here, which
 * have to follow the order of the enumerators.
 */
#include "server/ops/metrics_page.h"

#include "server/http/target.h"
#include "server/ops/prometheus.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace talo::server
{

namespace
{

// What the kernel says of this process; zeros where it says nothing.
struct ProcessStats {
    // User and system time together, converted from clock ticks.
    double cpuSeconds = 0;
    // The kernel counts this one in pages, virtualBytes in bytes already.
    double residentBytes = 0;
    double virtualBytes = 0;
    double openFds = 0;
    // The soft limit, which is the one that makes open() fail.
    double maxFds = 0;
};

ProcessStats processStats()
{
    // The sources below are independent: one that cannot be read leaves its own fields at zero and
    // the others still get filled.
    ProcessStats p;
    std::ifstream statFile("/proc/self/stat");
    // Files in /proc report no useful size, so the text is read to its end. A file that did not
    // open gives an empty string, in which no ')' is found.
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: the fields start after the last ')'.
    const auto close = stat.rfind(')');
    if (close != std::string::npos) {
        // Extraction by >> splits at any run of white space, so f holds one field each without
        // blanks.
        std::istringstream fields(stat.substr(close + 1));
        std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
        // Field 3 of proc(5) (the state) is f[0]: utime 14, stime 15, vsize 23, rss 24.
        if (f.size() > 21) {
            // sysconf returns -1 on failure; the fallback of 100 below also keeps the division
            // away from zero.
            const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
            // A field n of proc(5) is f[n - 3]. With utime 250, stime 50 and 100 ticks a second
            // this gives 3 seconds.
            p.cpuSeconds = (std::stod(f[11]) + std::stod(f[12])) / (ticks > 0 ? ticks : 100);
            p.virtualBytes = std::stod(f[20]);
            // 1000 resident pages of 4096 bytes come out as 4096000.
            p.residentBytes = std::stod(f[21]) * static_cast<double>(sysconf(_SC_PAGESIZE));
        }
    }
    // The error_code forms do not throw: a missing or unreadable directory leaves the count at
    // zero, and an error on the way ends the loop with what was counted so far.
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator();
         it.increment(ec))
        ++p.openFds;
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0)
        p.maxFds = static_cast<double>(lim.rlim_cur);
    return p;
}

// Takes an index into Metrics::kStatuses, not a status code. An entry that is zero or negative is
// the slot shared by the statuses without one of their own, shown as "other".
std::string statusLabel(std::size_t s)
{
    const int status = Metrics::kStatuses[s];
    return status > 0 ? std::to_string(status) : std::string("other");
}

// For a metric with a single sample and no labels: it writes the family and the sample under the
// same name, so the two cannot differ. Metrics with labels call the writer themselves, one family
// and then a sample for each label set.
void simple(prometheus::Writer &w,
    std::string_view name,
    std::string_view type,
    std::string_view help,
    double value)
{
    w.family(name, type, help);
    w.sample(name, {}, value);
}

} // namespace

// Names follow Prometheus's conventions: base units (seconds, bytes) in the name, counters end
// in _total. The names of earlier releases stay as they were, for the dashboards built on them.
std::string metricsPage(const Metrics &metrics, const Scoreboard &scores)
{
    prometheus::Writer w;
    // Requests, as the access log writes them.
    w.family("talo_http_requests_total", "counter", "HTTP requests answered, by route and status.");
    // Pairs of route and status that were never counted are left out, which keeps the page short;
    // such a series first appears with its first request.
    for (std::size_t r = 0; r < Metrics::kRoutes.size(); ++r)
        for (std::size_t s = 0; s < Metrics::kStatuses.size(); ++s)
            if (const auto n = metrics.requests(r, s))
                w.sample("talo_http_requests_total",
                    {{"route", Metrics::kRoutes[r]}, {"status", statusLabel(s)}},
                    static_cast<double>(n));
    w.family("talo_http_request_duration_seconds",
        "histogram",
        "Time from the complete request to its answer, by route and status.");
    // The writer takes vectors, the bounds are a fixed array. One copy serves all the histograms
    // below.
    const std::vector<double> durationBounds(
        Metrics::kDurationBounds.begin(), Metrics::kDurationBounds.end());
    for (std::size_t r = 0; r < Metrics::kRoutes.size(); ++r) {
        for (std::size_t s = 0; s < Metrics::kStatuses.size(); ++s) {
            // A histogram costs one line a bucket, so a pair without a single request is skipped
            // here too.
            const auto counts = metrics.durations(r, s);
            if (std::all_of(counts.begin(), counts.end(), [](std::uint64_t n) {
                    return n == 0;
                }))
                continue;
            w.histogram("talo_http_request_duration_seconds",
                durationBounds,
                std::vector<std::uint64_t>(counts.begin(), counts.end()),
                metrics.durationSum(r, s),
                {{"route", Metrics::kRoutes[r]}, {"status", statusLabel(s)}});
        }
    }

    // Connections.
    simple(w,
        "talo_http_connections_open",
        "gauge",
        "Open client connections.",
        static_cast<double>(metrics.openConnections()));
    w.family("talo_http_connections_refused_total",
        "counter",
        "Connections closed as soon as they were accepted, by reason.");
    // Indexed by the enumerator's value: the order has to match ConnectionRefusal, and a new
    // enumerator before Count needs its name here, or the loop reads past the array.
    static constexpr const char *kRefusals[] = {"per_address", "no_room", "stopping"};
    for (std::size_t i = 0; i < static_cast<std::size_t>(ConnectionRefusal::Count); ++i)
        w.sample("talo_http_connections_refused_total",
            {{"reason", kRefusals[i]}},
            static_cast<double>(metrics.refusedConnections(static_cast<ConnectionRefusal>(i))));
    w.family("talo_http_connections_closed_total", "counter", "Connections ended, by reason.");
    // The same rule binds these names to ConnectionEnd. Unlike the requests above, reasons with a
    // count of zero are written, so each series exists from the start.
    static constexpr const char *kEnds[] = {
        "answered", "client", "timeout", "evicted", "preempted", "error", "draining", "unanswered"};
    for (std::size_t i = 0; i < static_cast<std::size_t>(ConnectionEnd::Count); ++i)
        w.sample("talo_http_connections_closed_total",
            {{"reason", kEnds[i]}},
            static_cast<double>(metrics.endedConnections(static_cast<ConnectionEnd>(i))));
    simple(w,
        "talo_http_connections_evicted_total",
        "counter",
        "Idle connections closed to make room for a newcomer.",
        static_cast<double>(metrics.evictions()));

    // Submissions and the writer.
    const auto c = scores.counters();
    // All values taken from c come from one call of counters(), among them c.stored, which serves
    // again below as the sum of the batch sizes.
    simple(w,
        "talo_submissions_stored_total",
        "counter",
        "Scores stored by this instance.",
        static_cast<double>(c.stored));
    w.family("talo_submissions_refused_total", "counter", "Submissions not stored, by reason.");
    // In the order of Refusal. These counts come from the HTTP side's metrics, not from the
    // scoreboard's counters.
    static constexpr const char *kReasons[] = {
        "malformed", "key", "limit", "refused_name", "database"};
    for (std::size_t i = 0; i < static_cast<std::size_t>(Refusal::Count); ++i)
        w.sample("talo_submissions_refused_total",
            {{"reason", kReasons[i]}},
            static_cast<double>(metrics.refusals(static_cast<Refusal>(i))));
    simple(w,
        "talo_submissions_deadline_total",
        "counter",
        "Submissions answered \"not stored\" at the write deadline.",
        static_cast<double>(c.timedOut));
    simple(w,
        "talo_submissions_unanswered_total",
        "counter",
        "Submissions left without an answer: their transaction's outcome was not known in time.",
        static_cast<double>(c.unanswered));
    simple(w,
        "talo_submissions_queue_full_total",
        "counter",
        "Submissions answered \"not stored\" at once: the writer's queue was full.",
        static_cast<double>(c.queueFull));
    // Read once, so that the queued and the in-flight figure belong to the same call.
    const auto backlog = scores.backlog();
    simple(w,
        "talo_writer_queued_submissions",
        "gauge",
        "Submissions waiting for the writer.",
        static_cast<double>(backlog.queued));
    simple(w,
        "talo_writer_in_flight_submissions",
        "gauge",
        "Submissions in the transaction the writer runs now.",
        static_cast<double>(backlog.inFlight));
    simple(w,
        "talo_writer_alive",
        "gauge",
        "1 while the writer runs and is not stuck in one transaction.",
        scores.writerAlive() ? 1 : 0);
    simple(w,
        "talo_batches_total",
        "counter",
        "Transactions the writer tried.",
        static_cast<double>(c.batches));
    // A number of scores has no base unit: the name stays as dashboards know it.
    w.family("talo_batch_size", "histogram", "Scores in each stored transaction.");
    // Upper bounds for the buckets of c.sizes, each including its bound: 1, 3, 7, 15 and so on, so
    // the second bucket holds batches of 2 and 3 scores.
    std::vector<double> sizeBounds;
    // The last bucket has no bound of its own and takes whatever is larger: four buckets give the
    // three bounds 1, 3 and 7.
    for (std::size_t i = 0; i + 1 < c.sizes.size(); ++i)
        sizeBounds.push_back(static_cast<double>((std::size_t{2} << i) - 1));
    // Adding up the sizes of the stored transactions gives the number of stored scores, so no
    // separate sum is kept.
    w.histogram("talo_batch_size",
        sizeBounds,
        std::vector<std::uint64_t>(c.sizes.begin(), c.sizes.end()),
        static_cast<double>(c.stored));
    w.family("talo_batch_commit_seconds", "histogram", "Time each transaction took.");
    // Here the sum is measured time, c.commitSeconds; the bounds belong to the scoreboard, which
    // also fills the buckets.
    w.histogram("talo_batch_commit_seconds",
        std::vector<double>(Scoreboard::kCommitBounds.begin(), Scoreboard::kCommitBounds.end()),
        std::vector<std::uint64_t>(c.commitTimes.begin(), c.commitTimes.end()),
        c.commitSeconds);
    simple(w,
        "talo_scores_from_other_instances_total",
        "counter",
        "Scores other instances stored, as their notifications arrived.",
        static_cast<double>(c.fromElsewhere));

    // The ranking.
    simple(w,
        "talo_ranking_scores",
        "gauge",
        "Scores in the list.",
        static_cast<double>(scores.count()));
    simple(w,
        "talo_ranking_loaded",
        "gauge",
        "1 once the whole ranking is in memory; 0 while it loads.",
        scores.loaded() ? 1 : 0);
    simple(w,
        "talo_ranking_load_rows_read_total",
        "counter",
        "Rows the background load of the ranking has read.",
        static_cast<double>(scores.rowsRead()));

    // The database.
    simple(w,
        "talo_database_writable",
        "gauge",
        "1 while submissions can be stored.",
        scores.writable() ? 1 : 0);
    // Only where other instances' scores arrive by notification (PostgreSQL).
    if (const auto listening = scores.listening())
        simple(w,
            "talo_database_listener_up",
            "gauge",
            "1 while the listener for other instances' scores is connected.",
            *listening ? 1 : 0);
    simple(w,
        "talo_database_reconnects_total",
        "counter",
        "Database connections made again after one was lost.",
        static_cast<double>(scores.reconnects()));

    // The process, as Prometheus's own clients name it.
    const ProcessStats p = processStats();
    simple(w,
        "process_cpu_seconds_total",
        "counter",
        "User and system CPU time spent, in seconds.",
        p.cpuSeconds);
    simple(w,
        "process_resident_memory_bytes",
        "gauge",
        "Resident memory size in bytes.",
        p.residentBytes);
    simple(w,
        "process_virtual_memory_bytes",
        "gauge",
        "Virtual memory size in bytes.",
        p.virtualBytes);
    simple(w, "process_open_fds", "gauge", "Open file descriptors.", p.openFds);
    simple(w, "process_max_fds", "gauge", "The limit of open file descriptors.", p.maxFds);
    // Comes from Metrics and not from /proc, so it is there even when the kernel's figures are
    // zero.
    simple(w,
        "process_start_time_seconds",
        "gauge",
        "Start time of the process since the epoch, in seconds.",
        metrics.startTime());
    w.family("talo_build_info", "gauge", "The server's version; always 1.");
    // The information sits in the label; the constant 1 lets a query multiply it onto other
    // series.
    w.sample("talo_build_info", {{"version", TALO_SERVER_VERSION}}, 1);
    return w.text();
}

// Status and body come from one health() call, so the reason given always fits the status.
Response healthAnswer(const Scoreboard &scores)
{
    Response r;
    r.route = "healthz";
    r.contentType = "text/plain; charset=utf-8";
    const auto health = scores.health();
    r.status = health.status;
    r.body = health.body;
    return r;
}

// Calls respond exactly once on each path, before it returns. The route is set to "metrics" first
// and stays so for unknown paths; the health answer replaces the whole Response and brings its own
// route.
void MetricsSite::handle(const Request &request, Respond respond)
{
    // Paths are compared in full: "/metrics/" is not "/metrics" and gets the 404.
    const Target t = splitTarget(request.target);
    Response r;
    r.route = "metrics";
    if (t.path == "/metrics") {
        r.contentType = prometheus::Writer::kContentType;
        r.body = metricsPage(metrics_, scores_);
    } else if (t.path == "/healthz") {
        r = healthAnswer(scores_);
    } else {
        r.status = 404;
        r.contentType = "text/plain; charset=utf-8";
        r.body = "not found\n";
    }
    respond(std::move(r));
}

} // namespace talo::server
