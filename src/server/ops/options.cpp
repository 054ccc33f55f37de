/*
 * Turns environment variables and command-line arguments into one ServerOptions, driven by the
 * table kOptions. parseOptions first collects pairs of option and text, the environment's before
 * the command line's, and then applies them in that order, so that a later value overrides an
 * earlier one. A refused value ends the parsing with a message in `error` and no options. Values
 * which depend on more than one setting wait in Parsed and are moved over at the end. usageText
 * and optionTable read the same table, which keeps the help and the documents in step with what is
 * accepted.
 */
#include "server/ops/options.h"

#include "protocol/protocol.h"
#include "protocol/score_key.h"
#include "server/http/target.h"

#include <algorithm>
#include <thread>
#include <type_traits>

namespace talo::server
{

namespace
{

// Both limits are included. `out` is written on success only, so a caller's value survives a
// refusal.
bool number(const std::string &text, long long low, long long high, long long &out)
{
    const auto v = parseInteger(text);
    if (!v || *v < low || *v > high)
        return false;
    out = *v;
    return true;
}

// Empty parts are dropped: "a,,b," gives "a" and "b", and an empty text gives an empty list.
// Blanks are not trimmed, so "a, b" yields " b" with its blank.
std::vector<std::string> splitList(const std::string &text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // After a trailing comma `start` equals the size, which substr still accepts; it gives an
    // empty part and the loop ends.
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

// Without --threads: one a core, up to this many.
constexpr long long kMostDefaultThreads = 8;

// What the options fill in; the listen list, salt and threads are settled at the end.
struct Parsed {
    // Starts with the defaults of ServerOptions; an option nobody sets keeps them.
    ServerOptions out;
    // Kept apart from out.http.addresses, which already holds the defaults: values given must
    // replace those, not join them.
    std::vector<std::string> listen;
    // Set once a command-line value has thrown out the environment's list, so that further values
    // add to it. The flag for the proxies works the same way.
    bool listenFromArgs = false;
    bool proxiesFromArgs = false;
    // Holds the whole score key text, not just the two characters of the salt.
    std::string salt = builtInScoreKeyText();
    // A placeholder: parseOptions puts the number for this machine here before it applies the
    // settings.
    long long threads = 1;
};

using NumberSetter = void (*)(Parsed &, long long);

// Sets the field p.*path1.*path2... to a number, converted to the field's type.
template <auto... path>
void setField(Parsed &p, long long n)
{
    // The fold applies the member pointers from left to right: &Parsed::out, &ServerOptions::http,
    // &HttpSettings::port reach p.out.http.port.
    auto &field = (p.*....*path);
    // The cast does not check anything. The limits in the option's table entry have to fit the
    // field's type.
    field = static_cast<std::remove_reference_t<decltype(field)>>(n);
}

// A repeatable list option: its first command-line value replaces the environment's list.
template <typename T>
void replaceEnvironmentList(std::vector<T> &list, bool &listFromArgs, bool fromArgs)
{
    // Relies on the environment's values being applied first. With "a,b" in the environment and
    // then --listen c --listen d, the first command-line value clears the list and the result is
    // c, d.
    if (fromArgs && !listFromArgs) {
        list.clear();
        listFromArgs = true;
    }
}

// False refuses the value. `fromArgs` tells a command-line value from the environment's.
using TextSetter = bool (*)(Parsed &, const std::string &, bool fromArgs);

// A number option takes `low` to `high` and sets through `setNumber`; a text option through
// `setText`. `message` is the error for a refused value, completed with the range for a number.
// `help` is its text in the usage, where "{env}" stands for the variable and "{default}" for
// what `shownDefault` reads from the settings' own defaults; `literal` when that is a value the
// option takes (the documents are checked against those).
struct Option {
    // Matched in full by findOption, dashes included.
    const char *flag;
    const char *env;
    const char *valueName;
    const char *help;
    // Null for an option without a default to show; its help must then do without "{default}",
    // which would turn into nothing.
    std::string (*shownDefault)() = nullptr;
    // False keeps the default out of optionTable, as with --threads, whose text describes a rule
    // and is no number.
    bool literal = true;
    // Used with setNumber alone; a text option leaves both at zero.
    long long low = 0;
    long long high = 0;
    // May stay null only if setText never returns false, since apply copies it into a string on
    // refusal.
    const char *message = nullptr;
    // Each entry sets exactly one of the two setters. apply looks at this one first and calls
    // setText without a test when it is null.
    NumberSetter setNumber = nullptr;
    TextSetter setText = nullptr;
};

// The order here is the order in the usage and in optionTable. The lambdas capture nothing, so
// they convert to plain function pointers and the table can be constexpr.
constexpr Option kOptions[] = {
    {.flag = "--listen",
        .env = "TALO_ZEZEZ_SERVER_LISTEN",
        .valueName = "ADDR[,ADDR]",
        .help = "addresses to listen on ({env}); default {default}",
        .shownDefault =
            [] {
                // Joins the default addresses in the form the option takes. Defaults are read from
                // freshly made settings, here and below, so the help follows when a default
                // changes.
                std::string text;
                for (const auto &a : HttpSettings{}.addresses)
                    text += (text.empty() ? "" : ",") + a;
                return text;
            },
        .setText =
            [](Parsed &p, const std::string &value, bool fromArgs) {
                // Clears before it adds. An empty --listen= therefore drops the environment's list
                // and leaves nothing in its place, and parseOptions then keeps the default
                // addresses.
                replaceEnvironmentList(p.listen, p.listenFromArgs, fromArgs);
                for (auto &a : splitList(value))
                    p.listen.push_back(a);
                return true;
            }},
    {.flag = "--port",
        .env = "TALO_ZEZEZ_SERVER_PORT",
        .valueName = "N",
        .help = "port, 0 for any free one ({env}); default {default}",
        .shownDefault =
            [] {
                return std::to_string(HttpSettings{}.port);
            },
        .low = 0,
        .high = 65535,
        .message = "port must be a number",
        .setNumber = setField<&Parsed::out, &ServerOptions::http, &HttpSettings::port>},
    {.flag = "--db",
        .env = "TALO_ZEZEZ_SERVER_DB",
        .valueName = "LOCATION",
        .help = "SQLite file, or postgresql://... or pg:KEYWORDS for PostgreSQL\n({env}); default "
                "{default}",
        .shownDefault =
            [] {
                return ServerOptions{}.database;
            },
        .setText =
            [](Parsed &p, const std::string &value, bool) {
                // Taken as it is; nothing about the location is checked while parsing.
                p.out.database = value;
                return true;
            }},
    {.flag = "--salt",
        .env = "TALO_ZEZEZ_SERVER_SALT",
        .valueName = "TEXT",
        .help = "score key text, its first two characters are the salt; must match\nthe game's "
                "({env}); default: the built-in one",
        .literal = false,
        .message = "the salt needs two characters from a-z, A-Z, 0-9, '.' and '/'",
        .setText =
            [](Parsed &p, const std::string &value, bool) {
                // The first two characters are the salt; a whole score key text may be given.
                if (!protocol::hasSalt(value))
                    return false;
                // The full text is kept, as the game's score key text may be longer than the salt
                // that was checked.
                p.salt = value;
                return true;
            }},
    {.flag = "--page-size",
        .env = "TALO_ZEZEZ_SERVER_PAGE_SIZE",
        .valueName = "N",
        .help = "rows per page of the complete list ({env}); {default}",
        .shownDefault =
            [] {
                return std::to_string(SiteSettings{}.pageSize);
            },
        .low = 1,
        .high = 10000,
        .message = "page size must be a number",
        .setNumber = setField<&Parsed::out, &ServerOptions::site, &SiteSettings::pageSize>},
    {.flag = "--list-max",
        .env = "TALO_ZEZEZ_SERVER_LIST_MAX",
        .valueName = "N",
        .help = "entries in one list answer ({env}); {default}",
        .shownDefault =
            [] {
                return std::to_string(SiteSettings{}.listMax);
            },
        .low = 10,
        .high = 1000000,
        .message = "list maximum must be a number",
        .setNumber = setField<&Parsed::out, &ServerOptions::site, &SiteSettings::listMax>},
    {.flag = "--threads",
        .env = "TALO_ZEZEZ_SERVER_THREADS",
        .valueName = "N",
        .help = "worker threads ({env}); default: {default}",
        .shownDefault =
            [] {
                // Describes how parseOptions chooses the number, with the same constant it uses as
                // the limit.
                return "cores, at most " + std::to_string(kMostDefaultThreads);
            },
        .literal = false,
        .low = 1,
        .high = 256,
        .message = "threads must be a number",
        .setNumber = setField<&Parsed::threads>},
    {.flag = "--max-connections",
        .env = "TALO_ZEZEZ_SERVER_MAX_CONNECTIONS",
        .valueName = "N",
        .help = "open connections at once ({env}); {default}",
        .shownDefault =
            [] {
                return std::to_string(HttpSettings{}.maxConnections);
            },
        .low = 1,
        .high = 1000000,
        .message = "maximum connections must be a number",
        .setNumber = setField<&Parsed::out, &ServerOptions::http, &HttpSettings::maxConnections>},
    {.flag = "--request-timeout",
        .env = "TALO_ZEZEZ_SERVER_REQUEST_TIMEOUT",
        .valueName = "S",
        .help = "seconds to receive one request ({env}); {default}",
        .shownDefault =
            [] {
                // Brought to whole seconds, the unit the option takes, whatever unit the field
                // has.
                return std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(HttpSettings{}.requestTimeout)
                        .count());
            },
        .low = 1,
        .high = 3600,
        .message = "request timeout must be a number of seconds",
        .setNumber =
            [](Parsed &p, long long n) {
                // Not setField: a plain cast would read the number in the field's own unit, while
                // seconds(n) states the unit and lets chrono convert.
                p.out.http.requestTimeout = std::chrono::seconds(n);
            }},
    {.flag = "--stop-deadline",
        .env = "TALO_ZEZEZ_SERVER_STOP_DEADLINE",
        .valueName = "S",
        .help = "seconds a stop (SIGTERM, SIGINT) may take to answer what it has read\n({env}); "
                "{default}",
        .shownDefault =
            [] {
                return std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(HttpSettings{}.stopDeadline)
                        .count());
            },
        .low = 1,
        .high = 3600,
        .message = "stop deadline must be a number of seconds",
        .setNumber =
            [](Parsed &p, long long n) {
                p.out.http.stopDeadline = std::chrono::seconds(n);
            }},
    {.flag = "--load-wait",
        .env = "TALO_ZEZEZ_SERVER_LOAD_WAIT",
        .valueName = "S",
        .help = "seconds a page deeper than the first waits while the ranking\nloads, then 503 "
                "({env}); {default}",
        .shownDefault =
            [] {
                // Shown from BoardSettings, though the value is stored in ServerOptions::loadWait:
                // the two defaults have to agree for the help to be true.
                return std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(BoardSettings{}.loadWait)
                        .count());
            },
        .low = 0,
        .high = 3600,
        .message = "load wait must be a number of seconds",
        .setNumber =
            [](Parsed &p, long long n) {
                p.out.loadWait = std::chrono::seconds(n);
            }},
    {.flag = "--max-per-address",
        .env = "TALO_ZEZEZ_SERVER_MAX_PER_ADDRESS",
        .valueName = "N",
        .help = "open connections of one client address\n({env}); {default}",
        .shownDefault =
            [] {
                return std::to_string(HttpSettings{}.maxPerPeer);
            },
        .low = 1,
        .high = 1000000,
        .message = "connections per address must be a number",
        .setNumber = setField<&Parsed::out, &ServerOptions::http, &HttpSettings::maxPerPeer>},
    {.flag = "--submissions-per-minute",
        .env = "TALO_ZEZEZ_SERVER_SUBMISSIONS_PER_MINUTE",
        .valueName = "N",
        .help = "scores one client address may submit in a minute, and at once\n({env}); {default}",
        .shownDefault =
            [] {
                return std::to_string(SiteSettings{}.submissionsPerMinute);
            },
        .low = 1,
        .high = 100000000,
        .message = "submissions per minute must be a number",
        .setNumber =
            setField<&Parsed::out, &ServerOptions::site, &SiteSettings::submissionsPerMinute>},
    {.flag = "--trusted-proxy",
        .env = "TALO_ZEZEZ_SERVER_TRUSTED_PROXY",
        .valueName = "ADDR[/PREFIX][,...]",
        .help = "reverse proxies whose X-Forwarded-For or X-Real-IP names the client\n({env}); "
                "default none",
        .literal = false,
        .message = "a trusted proxy is an address with an optional /PREFIX",
        .setText =
            [](Parsed &p, const std::string &value, bool fromArgs) {
                // Works on the final list directly, as there are no default proxies to replace.
                replaceEnvironmentList(p.out.http.trustedProxies, p.proxiesFromArgs, fromArgs);
                for (const auto &a : splitList(value)) {
                    const auto range = parseAddressRange(a);
                    // One bad entry refuses the whole value. Ranges added before it do no harm,
                    // because parseOptions then returns no options at all.
                    if (!range)
                        return false;
                    p.out.http.trustedProxies.push_back(*range);
                }
                return true;
            }},
    {.flag = "--metrics-listen",
        .env = "TALO_ZEZEZ_SERVER_METRICS_LISTEN",
        .valueName = "[ADDR:]PORT",
        .help =
            "serve /metrics and /healthz there, loopback without an address\n({env}); default off",
        .literal = false,
        .message = "metrics address must be [ADDR:]PORT, with a port from 1 to 65535",
        .setText =
            [](Parsed &p, const std::string &value, bool) {
                // "9100", ":9100", "127.0.0.1:9100", "[::1]:9100"; no address is loopback.
                const auto colon = value.rfind(':');
                // The last colon divides address and port, so the colons within an IPv6 address do
                // not matter: "[::1]:9100" gives "[::1]" and "9100". Without a colon the whole
                // value is the port.
                std::string address = colon == std::string::npos ? "" : value.substr(0, colon);
                // The brackets merely set the address off from the port; parseAddressRange and the
                // settings get "::1".
                if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
                    address = address.substr(1, address.size() - 2);
                long long port = 0;
                // All checks come before the first assignment, so a refused value changes nothing.
                // Port 0 is refused here, unlike with --port.
                if (!number(
                        value.substr(colon == std::string::npos ? 0 : colon + 1), 1, 65535, port)
                    || (!address.empty() && !parseAddressRange(address)))
                    return false;
                // Goes back to the default and does not keep the present address: ":9100" on the
                // command line also undoes an address from the environment.
                p.out.metricsAddress = address.empty() ? ServerOptions{}.metricsAddress : address;
                p.out.metricsPort = static_cast<unsigned short>(port);
                // Giving an address is what turns the metrics site on; there is no separate
                // switch.
                p.out.metrics = true;
                return true;
            }},
    {.flag = "--admin-socket",
        .env = "TALO_ZEZEZ_SERVER_ADMIN_SOCKET",
        .valueName = "PATH",
        .help = "the socket of `talo-zezez-server admin`, none for no socket\n({env}); default "
                "{default}",
        .shownDefault =
            [] {
                return ServerOptions{}.adminSocket;
            },
        .setText =
            [](Parsed &p, const std::string &value, bool) {
                // The word is needed because an empty environment variable counts as not set and
                // so could not ask for no socket.
                p.out.adminSocket = value == "none" ? "" : value;
                return true;
            }},
    {.flag = "--refused-names",
        .env = "TALO_ZEZEZ_SERVER_REFUSED_NAMES",
        .valueName = "FILE",
        .help = "names no submission may carry, one a line, '*' and '?' as wildcards\n({env}); "
                "default none",
        .literal = false,
        .setText =
            [](Parsed &p, const std::string &value, bool) {
                // Just the file's name; the file is not opened while parsing.
                p.out.refusedNames = value;
                return true;
            }},
};

