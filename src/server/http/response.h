#pragma once
// What the server answers, independent of the transport.

#include "protocol/protocol.h"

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
    // No answer at all: the connection closes without one (a submission whose outcome is not
    // known in time, so that neither "stored" nor "not stored" would be true).
    bool unanswered = false;

    std::string_view content() const { return prepared ? *prepared : std::string_view(body); }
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
