// libFuzzer entry: any bytes as the server's command line and environment, one argument a
// line; a line "TALO_ZEZEZ_SERVER_...=value" is an environment variable instead. Whatever is
// given, the server either refuses it with a reason or starts with every setting in its range.
#include "protocol/protocol.h"
#include "server/ops/options.h"
#include "support/fuzz_require.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace talo::server;
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::size_t start = 0;
    // The <= keeps the empty piece after a final newline, so empty input gives one empty argument
    // rather than none.
    while (start <= bytes.size()) {
        const auto end = std::min(bytes.find('\n', start), bytes.size());
        const std::string line(bytes.substr(start, end - start));
        start = end + 1;
        const auto eq = line.find('=');
        // Split at the first '=', so a value may contain more of them: "TALO_ZEZEZ_SERVER_A=b=c"
        // sets "b=c". A repeated name keeps its last value, and a line without '=' stays an
        // argument.
        if (line.starts_with("TALO_ZEZEZ_SERVER_") && eq != std::string::npos)
            env[line.substr(0, eq)] = line.substr(eq + 1);
        else
            args.push_back(line);
    }
    // Like getenv, null means not set. The pointer leads into env, which is not changed after
    // this, and the value ends at its first zero byte.
    const EnvLookup lookup = [&](const char *name) -> const char * {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };

    std::string error;
    const auto options = parseOptions(args, lookup, error);
    if (!options) {
        require(!error.empty(), "refused without a reason");
        return 0;
    }
    // When help is asked for, the settings are not held to their ranges.
    if (options->help)
        return 0;
    const auto &http = options->http;
    const auto &site = options->site;
    require(!http.addresses.empty(), "no address to listen on");
    for (const auto &a : http.addresses)
        require(!a.empty() && a.find(',') == std::string::npos, "a listen address that is not one");
    require(http.threads >= 1 && http.threads <= 256, "threads out of range");
    require(http.maxConnections >= 1 && http.maxPerPeer >= 1, "connection limits below 1");
    // In milliseconds: one second to one hour, both ends allowed.
    require(http.requestTimeout.count() >= 1000 && http.requestTimeout.count() <= 3600 * 1000,
        "request timeout out of range");
    require(site.pageSize >= 1 && site.pageSize <= 10000, "page size out of range");
    require(site.listMax >= 10 && site.listMax <= 1000000, "list maximum out of range");
    require(site.submissionsPerMinute >= 1, "submissions per minute below 1");
    require(talo::protocol::hasSalt(site.scoreKeyText), "a score key text without a salt");
    // The port matters only with metrics on; 0 would have the system pick one.
    require(!options->metrics || options->metricsPort >= 1, "metrics on port 0");
    return 0;
}