// Every option shows in --help, and so in the documents checked against it.
constexpr bool everyOptionHasHelp()
{
    // usageText joins both texts without testing for null, so the build has to stop if one is
    // missing.
    for (const Option &o : kOptions) {
        if (o.valueName == nullptr || o.help == nullptr)
            return false;
    }
    return true;
}
static_assert(everyOptionHasHelp(), "give every option its .valueName and .help");

// A switch, not in the table: it takes no value, and "0" in the environment turns it off.
constexpr const char *kQuietFlag = "--quiet";
constexpr const char *kQuietEnv = "TALO_ZEZEZ_SERVER_QUIET";

// Gives a pointer into the static table, valid for the whole run, or null for an unknown flag.
// Shortened flags are not recognised.
const Option *findOption(const std::string &flag)
{
    for (const Option &o : kOptions) {
        if (flag == o.flag)
            return &o;
    }
    return nullptr;
}

// Checks one value and stores it in `p`. On refusal it fills `error`, adding the limits for a
// number: 70000 for --port gives "port must be a number from 0 to 65535". On success `error` is
// left alone.
bool apply(const Option &o, Parsed &p, const std::string &value, bool fromArgs, std::string &error)
{
    bool accepted = false;
    if (o.setNumber) {
        long long n = 0;
        // The text is checked against the limits before the setter runs, as the setters themselves
        // do not look at them.
        accepted = number(value, o.low, o.high, n);
        if (accepted)
            o.setNumber(p, n);
    } else {
        accepted = o.setText(p, value, fromArgs);
    }
    if (!accepted) {
        error = o.message;
        if (o.setNumber)
            error += " from " + std::to_string(o.low) + " to " + std::to_string(o.high);
    }
    return accepted;
}

} // namespace

