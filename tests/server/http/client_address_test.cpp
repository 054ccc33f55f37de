// The rules of the front as tables: whom a request behind a trusted proxy counts for, the
// trusted-proxy ranges an operator writes, and the access log line.

#include "server/http/access_log.h"
#include "server/http/addresses.h"
#include "server/http/client_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace talo::server
{
namespace
{

TEST(ForwardedClient, RightMostAddressThatIsNoTrustedProxy)
{
    const std::vector<AddressRange> trusted = {
        *parseAddressRange("10.0.0.0/8"), *parseAddressRange("::1")};
    struct Case {
        std::vector<std::string_view> forwardedFor;
        std::optional<std::string_view> realIp;
        std::optional<std::string> client;
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{"203.0.113.5"}, std::nullopt, "203.0.113.5"},
        // What the client claims left of the untrusted hop counts for nothing.
        {{"1.2.3.4, 203.0.113.5"}, std::nullopt, "203.0.113.5"},
        {{"203.0.113.5, 10.0.0.2"}, std::nullopt, "203.0.113.5"},
        {{"203.0.113.5, ::1"}, std::nullopt, "203.0.113.5"},
        // A chain of trusted proxies only: the first of them is the client.
        {{"10.0.0.3, 10.0.0.2"}, std::nullopt, "10.0.0.3"},
        {{"garbage, 203.0.113.5"}, std::nullopt, "203.0.113.5"},
        // A trusted proxy wrote what it cannot read: nobody is named.
        {{"203.0.113.5, garbage"}, std::nullopt, std::nullopt},
        {{"203.0.113.5, , 10.0.0.2"}, std::nullopt, std::nullopt},
        {{"203.0.113.5,"}, std::nullopt, "203.0.113.5"},
        // Fields in order, as if one list.
        {{"1.1.1.1", "203.0.113.5"}, std::nullopt, "203.0.113.5"},
        {{"203.0.113.5", "10.0.0.2"}, std::nullopt, "203.0.113.5"},
        {{}, "198.51.100.7", "198.51.100.7"},
        {{}, "junk", std::nullopt},
        {{"203.0.113.5"}, "198.51.100.7", "203.0.113.5"},
        // The usual text form: blanks gone, IPv6 in lower case.
        {{" \t2001:DB8::1 "}, std::nullopt, "2001:db8::1"},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (auto f : c.forwardedFor)
            shown += "[" + std::string(f) + "]";
        EXPECT_EQ(forwardedClient(c.forwardedFor, c.realIp, trusted), c.client)
            << shown << " real " << std::string(c.realIp.value_or("-"));
    }
}

TEST(AddressRange, ParsedAsWrittenOrRefused)
{
    const AddressBytes v4 = parseAddressRange("192.0.2.9")->bytes;
    const AddressBytes v6 = parseAddressRange("2001:db8::9")->bytes;
    const std::pair<const char *, std::optional<bool>> cases[] = {
        // the range, and whether 192.0.2.9 lies in it (nothing: not a range)
        {"192.0.2.0/24", true},
        {"192.0.2.9", true},
        {"192.0.3.0/24", false},
        {"0.0.0.0/0", true},
        {"192.0.2.0/33", std::nullopt},
        {"192.0.2.0/-1", std::nullopt},
        {"192.0.2.0/", std::nullopt},
        {"192.0.2.0/x", std::nullopt},
        {"example.org", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &[text, in] : cases) {
        const auto range = parseAddressRange(text);
        ASSERT_EQ(range.has_value(), in.has_value()) << text;
        if (range) {
            EXPECT_EQ(inRange(v4, *range), *in) << text;
        }
    }
    // An IPv4 range never holds an IPv6 client, and an IPv6 prefix counts bits, not bytes.
    EXPECT_FALSE(inRange(v6, *parseAddressRange("0.0.0.0/0")));
    EXPECT_TRUE(inRange(v6, *parseAddressRange("2001:db8::/33")));
    EXPECT_TRUE(inRange(v6, *parseAddressRange("2001:db9::/31")));
    EXPECT_FALSE(inRange(v6, *parseAddressRange("2001:db9::/32")));
    EXPECT_TRUE(inAnyRange(v6, {*parseAddressRange("10.0.0.0/8"), *parseAddressRange("::/0")}));
    EXPECT_FALSE(inAnyRange(v6, {}));
}

TEST(AccessLog, OneBoundedLineWithoutTheQuery)
{
    using std::chrono::microseconds;
    EXPECT_EQ(accessLogLine("203.0.113.5", "GET", "/liste", 200, 123, microseconds(1500)),
        "203.0.113.5 GET /liste 200 123 1.5\n");
    EXPECT_EQ(accessLogLine("::1", "-", "bad request", 400, 0, microseconds(49)),
        "::1 - bad request 400 0 0.0\n");
    // Control bytes a client sent cannot start a line of their own.
    EXPECT_EQ(accessLogLine("a\nb", "G\rT", "/x\x7f\ty", 404, 7, microseconds(0)),
        "a?b G?T /x??y 404 7 0.0\n");
    const std::string line = accessLogLine(std::string(100, 'p'),
        std::string(40, 'm'),
        std::string(500, 'x'),
        200,
        1,
        microseconds(2000));
    EXPECT_EQ(line,
        std::string(64, 'p') + " " + std::string(16, 'm') + " " + std::string(200, 'x')
            + " 200 1 2.0\n");
}

} // namespace
} // namespace talo::server
