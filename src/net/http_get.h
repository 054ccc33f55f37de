#pragma once
// A minimal blocking HTTP/1.0 GET for the highscore server: one connection per call, no
// header lines, the body after the header as it came when the server said 2xx.

#include "core/blocking_call.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace talo::net
{

struct HttpOptions {
    // Where to connect instead of port 80; the request line keeps the address as it is.
    std::optional<int> port;
    // An unreachable host must not hold the game for the system's minutes-long connect.
    int connectTimeoutMs = 3000;
    // Once the answer has begun, this much silence in a row ends the request as failed.
    int readSilenceMs = 5000;
    // An answer longer than this (headers included) fails the request.
    std::size_t maxAnswerBytes = std::size_t{8} << 20;
    // The whole request, connect included, ends within its time-out plus this, however
    // slowly the server sends; an answer cut off there fails.
    int deadlineExtraMs = 5000;
    // When given and set, the request gives up within about 50 ms, as if the server had
    // stayed silent: how the game ends a request of a background round at shutdown.
    const std::atomic<bool> *cancel = nullptr;
};

// The host of an http address: after "://" and an optional user part ending in '@', up to
// ':', '/', '?' or the end. Empty when the address has no "://".
std::string hostOf(std::string_view address);

// "GET " + address + " HTTP/1.0" CR LF CR LF.
std::string requestFor(std::string_view address);

// The part after the first LF CR pair (skipping the LF that should follow it), or the whole
// answer when it holds no such pair.
std::string bodyOf(std::string_view answer);

// The code of the answer's status line "HTTP/<major>.<minor> NNN", or 0 when it has none.
int statusOf(std::string_view answer);

// True when the answer begins with a status line "HTTP/<major>.<minor> 2xx".
bool hasSuccessStatus(std::string_view answer);

// The body (as bodyOf) of an answer with a 2xx status line and a blank line (LF CR LF) after
// its header; the empty text for any other answer.
std::string successBody(std::string_view answer);

// How far a request got. Unreached: no connection was made, so nothing was sent. Unanswered:
// sent, but no complete answer came (the server may have acted on it). Answered: the server
// closed after a whole answer, whatever its status.
enum class Reach { Unreached, Unanswered, Answered };

struct HttpResult {
    Reach reach = Reach::Unreached;
    int status = 0; // of an Answered request with a status line
    std::string body; // as successBody: empty unless Answered with a 2xx status
    // The body of an answer whose status is not 2xx: never a list or an accepted score, but
    // it tells what the server did with a submission.
    std::string refusalBody;
};

// As httpGet, and says how far the request got.
HttpResult fetch(std::string_view address, std::int32_t timeoutMs, const HttpOptions &options);
HttpResult fetch(BlockingCallRunner *runner,
    std::string_view address,
    std::int32_t timeoutMs,
    const HttpOptions &options);

// Fetches the address and returns the body of the answer, or the empty text on any failure.
// timeoutMs bounds the wait for the first bytes after the request was sent; the whole call
// takes at most timeoutMs + options.deadlineExtraMs (name resolution aside).
std::string httpGet(
    std::string_view address, std::int32_t timeoutMs, const HttpOptions &options = {});

// httpGet run through `runner`, so the game can wait for it its own way; in place when null.
std::string httpGet(BlockingCallRunner *runner,
    std::string_view address,
    std::int32_t timeoutMs,
    const HttpOptions &options);

} // namespace talo::net