std::string builtInScoreKeyText()
{
    // A copy of the protocol's constant; it is also the starting value of Parsed::salt.
    return std::string(protocol::kDefaultScoreKeyText);
}

// Returns nothing and sets `error` on the first mistake. With --help it returns at once with
// `help` set and the collected settings not applied, so a bad value elsewhere does not hide the
// help; an unknown option to its left still does.
std::optional<ServerOptions> parseOptions(
    const std::vector<std::string> &args, const EnvLookup &env, std::string &error)
{
    // Environment first, then the command line on top of it.
    std::vector<std::pair<const Option *, std::string>> settings;
    for (const Option &o : kOptions) {
        // A variable that is set but empty counts as not set. On the command line an empty value,
        // as in --db=, is passed on.
        if (const char *value = env(o.env); value && *value)
            settings.emplace_back(&o, value);
    }
    bool quiet = false;
    // Whatever is neither empty nor "0" turns it on, even "no". The command line can switch quiet
    // on but not off again.
    if (const char *value = env(kQuietEnv); value && *value && std::string(value) != "0")
        quiet = true;

    // Marks the border in `settings`: entries from this index on come from the command line. It
    // has to be taken between the two loops that fill the list.
    const std::size_t fromEnv = settings.size();
    Parsed parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg == "--help" || arg == "-h") {
            parsed.out.help = true;
            return parsed.out;
        }
        // Compared as a whole, since it takes no value: "--quiet=1" goes on to the table and ends
        // as an unknown option.
        if (arg == kQuietFlag) {
            quiet = true;
            continue;
        }
        // The first '=' divides, so "--db=pg:host=a" keeps "pg:host=a" as its value. Without one,
        // eq is npos and substr gives the whole argument.
        const auto eq = arg.find('=');
        const Option *option = findOption(arg.substr(0, eq));
        if (!option) {
            error = "unknown option " + arg;
            return std::nullopt;
        }
        if (eq != std::string::npos) {
            settings.emplace_back(option, arg.substr(eq + 1));
        } else if (i + 1 < args.size()) {
            // The next argument is the value whatever it looks like, even "--help"; the increment
            // keeps the loop from reading it as an option.
            settings.emplace_back(option, args[++i]);
        } else {
            error = "option " + arg + " needs a value";
            return std::nullopt;
        }
    }

    // hardware_concurrency may return 0 when the number is not known; that counts as one core.
    const long long cores = std::max(1u, std::thread::hardware_concurrency());
    // Has to come before the settings are applied, or it would overwrite --threads. 4 cores give 4
    // threads and 32 give 8; the limit binds this default alone, so --threads 32 stays 32.
    parsed.threads = std::min(cores, kMostDefaultThreads);
    // Each value is checked, also one that a later entry overrides: a bad port in the environment
    // is an error even with a good --port.
    for (std::size_t i = 0; i < settings.size(); ++i) {
        const auto &[option, value] = settings[i];
        if (!apply(*option, parsed, value, i >= fromEnv, error))
            return std::nullopt;
    }
    ServerOptions &out = parsed.out;
    // An empty list means that no address was given, and the defaults in out.http stay.
    if (!parsed.listen.empty())
        out.http.addresses = parsed.listen;
    out.http.threads = static_cast<int>(parsed.threads);
    // One switch serves two logs, that of the HTTP layer and that of the site.
    out.http.log = !quiet;
    out.site.log = !quiet;
    out.site.scoreKeyText = parsed.salt;
    return out;
}

