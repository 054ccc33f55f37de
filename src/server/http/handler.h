#pragma once
// What the HTTP front hands a request to: a request target in, a response out.

#include "server/http/response.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace talo::server
{

// An answer that is ready at once and borrowed from what the site keeps prepared: the front
// writes it without building a Response or a callback.
struct ReadyAnswer {
    int status = 200;
    std::string_view contentType;
    std::shared_ptr<const std::string> body;
    const char *route = "other";
};

struct Request {
    std::string_view target;
    std::string_view peer; // the client's address (behind a trusted proxy: the one it names)
    std::string_view peerGroup; // what per-address limits count: the address, an IPv6 /64
    bool head = false; // headers only: nothing is stored
};

// What answers the requests of one HTTP front.
class Handler
{
public:
    virtual ~Handler() = default;
    // `respond` is called once: at once, or for a submission from the database writer's thread.
    using Respond = std::function<void(Response)>;
    virtual void handle(const Request &request, Respond respond) = 0;
    // Fills `out` and says true when the answer is prepared already; else the front calls
    // handle(). Never stores anything, so a caller may ask before it applies any limit.
    virtual bool answerNow(const Request &request, ReadyAnswer &out)
    {
        (void)request;
        (void)out;
        return false;
    }
};

} // namespace talo::server
