/*
 * Checks how command-line arguments and environment variables become the server's settings, and
 * which values are refused. Each test passes parseOptions a list of arguments and a lookup built
 * from an in-memory map, so the variables of the process running the tests are not what the lookup
 * reads. A successful parse is examined field by field; a refused one must give an empty result
 * and leave a message in the error string. No state is shared between tests, and where a test
 * parses again, the new result replaces the old one whole.
 */
#include "server/ops/options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

namespace talo::server
{
namespace
{

// Stands in for the process environment. The function from lookup() keeps a pointer to this
// object, and the text it returns belongs to the map, so the object must outlive each use and the
// entry must not change meanwhile. The temporary in Env{}.lookup() lasts until the full expression
// ends, which covers the parseOptions call it is passed to.
struct Env {
    std::map<std::string, std::string> vars;
    EnvLookup lookup() const
    {
        return [this](const char *name) -> const char * {
            const auto it = vars.find(name);
            // An unset variable gives a null pointer, as std::getenv does, which keeps it distinct
            // from one set to empty text.
            return it == vars.end() ? nullptr : it->second.c_str();
        };
    }
};

TEST(ServerOptions, Defaults)
{
    std::string error;
    const auto o = parseOptions({}, Env{}.lookup(), error);
    ASSERT_TRUE(o) << error;
    // The parentheses keep the preprocessor from taking the comma inside the braces as a separator
    // between macro arguments; a list with one element does not need them.
    EXPECT_EQ(o->http.addresses, (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_EQ(o->http.port, 8080);
    EXPECT_EQ(o->database, "talo-zezez-scores.sqlite");
    // Compared with the function's result rather than a literal, so the key text is not repeated
    // here.
    EXPECT_EQ(o->site.scoreKeyText, builtInScoreKeyText());
    EXPECT_EQ(o->site.pageSize, 50);
    EXPECT_EQ(o->http.maxPerPeer, 32);
    EXPECT_EQ(o->site.submissionsPerMinute, 120);
    EXPECT_TRUE(o->http.log);
    EXPECT_TRUE(o->site.log);
}

// An option beats its environment variable, which beats the default.
TEST(ServerOptions, OptionBeatsEnvironment)
{
    Env env;
    env.vars = {{"TALO_ZEZEZ_SERVER_PORT", "9000"},
        {"TALO_ZEZEZ_SERVER_DB", "pg:host=127.0.0.1"},
        {"TALO_ZEZEZ_SERVER_SALT", "ab"},
        {"TALO_ZEZEZ_SERVER_LISTEN", "0.0.0.0"},
        {"TALO_ZEZEZ_SERVER_QUIET", "1"},
        {"TALO_ZEZEZ_SERVER_MAX_PER_ADDRESS", "5"},
        {"TALO_ZEZEZ_SERVER_SUBMISSIONS_PER_MINUTE", "600"}};
    std::string error;
    auto o = parseOptions({}, env.lookup(), error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->http.port, 9000);
    EXPECT_EQ(o->database, "pg:host=127.0.0.1");
    EXPECT_EQ(o->site.scoreKeyText, "ab");
    EXPECT_EQ(o->http.addresses, std::vector<std::string>{"0.0.0.0"});
    // The single QUIET variable has to switch off both logs, which are separate fields and are
    // both on by default.
    EXPECT_FALSE(o->http.log);
    EXPECT_FALSE(o->site.log);
    EXPECT_EQ(o->http.maxPerPeer, 5);
    EXPECT_EQ(o->site.submissionsPerMinute, 600);

    o = parseOptions({"--port=9100",
                         "--listen",
                         "::1",
                         "--listen",
                         "127.0.0.1",
                         "--page-size",
                         "7",
                         "--max-per-address=64"},
        env.lookup(),
        error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->http.port, 9100);
    EXPECT_EQ(o->http.addresses, (std::vector<std::string>{"::1", "127.0.0.1"}));
    EXPECT_EQ(o->site.pageSize, 7);
    EXPECT_EQ(o->http.maxPerPeer, 64);
    // No --db was given this time, so the environment's value must still come through beside the
    // overridden ones.
    EXPECT_EQ(o->database, "pg:host=127.0.0.1");
}

TEST(ServerOptions, RefusesBadValues)
{
    // Each entry is a complete argument list with one fault. Among them are a number with trailing
    // text, an unknown flag, a flag without its value, a host name where an address is needed, and
    // prefixes one past the limit: 33 for IPv4, 129 for IPv6.
    const std::vector<std::vector<std::string>> bad = {
        {"--port", "70000"},
        {"--port", "80x"},
        {"--page-size", "0"},
        {"--salt", "!!"},
        {"--salt", "Q"},
        {"--threads", "0"},
        {"--max-per-address", "0"},
        {"--submissions-per-minute", "-1"},
        {"--bogus"},
        {"--db"},
        {"--trusted-proxy", "10.0.0.0/33"},
        {"--trusted-proxy", "proxy.example"},
        {"--trusted-proxy", "::1/129"},
        {"--metrics-listen", "0"},
        {"--metrics-listen", "localhost:9100"},
        {"--metrics-listen", "1.2.3.4:"},
    };
    for (const auto &args : bad) {
        std::string error;
        EXPECT_FALSE(parseOptions(args, Env{}.lookup(), error)) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
        // A refused salt is not echoed back into the log.
        if (args[0] == "--salt") {
            // The search is for the raw argument, so for the salt "Q" the message may not contain
            // a capital Q anywhere, even in its own wording.
            EXPECT_EQ(error.find(args[1]), std::string::npos);
        }
    }
}

// Each number option takes its bounds, from the command line and from its environment
// variable, into its own field, and refuses one past them with its own message.
TEST(ServerOptions, NumberBoundsPerOption)
{
    // One row per number option. The bounds are inclusive, message is compared as the whole error
    // text, and field picks out the one setting that the option must change.
    struct Case {
        const char *flag;
        const char *env;
        long long low;
        long long high;
        std::string message;
        std::function<long long(const ServerOptions &)> field;
    };
    const std::vector<Case> cases = {
        {"--port",
            "TALO_ZEZEZ_SERVER_PORT",
            0,
            65535,
            "port must be a number from 0 to 65535",
            [](const ServerOptions &o) {
                return o.http.port;
            }},
        {"--page-size",
            "TALO_ZEZEZ_SERVER_PAGE_SIZE",
            1,
            10000,
            "page size must be a number from 1 to 10000",
            [](const ServerOptions &o) {
                return o.site.pageSize;
            }},
        {"--list-max",
            "TALO_ZEZEZ_SERVER_LIST_MAX",
            10,
            1000000,
            "list maximum must be a number from 10 to 1000000",
            [](const ServerOptions &o) {
                return o.site.listMax;
            }},
        {"--threads",
            "TALO_ZEZEZ_SERVER_THREADS",
            1,
            256,
            "threads must be a number from 1 to 256",
            [](const ServerOptions &o) {
                return o.http.threads;
            }},
        {"--max-connections",
            "TALO_ZEZEZ_SERVER_MAX_CONNECTIONS",
            1,
            1000000,
            "maximum connections must be a number from 1 to 1000000",
            [](const ServerOptions &o) {
                return o.http.maxConnections;
            }},
        {"--request-timeout",
            "TALO_ZEZEZ_SERVER_REQUEST_TIMEOUT",
            1,
            3600,
            "request timeout must be a number of seconds from 1 to 3600",
            [](const ServerOptions &o) {
                // Converting to seconds makes the count comparable with the option's number,
                // whatever unit the field itself uses.
                return std::chrono::duration_cast<std::chrono::seconds>(o.http.requestTimeout)
                    .count();
            }},
        {"--load-wait",
            "TALO_ZEZEZ_SERVER_LOAD_WAIT",
            0,
            3600,
            "load wait must be a number of seconds from 0 to 3600",
            [](const ServerOptions &o) {
                return std::chrono::duration_cast<std::chrono::seconds>(o.loadWait).count();
            }},
        {"--max-per-address",
            "TALO_ZEZEZ_SERVER_MAX_PER_ADDRESS",
            1,
            1000000,
            "connections per address must be a number from 1 to 1000000",
            [](const ServerOptions &o) {
                return o.http.maxPerPeer;
            }},
        {"--submissions-per-minute",
            "TALO_ZEZEZ_SERVER_SUBMISSIONS_PER_MINUTE",
            1,
            100000000,
            "submissions per minute must be a number from 1 to 100000000",
            [](const ServerOptions &o) {
                return o.site.submissionsPerMinute;
            }},
    };
    for (const Case &c : cases) {
        // Both ends must be accepted, first by flag and then by variable alone. For --port these
        // are 0 and 65535.
        for (const long long n : {c.low, c.high}) {
            std::string error;
            auto o = parseOptions({c.flag, std::to_string(n)}, Env{}.lookup(), error);
            ASSERT_TRUE(o) << c.flag << " " << n << ": " << error;
            EXPECT_EQ(c.field(*o), n) << c.flag;
            Env env;
            env.vars = {{c.env, std::to_string(n)}};
            o = parseOptions({}, env.lookup(), error);
            ASSERT_TRUE(o) << c.env << " " << n << ": " << error;
            EXPECT_EQ(c.field(*o), n) << c.env;
        }
        // The nearest values outside the range, -1 and 65536 for --port. As the range message is
        // expected for -1 too, an argument starting with a dash must be read as the flag's value
        // here and not as another option.
        for (const long long n : {c.low - 1, c.high + 1}) {
            std::string error;
            EXPECT_FALSE(parseOptions({c.flag, std::to_string(n)}, Env{}.lookup(), error))
                << c.flag << " " << n;
            EXPECT_EQ(error, c.message) << c.flag;
        }
    }
}

// The operator's options: proxies as address ranges (the command line replaces the
// environment's list), the metrics address with loopback as its default.
TEST(ServerOptions, ProxiesMetricsAndAdmin)
{
    Env env;
    env.vars["TALO_ZEZEZ_SERVER_TRUSTED_PROXY"] = "192.0.2.1";
    std::string error;
    auto o = parseOptions({}, env.lookup(), error);
    ASSERT_TRUE(o) << error;
    ASSERT_EQ(o->http.trustedProxies.size(), 1u);
    // A lone address counts as a range of one. IPv4 prefixes are held on the 128-bit scale, so a
    // full 32 becomes 32 + 96 = 128.
    EXPECT_EQ(o->http.trustedProxies[0].prefix, 128);
    EXPECT_FALSE(o->metrics);
    EXPECT_EQ(o->adminSocket, "talo-zezez-server.sock");

    o = parseOptions({"--trusted-proxy",
                         "10.0.0.0/8,2001:db8::/32",
                         "--metrics-listen",
                         "9100",
                         "--admin-socket",
                         "none",
                         "--refused-names",
                         "/etc/names"},
        env.lookup(),
        error);
    ASSERT_TRUE(o) << error;
    ASSERT_EQ(o->http.trustedProxies.size(), 2u);
    EXPECT_EQ(o->http.trustedProxies[0].prefix, 8 + 96);
    EXPECT_EQ(o->http.trustedProxies[0].bytes[12], 10);
    EXPECT_EQ(o->http.trustedProxies[1].prefix, 32);
    EXPECT_TRUE(o->metrics);
    EXPECT_EQ(o->metricsAddress, "127.0.0.1");
    EXPECT_EQ(o->metricsPort, 9100);
    EXPECT_EQ(o->adminSocket, "");
    EXPECT_EQ(o->refusedNames, "/etc/names");

    // An empty host falls back to loopback, as a bare port does. The brackets separate an IPv6
    // address's own colons from the one before the port, and are not part of the stored address.
    for (const auto &[text, address] : {std::pair{":9200", "127.0.0.1"},
             std::pair{"0.0.0.0:9200", "0.0.0.0"},
             std::pair{"[::1]:9200", "::1"}}) {
        o = parseOptions({"--metrics-listen", text}, Env{}.lookup(), error);
        ASSERT_TRUE(o) << text << error;
        EXPECT_EQ(o->metricsAddress, address);
        EXPECT_EQ(o->metricsPort, 9200);
    }
}

} // namespace

} // namespace talo::server
