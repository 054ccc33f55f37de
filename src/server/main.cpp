// The highscore server: wires options, database, site and HTTP front together.
// Threads (the map is in docs/server.md, "Threads"): this one becomes the first network thread;
// HttpServer::run adds the others and this file the metrics front's; Scoreboard::start starts
// the database writer, the watchdog and, while the ranking loads, the loader and its watch;
// AdminServer::start the admin socket's; PgDatabase::watch the PostgreSQL listener. Each
// shared field names its mutex (GUARDED_BY), and clang's -Wthread-safety checks every access.

#include "server/board/scoreboard.h"
#include "server/db/open_database.h"
#include "server/http/http_server.h"
#include "server/http/metrics.h"
#include "server/ops/admin_client.h"
#include "server/ops/admin_server.h"
#include "server/ops/metrics_page.h"
#include "server/ops/options.h"
#include "server/ops/signals.h"
#include "server/site/refused_names.h"
#include "server/site/router.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{

// Many idle clients must not starve the others of descriptors: take what the system allows.
int raiseDescriptorLimit()
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 1024;
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
        getrlimit(RLIMIT_NOFILE, &lim);
    }
    return lim.rlim_cur > 1000000 ? 1000000 : static_cast<int>(lim.rlim_cur);
}

void logLine(const std::string &line)
{
    const std::string out = "talo-zezez-server: " + line + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
}

} // namespace

