/*
 * Splits a request target into path and query without copying: both are views into the caller's
 * text, which has to outlive them.
 */
#include "server/http/target.h"

namespace talo::server
{

namespace
{

// Only `text` is folded to lower case, so `prefix` has to be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

} // namespace

Target splitTarget(std::string_view target)
{
    for (std::string_view scheme : {"http://", "https://"}) {
        if (startsWithNoCase(target, scheme)) {
            target.remove_prefix(scheme.size());
            const auto end = target.find_first_of("/?");
            target.remove_prefix(end == std::string_view::npos ? target.size() : end);
            break;
        }
    }
    Target out;
    const auto q = target.find('?');
    out.path = target.substr(0, q);
    if (q != std::string_view::npos)
        out.query = target.substr(q + 1);
    if (out.path.empty())
        out.path = "/";
    return out;
}

} // namespace talo::server
