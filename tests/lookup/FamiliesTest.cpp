// Both families against real web servers, reached by name without a proxy: nginx on
// 127.0.0.x and [::1] port 80, the names from a hosts file of the test's own
// (scripts/with-nginx.py), the IPv4 server answering with an IPv4 address and the one on
// [::1] with an IPv6 address. api6.ipify.org has ::1 alone there, which glibc also gives as
// 127.0.0.1 to a request for IPv4, where WinHTTP goes by the name: only a GET that connects
// to [::1] itself gets the IPv6 answer. api.ipify.org has both families, as a name may.
#include "Log.h"
#include "Lookup.h"
#include "LookupSupport.h"
#include "Module.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

constexpr char Ipv4[] = "203.0.113.7";
constexpr char Ipv6[] = "2001:db8::7";

LookupResult LookUpBoth() {
    EnableLog(true);
    testhost::DeleteLog();
    LookupRequest request{0, false, "Varnow", true};
    LookupResult result;
    IpAddress(request, result);
    return result;
}

TEST(RealServers, EachFamilyComesOverItsOwn) {
    LookupResult result = LookUpBoth();
    EXPECT_EQ(result.Ipv4.Address, Ipv4) << result.Ipv4.Failure;
    EXPECT_EQ(result.Ipv6.Address, Ipv6) << result.Ipv6.Failure;
    EXPECT_EQ(result.Ipv6.Host, "api6.ipify.org");
    EXPECT_EQ(result.Text, std::string(Ipv4) + " " + AnsiText(L"\u00B7", "|") + " " + Ipv6);
    EXPECT_EQ(ShownAddresses(result), (std::vector<std::string>{Ipv4, Ipv6}));
    // Each connected to an address of its family, the name kept for the server.
    std::vector<std::string> lines = testhost::LogMessages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.rfind("IPv4: api.ipify.org at 127.0.0.", 0) == 0;
    }));
    EXPECT_TRUE(HasLine("IPv6: api6.ipify.org at [::1]"));
}

TEST(RealServersWithoutIpv6, Ipv4AloneAndNoIpv6OnThisNetwork) {
    LookupResult result = LookUpBoth();
    EXPECT_EQ(result.Text, Ipv4);
    EXPECT_EQ(result.Address, Ipv4);
    EXPECT_EQ(result.Ipv6.Address, "");
    EXPECT_EQ(result.Ipv6.Failure, NoIpv6Network);
    EXPECT_EQ(result.Failure, "") << "no IPv6 is no failure";
    EXPECT_TRUE(HasLine("IPv6: no IPv6 on this network"));
}

} // namespace
