/*
 * Turns the environment and the command line into one ServerOptions in two passes. parseOptions()
 * first gathers flag and value pairs in a single list, environment entries in front, then walks
 * the list and applies each pair, so that a later value replaces an earlier one. Ranges are
 * checked only in the second pass, and the first bad value ends the parsing with a reason in
 * `error`. A new option needs an entry in kAll, a branch in the second pass and a line in the
 * usage text; with no branch it would be accepted and ignored.
 */
#include "server/options.h"

#include "net/site.h"
#include "server/request.h"

#include <algorithm>
#include <thread>

namespace talo::server
{

namespace
{

struct Option {
    const char *flag;
    const char *env;
};

constexpr Option kListen{"--listen", "TALO_ZEZEZ_SERVER_LISTEN"};
constexpr Option kPort{"--port", "TALO_ZEZEZ_SERVER_PORT"};
constexpr Option kDatabase{"--db", "TALO_ZEZEZ_SERVER_DB"};
constexpr Option kSalt{"--salt", "TALO_ZEZEZ_SERVER_SALT"};
constexpr Option kPageSize{"--page-size", "TALO_ZEZEZ_SERVER_PAGE_SIZE"};
constexpr Option kListMax{"--list-max", "TALO_ZEZEZ_SERVER_LIST_MAX"};
constexpr Option kThreads{"--threads", "TALO_ZEZEZ_SERVER_THREADS"};
constexpr Option kMaxConnections{"--max-connections", "TALO_ZEZEZ_SERVER_MAX_CONNECTIONS"};
constexpr Option kTimeout{"--request-timeout", "TALO_ZEZEZ_SERVER_REQUEST_TIMEOUT"};
constexpr Option kMaxPerPeer{"--max-per-address", "TALO_ZEZEZ_SERVER_MAX_PER_ADDRESS"};
constexpr Option kSubmissions{
    "--submissions-per-minute", "TALO_ZEZEZ_SERVER_SUBMISSIONS_PER_MINUTE"};
// Not in kAll, because entries there take a value and this one is a switch; parseOptions() handles
// it apart.
constexpr Option kQuiet{"--quiet", "TALO_ZEZEZ_SERVER_QUIET"};
constexpr Option kAll[] = {kListen,
    kPort,
    kDatabase,
    kSalt,
    kPageSize,
    kListMax,
    kThreads,
    kMaxConnections,
    kTimeout,
    kMaxPerPeer,
    kSubmissions};

// The 64 characters a salt may begin with, compared as plain ASCII so that the locale has no say.
bool saltCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
        || c == '/';
}

// Both limits are included. `out` is written only on success; text such as "80x" fails in
// parseInteger(), before the range is looked at.
bool number(const std::string &text, long long low, long long high, long long &out)
{
    const auto v = parseInteger(text);
    if (!v || *v < low || *v > high)
        return false;
    out = *v;
    return true;
}

// Empty parts are dropped: "a,,b," gives a and b. After a trailing comma `start` equals the size,
// where substr() still allows an empty part, and the missing comma then ends the loop.
std::vector<std::string> splitList(const std::string &text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const auto part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!part.empty())
            out.push_back(part);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

} // namespace

std::string builtInScoreKeyText()
{
    return std::string(net::kDefaultScoreKeyText);
}

