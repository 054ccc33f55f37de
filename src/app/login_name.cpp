#include "app/login_name.h"

#include "core/cp1252.h"
#include "protocol/protocol.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace talo
{
namespace
{

std::string toWindows1252(const std::string &text)
{
    // Environment texts are UTF-8 on this platform; bytes that are not are taken as they are.
    if (const auto converted = cp1252::fromUtf8(text))
        return *converted;
    return text;
}

} // namespace

std::string proposeName(
    const char *username, const char *user, const char *logname, const char *account)
{
    for (const char *candidate : {username, user, logname, account}) {
        if (candidate != nullptr && candidate[0] != '\0') {
            std::string name = toWindows1252(candidate);
            // Line ends would split the settings line the name is stored in.
            for (char &c : name) {
                if (c == '\r' || c == '\n')
                    c = ' ';
            }
            if (name.size() > protocol::kMaxNameBytes)
                name.resize(protocol::kMaxNameBytes);
            return name;
        }
    }
    return {};
}

std::string loginName()
{
    const passwd *account = getpwuid(getuid());
    return proposeName(std::getenv("USERNAME"),
        std::getenv("USER"),
        std::getenv("LOGNAME"),
        account != nullptr ? account->pw_name : nullptr);
}

} // namespace talo