// The options as data, for checking documents. The default is filled in only where it is a value
// the option would accept; otherwise it stays empty.
std::vector<OptionDoc> optionTable()
{
    std::vector<OptionDoc> table;
    for (const Option &o : kOptions) {
        OptionDoc d{o.flag, o.valueName, o.env, std::nullopt};
        if (o.shownDefault && o.literal)
            d.defaultValue = o.shownDefault();
        table.push_back(std::move(d));
    }
    // The switch is not in kOptions, so it is added by hand here, as in usageText. Its empty value
    // name marks that it takes no value.
    table.push_back({kQuietFlag, "", kQuietEnv, std::nullopt});
    return table;
}

std::string usageText()
{
    constexpr std::size_t kHelpColumn = 25;
    std::string out = "talo-zezez-server: the highscore server of Talo Zezez\n\n"
                      "Options (each also read from the environment variable in brackets; an "
                      "option wins):\n";
    // Writes one option: the flag at the left, the help from the help column on.
    const auto add = [&](std::string left, std::string_view help) {
        // Two blanks at least must remain before the help. "  --port N" has 10 characters and gets
        // 15 blanks; "  --submissions-per-minute N" has 28, so its help starts on the next line.
        out += left.size() + 2 <= kHelpColumn ? left + std::string(kHelpColumn - left.size(), ' ')
                                              : left + "\n" + std::string(kHelpColumn, ' ');
        // Each line break in the help starts a new line at the same column. For the last part
        // `end` is npos, and substr cuts the overlong count to what is left.
        for (std::size_t at = 0;;) {
            const auto end = help.find('\n', at);
            out += help.substr(at, end - at);
            out += '\n';
            if (end == std::string_view::npos)
                break;
            out += std::string(kHelpColumn, ' ');
            at = end + 1;
        }
    };
    for (const Option &o : kOptions) {
        std::string help = o.help;
        // Replaces one occurrence of each placeholder; a help text without it stays as it is. This
        // happens before add() splits the lines.
        for (const auto &[key, value] : {std::pair<std::string, std::string>{"{env}", o.env},
                 {"{default}", o.shownDefault ? o.shownDefault() : std::string()}}) {
            if (const auto at = help.find(key); at != std::string::npos)
                help.replace(at, key.size(), value);
        }
        add(std::string("  ") + o.flag + " " + o.valueName, help);
    }
    add(std::string("  ") + kQuietFlag,
        std::string("no request log on standard error (") + kQuietEnv + "=1)");
    // The raw text begins with a line break, which sets the admin commands off with an empty line.
    out += R"(
  talo-zezez-server admin [--socket PATH] COMMAND talks to the running server:
    hide ID, unhide ID, delete ID, hide-name NAME, reload (the refused names), backup FILE
)";
    return out;
}

} // namespace talo::server
