#pragma once
// Command line and environment of the server. An option beats its environment variable,
// which beats the built-in default.

#include "server/board/board_settings.h"
#include "server/http/http_server.h"
#include "server/site/site_settings.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace talo::server
{

struct ServerOptions {
    HttpSettings http;
    SiteSettings site;
    std::string database = "talo-zezez-scores.sqlite";
    // Where /metrics and /healthz are served; no port: not at all.
    std::string metricsAddress = "127.0.0.1";
    unsigned short metricsPort = 0;
    bool metrics = false;
    // The operator's socket (empty: none) and the refused names (empty: none).
    std::string adminSocket = "talo-zezez-server.sock";
    std::string refusedNames;
    // While the ranking loads, how long a page deeper than the first waits for it.
    std::chrono::milliseconds loadWait = BoardSettings{}.loadWait;
    bool help = false;
};

using EnvLookup = std::function<const char *(const char *)>;

// `args` without the program name. Nothing, with the reason in `error`, on bad input.
std::optional<ServerOptions> parseOptions(
    const std::vector<std::string> &args, const EnvLookup &env, std::string &error);

// The --help text, made from the option table.
std::string usageText();

// One option as the usage text shows it, for the documents that are checked against it (the
// man page, the packaged options file, README).
struct OptionDoc {
    std::string flag; // "--port"
    std::string valueName; // "N"; empty for a switch
    std::string env;
    // The default as the option takes it ("8080"); nothing when it has none or it depends on
    // the machine.
    std::optional<std::string> defaultValue;
};
std::vector<OptionDoc> optionTable();

// The score key text built into the game and the server.
std::string builtInScoreKeyText();

} // namespace talo::server
