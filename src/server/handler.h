#pragma once
// What the server answers, independent of the transport: a request target in, a response out.

#include "protocol/protocol.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace talo::server
{

struct Response {
    int status = 200;
    std::string contentType;
    std::string body;
    std::shared_ptr<const std::string> prepared; // a ready body, sent instead of `body`
    const char *route = "other"; // what was asked, for the metrics

    std::string_view content() const { return prepared ? *prepared : std::string_view(body); }
};

struct Request {
    std::string_view target;
    std::string_view peer; // the client's address (behind a trusted proxy: the one it names)
    std::string_view peerGroup; // what per-address limits count: the address, an IPv6 /64
    bool head = false; // headers only: nothing is stored
};

struct SiteSettings {
    std::string scoreKeyText; // the game's score key text; its first two characters are the salt
    int pageSize = 50; // rows per page of the complete list
    int listMax = protocol::kDefaultListMax; // entries in one answer of the list download
    // Submissions one address may make per minute (and at once): a class behind one router.
    int submissionsPerMinute = 120;
    bool log = true;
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

// Text in the game's character set, as the answers and the list are.
inline Response plainText(int status, std::string body)
{
    return {status, std::string(protocol::kTextContentType), std::move(body), nullptr};
}

inline Response answered(protocol::Answer answer)
{
    return plainText(answer.status, std::string(answer.body));
}

} // namespace talo::server
