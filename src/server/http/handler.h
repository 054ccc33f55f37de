#pragma once
// What the HTTP front hands a request to: a request target in, a response out.

#include "server/http/response.h"

#include <functional>
#include <string_view>

namespace talo::server
{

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
};

} // namespace talo::server