std::optional<ServerOptions> parseOptions(
    const std::vector<std::string> &args, const EnvLookup &env, std::string &error)
{
    // Environment first, then the command line on top of it.
    std::vector<std::pair<std::string, std::string>> settings;
    // A variable set to an empty text counts as not set.
    for (const Option &o : kAll) {
        if (const char *value = env(o.env); value && *value)
            settings.emplace_back(o.flag, value);
    }
    bool quiet = false;
    // Any value but "0" turns the log off, even "no"; no option turns it on again.
    if (const char *value = env(kQuiet.env); value && *value && std::string(value) != "0")
        quiet = true;

    // Pairs before this index came from the environment; the second pass needs it for --listen.
    const std::size_t fromEnv = settings.size();
    ServerOptions out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // Ends the first pass at once, before ranges are checked: "--port abc --help" gives the
        // help, while an unknown option in front of --help is still an error.
        if (arg == "--help" || arg == "-h") {
            out.help = true;
            return out;
        }
        if (arg == kQuiet.flag) {
            quiet = true;
            continue;
        }
        std::string flag = arg;
        std::string value;
        // Only the first '=' splits, so --db=pg:host=x keeps "pg:host=x" as its value. Without
        // one, substr(0, npos) compares the whole argument.
        const auto eq = arg.find('=');
        const bool known = std::any_of(std::begin(kAll), std::end(kAll), [&](const Option &o) {
            return arg.substr(0, eq) == o.flag;
        });
        if (!known) {
            error = "unknown option " + arg;
            return std::nullopt;
        }
        if (eq != std::string::npos) {
            flag = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            // The next argument is taken as it stands, even when it begins with dashes, and the
            // index moves past it.
            value = args[++i];
        } else {
            error = "option " + arg + " needs a value";
            return std::nullopt;
        }
        settings.emplace_back(flag, value);
    }

    std::vector<std::string> listen;
    std::string salt = builtInScoreKeyText();
    // hardware_concurrency() may give 0 when it cannot tell, which becomes 1. With 4 cores the
    // default is 4 threads, with 16 it is 8; --threads may go above that, to 256.
    const long long cores = std::max(1u, std::thread::hardware_concurrency());
    long long threads = std::min(cores, 8LL);
    bool listenFromArgs = false;
    // An environment value out of range is refused here even when an option further on would
    // replace it.
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const auto &[flag, value] = settings[i];
        long long n = 0;
        if (flag == kListen.flag) {
            // --listen may be repeated, and replaces the environment's list.
            if (i >= fromEnv && !listenFromArgs) {
                // Done once, at the first --listen of the command line: the environment's "a,b"
                // followed by --listen c and --listen d leaves c and d.
                listen.clear();
                listenFromArgs = true;
            }
            for (auto &a : splitList(value))
                listen.push_back(a);
        } else if (flag == kPort.flag) {
            if (!number(value, 0, 65535, n)) {
                error = "port must be a number from 0 to 65535";
                return std::nullopt;
            }
            // The range checked above fits the narrower type, so the cast loses nothing; widening
            // a range means looking at its cast too.
            out.http.port = static_cast<unsigned short>(n);
        } else if (flag == kDatabase.flag) {
            out.database = value;
        } else if (flag == kSalt.flag) {
            // The first two characters are the salt; a whole score key text may be given.
            if (value.size() < 2 || !saltCharacter(value[0]) || !saltCharacter(value[1])) {
                error = "the salt needs two characters from a-z, A-Z, 0-9, '.' and '/'";
                return std::nullopt;
            }
            salt = value;
        } else if (flag == kPageSize.flag) {
            if (!number(value, 1, 10000, n)) {
                error = "page size must be a number from 1 to 10000";
                return std::nullopt;
            }
            out.site.pageSize = static_cast<int>(n);
        } else if (flag == kListMax.flag) {
            if (!number(value, 10, 1000000, n)) {
                error = "list maximum must be a number from 10 to 1000000";
                return std::nullopt;
            }
            out.site.listMax = static_cast<int>(n);
        } else if (flag == kThreads.flag) {
            if (!number(value, 1, 256, n)) {
                error = "threads must be a number from 1 to 256";
                return std::nullopt;
            }
            threads = n;
        } else if (flag == kMaxConnections.flag) {
            if (!number(value, 1, 1000000, n)) {
                error = "maximum connections must be a number from 1 to 1000000";
                return std::nullopt;
            }
            out.http.maxConnections = static_cast<int>(n);
        } else if (flag == kTimeout.flag) {
            if (!number(value, 1, 3600, n)) {
                error = "request timeout must be a number of seconds from 1 to 3600";
                return std::nullopt;
            }
            out.http.requestTimeout = std::chrono::seconds(n);
        } else if (flag == kMaxPerPeer.flag) {
            if (!number(value, 1, 1000000, n)) {
                error = "connections per address must be a number from 1 to 1000000";
                return std::nullopt;
            }
            out.http.maxPerPeer = static_cast<int>(n);
        } else if (flag == kSubmissions.flag) {
            if (!number(value, 1, 100000000, n)) {
                error = "submissions per minute must be a number from 1 to 100000000";
                return std::nullopt;
            }
            out.site.submissionsPerMinute = static_cast<int>(n);
        }
    }
    // An empty list, as from "--listen ,", leaves the addresses HttpSettings came with.
    if (!listen.empty())
        out.http.addresses = listen;
    out.http.threads = static_cast<int>(threads);
    out.http.log = !quiet;
    out.site.log = !quiet;
    out.site.scoreKeyText = salt;
    return out;
}

// The defaults quoted here are plain text and have to be changed along with the code that sets
// them.
std::string usageText()
{
    return R"(talo-zezez-server: the highscore server of Talo Zezez

Options (each also read from the environment variable in brackets; an option wins):
  --listen ADDR[,ADDR]   addresses to listen on (TALO_ZEZEZ_SERVER_LISTEN); default 127.0.0.1,::1
  --port N               port, 0 for any free one (TALO_ZEZEZ_SERVER_PORT); default 8080
  --db SPEC              SQLite file, or postgresql://... or pg:KEYWORDS for PostgreSQL
                         (TALO_ZEZEZ_SERVER_DB); default talo-zezez-scores.sqlite
  --salt TEXT            score key text, its first two characters are the salt; must match
                         the game's (TALO_ZEZEZ_SERVER_SALT); default: the built-in one
  --page-size N          rows per page of the complete list (TALO_ZEZEZ_SERVER_PAGE_SIZE); 50
  --list-max N           entries in one list answer (TALO_ZEZEZ_SERVER_LIST_MAX); 1000
  --threads N            worker threads (TALO_ZEZEZ_SERVER_THREADS); default: cores, at most 8
  --max-connections N    open connections at once (TALO_ZEZEZ_SERVER_MAX_CONNECTIONS); 4096
  --request-timeout S    seconds to receive one request (TALO_ZEZEZ_SERVER_REQUEST_TIMEOUT); 10
  --max-per-address N    open connections of one client address
                         (TALO_ZEZEZ_SERVER_MAX_PER_ADDRESS); 32
  --submissions-per-minute N
                         scores one client address may submit in a minute, and at once
                         (TALO_ZEZEZ_SERVER_SUBMISSIONS_PER_MINUTE); 120
  --quiet                no request log on standard error (TALO_ZEZEZ_SERVER_QUIET=1)
)";
}

} // namespace talo::server