int main(int argc, char **argv)
{
    using namespace talo::server;
    if (argc > 1 && std::string(argv[1]) == "admin")
        return runAdminCommand(std::vector<std::string>(argv + 2, argv + argc));
    std::string error;
    const auto options = parseOptions(
        std::vector<std::string>(argv + 1, argv + argc),
        [](const char *n) {
            return std::getenv(n);
        },
        error);
    if (!options) {
        std::fprintf(stderr, "talo-zezez-server: %s\n%s", error.c_str(), usageText().c_str());
        return 2;
    }
    if (options->help) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }

    // Every signal an operator sends arrives at one thread (signals.h), from before the first
    // other thread starts: a stop, a reload of the refused names, or one line saying it was
    // ignored, never a silent death.
    SignalWatch::block({SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2});
    std::atomic<HttpServer *> serving{nullptr};
    std::atomic<AdminServer *> reloader{nullptr};
    const auto stopOn = [&serving](int signal) {
        return [&serving, signal] {
            HttpServer *server = serving.load();
            if (!server) {
                // Nothing accepted yet, so nothing to answer.
                logLine(std::string(signalName(signal)) + " while starting: stopped");
                std::fflush(stderr);
                std::_Exit(0);
            }
            // A draining stop: it logs its own first line.
            server->drain(signalName(signal));
        };
    };
    const auto ignored = [](int signal) {
        return [signal] {
            logLine(std::string(signalName(signal)) + " ignored");
        };
    };
    auto signals = std::make_unique<SignalWatch>(SignalWatch::Handlers{{SIGTERM, stopOn(SIGTERM)},
        {SIGINT, stopOn(SIGINT)},
        {SIGHUP,
            [&reloader] {
                AdminServer *admin = reloader.load();
                logLine("SIGHUP: reload: "
                    + (admin ? admin->reloadNames() : std::string("ERROR not started yet")));
            }},
        {SIGUSR1, ignored(SIGUSR1)},
        {SIGUSR2, ignored(SIGUSR2)}});

    auto db = openDatabase(options->database, error);
    if (!db) {
        // The reason, not the connection string: it may hold a password.
        std::fprintf(stderr, "talo-zezez-server: cannot open the database: %s\n", error.c_str());
        return 1;
    }
    const char *kind = db->kind();
    BoardSettings board;
    board.listMax = options->site.listMax;
    board.loadWait = options->loadWait;
    Scoreboard scores(std::move(db), board);
    if (!scores.start(error)) {
        std::fprintf(stderr, "talo-zezez-server: cannot load the scores: %s\n", error.c_str());
        return 1;
    }
    Metrics metrics;
    Router site(scores, options->site, &metrics);
    if (!options->refusedNames.empty()) {
        RefusedNamesFile names;
        if (readRefusedNames(options->refusedNames, names, error)) {
            site.refuseNames(std::move(names.patterns));
            if (const std::string skipped = skippedLines(names); !skipped.empty())
                std::fprintf(stderr,
                    "talo-zezez-server: refused names in %s: %s\n",
                    options->refusedNames.c_str(),
                    skipped.c_str());
        } else
            std::fprintf(stderr, "talo-zezez-server: no names refused: %s\n", error.c_str());
    }
    AdminServer admin(scores, site, options->adminSocket, options->refusedNames);
    reloader.store(&admin);
    // Whatever way main ends, no handler runs once the objects it calls are gone.
    struct EndSignals {
        std::unique_ptr<SignalWatch> &watch;
        ~EndSignals() { watch.reset(); }
    } endSignals{signals};
    if (!options->adminSocket.empty() && !admin.start(error))
        std::fprintf(stderr, "talo-zezez-server: no admin socket: %s\n", error.c_str());

    HttpSettings http = options->http;
    // For a balancer: the metrics port's health, on the game's port.
    http.healthPath = "/healthz";
    http.logStop = true;
    http.health = [&scores] {
        return healthAnswer(scores);
    };
    const int descriptors = raiseDescriptorLimit();
    // Leave room for the database, the listeners and the log.
    http.maxConnections = std::max(1, std::min(http.maxConnections, descriptors - 64));
    HttpServer server(site, http, &metrics);
    // The answers of a stored batch go back to the network threads in one hand-over.
    scores.answerOn([&server](std::function<void()> work) {
        server.post(std::move(work));
    });
    if (!server.listen(error)) {
        std::fprintf(stderr, "talo-zezez-server: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr,
        "talo-zezez-server: listening on port %u (%s, %d threads, at most %d connections)\n",
        server.port(),
        kind,
        http.threads,
        http.maxConnections);
    // The operator's page on a port of its own, so that it is never exposed with the game's.
    MetricsSite metricsSite(metrics, scores);
    std::unique_ptr<HttpServer> metricsServer;
    std::thread metricsThread;
    if (options->metrics) {
        HttpSettings m;
        m.addresses = {options->metricsAddress};
        m.port = options->metricsPort;
        m.threads = 1;
        m.maxConnections = 64;
        m.log = false;
        metricsServer = std::make_unique<HttpServer>(metricsSite, m);
        if (!metricsServer->listen(error)) {
            std::fprintf(stderr, "talo-zezez-server: metrics: %s\n", error.c_str());
            return 1;
        }
        std::fprintf(stderr,
            "talo-zezez-server: metrics on %s port %u\n",
            options->metricsAddress.c_str(),
            metricsServer->port());
        metricsThread = std::thread([&] {
            metricsServer->run();
        });
    }
    serving.store(&server);
    server.run(false);
    // A signal from here on waits: the stop is under way.
    signals.reset();
    if (metricsServer) {
        metricsServer->stop();
        metricsThread.join();
    }
    // A moderation command stuck in a hung database must not hold the stop.
    const bool adminDone = admin.stop();
    // The writer gets what is left of the stop's deadline (at least half a second) for what it
    // still holds; a thread still inside a database call then keeps the board alive.
    const StopCounts stop = server.stopCounts();
    const auto now = std::chrono::steady_clock::now();
    const auto stopEnd = stop.drained ? stop.began + http.stopDeadline : now;
    const bool boardDone = scores.stop(std::max(stopEnd, now + std::chrono::milliseconds(500)));
    const auto c = scores.counters();
    std::string sizes;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        if (c.sizes[i] == 0)
            continue;
        const auto low = std::size_t{1} << i;
        sizes += ' ' + std::to_string(low);
        if (i + 1 == c.sizes.size())
            sizes += '+';
        else if (low > 1)
            sizes += '-' + std::to_string(2 * low - 1);
        sizes += ':' + std::to_string(c.sizes[i]);
    }
    // The stop's closing line, with what it did.
    std::string drained;
    if (stop.drained) {
        char text[160];
        std::snprintf(text,
            sizeof text,
            " after %.2f s: %llu requests answered during the stop, %llu idle connections "
            "closed, %d left open at the deadline;",
            stop.seconds,
            static_cast<unsigned long long>(stop.answered),
            static_cast<unsigned long long>(stop.closedIdle),
            stop.leftOpen);
        drained = text;
    }
    std::fprintf(stderr,
        "talo-zezez-server: stopped%s %llu scores stored in %llu batches (sizes%s)%s\n",
        drained.empty() ? ";" : drained.c_str(),
        static_cast<unsigned long long>(c.stored),
        static_cast<unsigned long long>(c.batches),
        sizes.empty() ? " -" : sizes.c_str(),
        boardDone ? "" : "; the database did not answer in time");
    if (!adminDone || !boardDone) {
        // A thread left in the database still uses the board: end without the destructors.
        std::fflush(stderr);
        std::_Exit(0);
    }
    return 0;
}
