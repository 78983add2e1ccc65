// IpAddress end to end: the real WinHTTP fetch through the loopback fixture as proxy, the
// extraction rules, the result rule and the debug log of each outcome.
#include "HttpFixture.h"
#include "HttpGet.h"
#include "Log.h"
#include "Lookup.h"
#include "LookupSupport.h"
#include "Module.h"
#include "Services.h"
#include "Settings.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <psapi.h>

#include <winhttp.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace {

// The status line of a plain success; Fetched cuts "200" out of it at offset 9.
constexpr char Ok[] = "HTTP/1.1 200 OK";
// A documentation-range address that every service's rule accepts, so a lookup that gets it shows
// it unchanged.
constexpr char Address[] = "203.0.113.7";
// The default text given to each lookup; a result equal to it means that nothing was extracted or
// that the lookup failed.
constexpr char Fallback[] = "Varnow";
// A raw reply's status line, to which each case adds its own headers and the blank line.
const std::string OkHead = std::string(Ok) + "\r\n";
// A chunked body carrying Address in one chunk: "b" is hex for its 11 bytes, and the zero-size
// chunk ends the body.
const std::string ChunkedAddress = "b\r\n" + std::string(Address) + "\r\n0\r\n\r\n";

// Wraps the lines that are special to one case in the frame that every lookup logs: four lines of
// the URL build for this method before them, and "IpAddress end" after them.
std::vector<std::string> Lines(int method, const std::vector<std::string>& middle) {
    std::vector<std::string> lines = {"IpAddress begin", "BuildURL begin",
                                      "Lookup Method" + std::to_string(method), "BuildURL end"};
    lines.insert(lines.end(), middle.begin(), middle.end());
    lines.push_back("IpAddress end");
    return lines;
}

// The lines of a fetch that got a reply with this status line; the reason for a refusal
// and the failure in plain words follow the empty address.
std::vector<std::string> Fetched(int method, const std::string& status, const std::string& address,
                                 const std::string& refusal = "") {
    // For "HTTP/1.1 200 OK", the first nine characters are "HTTP/1.1 " and substr(9, 3) gives
    // "200"; the whole status line is logged again as ResponseText.
    std::vector<std::string> lines = {"ResponseCode: " + status.substr(9, 3),
                                      "ResponseText: " + status, "IPText: " + address};
    // A refused reply adds two lines after the empty "IPText: ": the reason, and the failure
    // worded with the service's host.
    if (!refusal.empty()) {
        lines.push_back("Reply refused: " + refusal);
        lines.push_back("Lookup failed: the page of " + std::string(LookupServices[method].Host) +
                        " held no address: perhaps a sign-in page");
    }
    // A fetch that succeeded logs only these three lines inside the frame.
    return Lines(method, lines);
}

// Zero-initialised, so a failed GetProcessMemoryInfo reads as zero sizes rather than garbage.
PROCESS_MEMORY_COUNTERS Memory() {
    PROCESS_MEMORY_COUNTERS counters = {};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters;
}

// compare with a length past the end of text compares only what is there and returns nonzero, so a
// shorter text is never taken as starting with start.
bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The hosts that the lookup connects to, in order; a host listed in failingHosts fails to
// connect with its error, as the network would make it fail.
std::vector<std::string> connectedHosts;
// Hosts that ConnectUnlessFailing refuses, with the error code it sets for each; a test clears
// this before each case, because the map outlives the cases.
std::map<std::string, DWORD> failingHosts;

// Stands in for WinHttpConnect: it records every host it is asked for, even those it then refuses,
// so a test can check the order in which services were tried.
HINTERNET WINAPI ConnectUnlessFailing(HINTERNET session, LPCWSTR host, INTERNET_PORT port,
                                      DWORD reserved) {
    // Narrows the wide host name one character at a time, which keeps ASCII names like the service
    // hosts intact.
    std::string name(host, host + wcslen(host));
    connectedHosts.push_back(name);
    auto failing = failingHosts.find(name);
    if (failing != failingHosts.end()) {
        SetLastError(failing->second);
        return nullptr;
    }
    // Forwards to the real WinHttpConnect, looked up by name in winhttp.dll, so that a host that
    // is not failing reaches the fixture as usual.
    return testhost::Real<decltype(&WinHttpConnect)>("winhttp.dll", "WinHttpConnect")(
        session, host, port, reserved);
}

// The fixture stands in for the services themselves: the lookup is told that WinHTTP's
// default route goes direct, so that a failure is worded as the service's own.
BOOL WINAPI NoDefaultProxy(WINHTTP_PROXY_INFO* proxy) {
    *proxy = {WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
    // Reports success with no proxy, so the lookup words its failures as the service's own rather
    // than a proxy's.
    return TRUE;
}

// Each test gets a fresh fixture server on the proxy port, the default-proxy swap, and a log that
// is switched on and emptied; members are built in declaration order, so the swap is in place
// before the server exists.
class IpAddressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The fixture can only intercept the requests if WinHTTP sends them to ProxyPort, which
        // this check requires to be set.
        ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
        // Without the swap, failures would be worded as a proxy's and the expected log lines would
        // not match.
        ASSERT_TRUE(direct.Active());
        EnableLog(true);
        testhost::DeleteLog();
    }

    // The shown text of one lookup with the fixture's answer, on a fresh log.
    std::string Lookup(const http::Answer& answer) {
        // Each call sets the answer anew, so a case never sees the reply of the one before.
        server.SetAnswer(answer);
        testhost::DeleteLog();
        // Clears everything that IpAddress may have filled in the previous call; Text then starts
        // as "untouched", so a test can tell whether IpAddress wrote it at all.
        last = {};
        last.Text = "untouched";
        IpAddress(query, last);
        return last.Text;
    }

    // Redirects winhttp.dll's WinHttpGetDefaultProxyConfiguration import to NoDefaultProxy for the
    // fixture's lifetime.
    testhost::ImportSwap direct{"winhttp.dll", "WinHttpGetDefaultProxyConfiguration",
                                reinterpret_cast<void*>(&NoDefaultProxy)};
    http::HttpFixture server{ProxyPort()};
    // Method 0, with Fallback as the default text; tests change Method, TryOtherServices,
    // DefaultText, BothFamilies and Resting on this object between lookups.
    LookupRequest query{0, false, Fallback};
    LookupResult last;
};

// Each service's page as it answers today.
TEST_F(IpAddressTest, EachServiceGivesItsAddressFromOneBareRequest) {
    // What HTTP/1.1 and a proxied request need; nothing that names or describes us.
    const std::set<std::string> allowed = {"Host", "Connection", "Proxy-Connection"};
    // Every service in LookupServices is checked in turn, with the same address in its page of
    // today.
    for (int method = 0; method < LookupServiceCount; ++method) {
        SCOPED_TRACE(method);
        query.Method = method;
        // The request count taken before the lookup, so that only the one new request is examined.
        size_t before = server.Requests().size();
        EXPECT_EQ(Lookup(http::Reply(Ok, ServicePage(method, Address))), Address);
        EXPECT_EQ(testhost::LogMessages(), Fetched(method, Ok, Address));

        std::vector<http::Request> requests = server.Requests();
        // Exactly one request per lookup: no retry and no second request.
        ASSERT_EQ(requests.size(), before + 1);
        const http::Request& request = requests.back();
        std::string host = LookupServices[method].Host;
        // Wine names the default port in the proxied request line.
        EXPECT_TRUE(request.Line == "GET http://" + host + "/ HTTP/1.1" ||
                    request.Line == "GET http://" + host + ":80/ HTTP/1.1")
            << request.Line;
        // The Host header must name the service itself, not the proxy.
        EXPECT_NE(std::find(request.Headers.begin(), request.Headers.end(), "Host: " + host),
                  request.Headers.end());
        // A header without a colon yields the whole line from substr, which is not in allowed, so
        // it fails too.
        for (const std::string& header : request.Headers)
            EXPECT_EQ(allowed.count(header.substr(0, header.find(':'))), 1u) << header;
    }
}

// The extraction of each service and the result rule (an empty extraction gives the
// default text), straight and through a whole lookup of the same body.
TEST_F(IpAddressTest, ExtractionRules) {
    // A captive-portal page with no address in it; every service is expected to extract nothing
    // from it.
    const std::string portal = "<html><head><title>Sign in</title></head>"
                               "<body><form>Please sign in to use the Wi-Fi</form></body></html>";
    // The error page has a number in it (502), which no rule may take for an address.
    const std::string errorPage = "<html><body><h1>502 Bad Gateway</h1></body></html>\r\n";
    // Case is the trace label; Extracted is what ExtractIP must leave in its output, with ""
    // meaning nothing was found.
    const struct {
        const char* Case;
        int Method;
        std::string Body;
        std::string Extracted;
    } rules[] = {
        // Service 0: an address alone, taken unchanged.
        {"bare address", 0, "203.0.113.7", "203.0.113.7"},
        {"trailing line break kept", 0, "203.0.113.7\n", "203.0.113.7\n"},
        {"white space around kept", 0, " \t203.0.113.7 \r\n", " \t203.0.113.7 \r\n"},
        {"IPv6", 0, "2001:db8::7\n", "2001:db8::7\n"},
        {"IPv6 in full", 0, "2001:0db8:0:0:0:0:0:7", "2001:0db8:0:0:0:0:0:7"},
        {"IPv6 ending in IPv4", 0, "2001:db8::203.0.113.7", "2001:db8::203.0.113.7"},
        {"empty body", 0, "", ""},
        {"sign-in portal", 0, portal, ""},
        {"error page", 0, errorPage, ""},
        {"address within a text", 0, "Your IP is 203.0.113.7", ""},
        {"two addresses", 0, "203.0.113.7 203.0.113.8", ""},
        {"three numbers", 0, "203.0.113", ""},
        {"a number over 255", 0, "203.0.113.256", ""},
        {"five numbers", 0, "203.0.113.7.1", ""},
        {"nine IPv6 groups", 0, "2001:db8:0:0:0:0:0:0:7", ""},
        {"two gaps in IPv6", 0, "2001::db8::7", ""},
        {"five hex digits", 0, "2001:db8::12345", ""},
        // Service 1: its page today, the marker of the page it was chosen for first.
        {"today's page", 1, ServicePage(1, "203.0.113.7"), "203.0.113.7"},
        {"today's page, IPv6", 1, ServicePage(1, "2001:db8::7"), ""},
        {"today's page, cut at a colon", 1, ServicePage(1, "2001"), ""},
        {"today's page, three numbers", 1, ServicePage(1, "203.0.113"), ""},
        {"today's text missing", 1, "Your address: 203.0.113.7", ""},
        {"sign-in portal", 1, portal, ""},
        {"error page", 1, errorPage, ""},
        {"marker, address, tag", 1, "<p>Your IP  Is 203.0.113.7</p>", "203.0.113.7"},
        {"marker first", 1, "Your IP  Is 1.2.3.4 Current IP Address: 203.0.113.7", "1.2.3.4"},
        {"marker without an address", 1, "Your IP  Is ? Current IP Address: 203.0.113.7", ""},
        {"one blank instead of two", 1, "Your IP Is 203.0.113.7", ""},
        {"marker matched by case", 1, "Your IP  is 203.0.113.7", ""},
        {"marker at the very end", 1, "<p>Your IP  Is ", ""},
        {"only the first marker counts", 1, "Your IP  Is unknown. Your IP  Is 203.0.113.7", ""},
        {"dots only", 1, "Your IP  Is ...</p>", ""},
        {"digits running on", 1, "Your IP  Is 198.51.100.1899999</p>", ""},
        {"IPv6 after the marker", 1, "Your IP  Is 2001:db8::1", ""},
        {"address running into letters", 1, "Your IP  Is 203.0.113.7xyz", ""},
        // Service 2: its page today, the tag of the page it was chosen for first.
        {"today's page", 2, ServicePage(2, "203.0.113.7"), "203.0.113.7"},
        {"today's page, IPv6", 2, ServicePage(2, "2001:db8::7"), "2001:db8::7"},
        {"bare address", 2, "203.0.113.7", "203.0.113.7"},
        {"white space first", 2, "\r\n 203.0.113.7\n", "203.0.113.7"},
        {"cut at a colon", 2, "2001:\n", ""},
        {"address running into letters", 2, "203.0.113.7abc\n", ""},
        {"sign-in portal", 2, portal, ""},
        {"error page", 2, errorPage, ""},
        {"ten skipped after the tag", 2, "<b>Your IP : 203.0.113.7</b>", "203.0.113.7"},
        {"skipped characters are not looked at", 2, "<b>9999999999203.0.113.7", "203.0.113.7"},
        {"address right after the tag", 2, "<b>1.2.3.4</b>", ""},
        {"a router's page", 2, "<b>Router IP 192.168.1.1</b>", ""},
        {"a zone", 2, "fe80::1%eth0", ""},
        {"a zone on a global address", 2, "2001:db8::1%eth0\n", ""},
        {"leading zeros", 0, "010.001.002.003", ""},
        {"unspecified IPv6", 0, "::", ""},
        {"body ends within the skip", 2, "<b>0123456789", ""},
        {"body ends right after the tag", 2, "<b>", ""},
        {"tag matched by case", 2, "<B>Your IP : 203.0.113.7</B>", ""},
        {"only the first tag counts", 2, "<b>x</b> <b>Your IP : 203.0.113.7", ""},
        {"method above the range", 3, "203.0.113.7", ""},
        {"method below the range", -1, "203.0.113.7", ""},
    };
    // Each rule runs twice: ExtractIP on the body directly, then a whole lookup whose reply
    // carries the same body.
    for (const auto& rule : rules) {
        SCOPED_TRACE(std::to_string(rule.Method) + ": " + rule.Case);
        query.Method = rule.Method;
        // Starting from "untouched" shows that ExtractIP overwrites its output even when it finds
        // nothing; for example, the "empty body" case must leave "".
        std::string extracted = "untouched";
        ExtractIP(rule.Method, rule.Body, extracted);
        EXPECT_EQ(extracted, rule.Extracted);
        std::string result = Lookup(http::Reply(Ok, rule.Body));
        EXPECT_EQ(result, rule.Extracted.empty() ? Fallback : rule.Extracted);
    }
}

// Whatever rule finds it, only one whole address from a range a web server could see is
// shown: through each service's page of today and, for 1 and 2, the page of their markers.
TEST_F(IpAddressTest, OnlyAnAddressOfThisMachineOnTheInternetIsShown) {
    // As is set only where the address is shown in another form, such as a mapped IPv6 address
    // shown as its IPv4.
    const struct {
        const char* Text;
        bool Shown;
        const char* As = nullptr; // shown in this form, when not as it came
    } addresses[] = {
        {"1.2.3.4", true},
        {"192.0.2.1", true},
        {"198.51.100.255", true},
        {"203.0.113.7", true},
        {"100.63.255.255", true},
        {"100.128.0.0", true},
        {"172.15.255.255", true},
        {"172.32.0.0", true},
        {"223.255.255.255", true},
        {"0.0.0.0", false},
        {"0.1.2.3", false},
        {"10.0.0.1", false},
        {"100.64.0.1", false},
        {"100.127.255.255", false},
        {"127.0.0.1", false},
        {"169.254.1.1", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"192.0.0.8", false},
        {"192.168.1.1", false},
        {"198.18.0.1", false},
        {"198.19.255.255", false},
        {"224.0.0.1", false},
        {"239.255.255.250", false},
        {"240.0.0.1", false},
        {"255.255.255.255", false},
        {"010.001.002.003", false},
        {"1.2.3.04", false},
        {"256.1.1.1", false},
        {"1.2.3", false},
        {"1.2.3.4.5", false},
        {"1.2.3.4.", false},
        {"...", false},
        {"198.51.100.1899999", false},
        {"2001:db8::1", true},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", true},
        {"2001:db8::203.0.113.7", true},
        {"2001:db8:1:2:3:4:5::", true},
        {"::", false},
        {"::1", false},
        {"fe80::1", false},
        {"febf:ffff::1", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"ff02::1", false},
        // IPv6 that carries IPv4: judged by the IPv4 inside; a mapped one shown as IPv4.
        {"::ffff:203.0.113.7", true, "203.0.113.7"},
        {"::ffff:cb00:7107", true, "203.0.113.7"},
        {"::ffff:8.8.8.8", true, "8.8.8.8"},
        {"::ffff:10.0.0.1", false},
        {"::10.0.0.1", false},
        {"::127.0.0.1", false},
        {"::8.8.8.8", false},
        {"::ffff:0:10.0.0.1", false},
        {"::ffff:0:8.8.8.8", false},
        {"64:ff9b::10.0.0.1", false},
        {"64:ff9b::8.8.8.8", true},
        {"2002:a00:1::1", false},
        {"2002:808:808::1", true},
        // The special-purpose ranges no web service sees a client from.
        {"fec0::1", false},
        {"100::1", false},
        {"100:0:0:1::1", true},
        {"2001:2::1", false},
        {"2001:10::1", false},
        {"2001:20::1", false},
        {"2001:30::1", true},
        {"5f00::1", false},
        {"64:ff9b:1::1", false},
        {"3fff::1", true},
        {"3fff:fff:ffff::1", true},
        {"2001:0:4136:e378::1", true},
        {"fe80::1%eth0", false},
        {"2001:db8::1%eth0", false},
        {"2001:db8::1::2", false},
        {"2001:db8:0:0:0:0:0:0:1", false},
        {"2001:db8:0:0:0:0:0:1::", false},
        {"2001:db8::12345", false},
        {"2001:db8::g", false},
        {"2001:db8:::1", false},
        {":2001:db8::1", false},
    };
    // Each address is put into five bodies: each service's page of today, plus the marker pages of
    // services 1 and 2.
    for (const auto& address : addresses) {
        std::string text = address.Text;
        bool ipv6 = text.find(':') != std::string::npos;
        // Ipv6 is false for the two rules that only take digits and full stops, so no IPv6 text
        // can be shown through them.
        const struct {
            int Method;
            std::string Body;
            bool Ipv6; // the rule takes an IPv6 address
        } pages[] = {
            {0, ServicePage(0, text), true},
            {1, ServicePage(1, text), false},
            {1, "<p>Your IP  Is " + text + "</p>", false},
            {2, ServicePage(2, text), true},
            {2, "<b>Your IP : " + text + "</b>", false},
        };
        for (const auto& page : pages) {
            SCOPED_TRACE(std::to_string(page.Method) + ": " + page.Body);
            query.Method = page.Method;
            bool shown = address.Shown && (page.Ipv6 || !ipv6);
            std::string as = address.As ? address.As : text;
            EXPECT_EQ(Lookup(http::Reply(Ok, page.Body)), shown ? as : Fallback);
            // The Address field holds only a shown address; the default text never appears in it.
            EXPECT_EQ(last.Address, shown ? as : "");
            std::vector<std::string> lines = testhost::LogMessages();
            // Refusal and showing exclude each other: every address that is not shown must leave a
            // "Reply refused: " line, and none that is shown may.
            bool refused = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return StartsWith(line, "Reply refused: ");
            });
            EXPECT_EQ(refused, !shown) << "the log says why";
        }
    }
}

// A page that yields nothing leaves one line that says why, after the empty "IPText: ".
TEST_F(IpAddressTest, RefusedPageIsLoggedWithTheReason) {
    // Refusal is the exact reason expected in the log, byte counts and quoted start included.
    const struct {
        int Method;
        http::Answer Answer;
        std::string Refusal;
    } pages[] = {
        {0, http::Reply(Ok, "<html>\r\n<body>Sign in</body>\r\n</html>"),
         "the body does not begin with an address, 37 bytes beginning "
         "\"<html>\\r\\n<body>Sign in</body>\\r\\n</html>\""},
        {0, http::Reply("HTTP/1.1 204 No Content", ""), "the body is empty"},
        {0, http::Reply(Ok, "192.168.1.1"),
         "\"192.168.1.1\" is a private address, 11 bytes beginning \"192.168.1.1\""},
        {0, http::Reply(Ok, "2002:a00:1::1"),
         "\"2002:a00:1::1\" carries a private IPv4 address, 13 bytes beginning "
         "\"2002:a00:1::1\""},
        {0, http::Reply(Ok, "203.0.113.7 203.0.113.8"),
         "the body holds more than an address, 23 bytes beginning \"203.0.113.7 203.0.113.8\""},
        {1, http::Reply(Ok, ServicePage(1, "2001:db8::7")),
         "\"2001:db8::7\" is not a whole IPv4 address, 103 bytes beginning "
         "\"<html><head><title>Current IP Check</tit\""},
        {1, http::Reply(Ok, std::string("Your IP  Is \xFF")),
         "no digits or full stops after \"Your IP  Is \", 13 bytes beginning "
         "\"Your IP  Is \\xFF\""},
        {2, http::Reply(Ok, "<b>x"),
         "no digits or full stops 10 characters after \"<b>\", 4 bytes beginning \"<b>x\""},
        {2, http::Reply(Ok, "Connection: close\r\n"),
         "\"Connection:\" is not a whole IP address, 19 bytes beginning "
         "\"Connection: close\\r\\n\""},
    };
    // Each page must give the default text and the full log of a fetch with an empty address, the
    // reason, and the failure.
    for (const auto& page : pages) {
        SCOPED_TRACE(page.Refusal);
        query.Method = page.Method;
        EXPECT_EQ(Lookup(page.Answer), Fallback);
        // The status line is taken from the raw head up to its first CRLF, e.g. "HTTP/1.1 204 No
        // Content", so the ResponseCode line expects "204".
        std::string status = page.Answer.Head.substr(0, page.Answer.Head.find("\r\n"));
        EXPECT_EQ(testhost::LogMessages(), Fetched(page.Method, status, "", page.Refusal));
    }
}

// Every failure: one "Error: " line in place of the reply's lines, and the default text.
TEST_F(IpAddressTest, FailuresGiveErrorLineAndDefaultText) {
    // A refused status or framing is logged as EHttpProtocolError, followed by the status line or
    // the client's message.
    const std::string statusError = "Error: EHttpProtocolError raised error with the message ";
    // Transport errors carry the client's own message, which varies, so for these only the start
    // of the line is compared.
    const std::string transportError = "Error: EWinHttpError raised error with the message ";
    // BodyLimit's bytes, as the message words it: 65536.
    const std::string sizeError = "Error: EBodyTooLargeError raised error with the message "
                                  "The reply is larger than 65536 bytes";
    // The body is sent in part, and then the connection is reset.
    http::Answer resetMidBody = http::Reply(Ok, "203.0.113.7203.0.113.7");
    resetMidBody.ResetMidBody = true;
    const struct {
        const char* Case;
        http::Answer Answer;
        std::string Error; // the whole line, or its start for errors of the transport
    } failures[] = {
        {"301", http::Redirect(301, "http://127.0.0.1/moved"),
         statusError + "HTTP/1.1 301 Moved Permanently"},
        {"302", http::Redirect(302, "http://127.0.0.1/moved"), statusError + "HTTP/1.1 302 Found"},
        {"404", http::Reply("HTTP/1.1 404 Not Found", Address),
         statusError + "HTTP/1.1 404 Not Found"},
        {"500", http::Reply("HTTP/1.1 500 Internal Server Error", Address),
         statusError + "HTTP/1.1 500 Internal Server Error"},
        {"closed without a reply", http::CloseAtOnce(), transportError},
        {"reset within the body", resetMidBody, transportError},
        {"no status line", http::Garbage(), transportError},
        // In one piece with the headers: the client hands over the bytes past the length.
        {"body longer than its Content-Length",
         {OkHead + "Content-Length: 5\r\n\r\n" + Address, ""},
         statusError + "The body is longer than its Content-Length of 5 bytes"},
        {"body over the cap", http::Reply(Ok, std::string(BodyLimit + 1, '7')), sizeError},
        {"chunked body over the cap", http::Chunked(std::string(BodyLimit + 1, '7'), 4000),
         sizeError},
    };
    // Every case must end in the default text, one request, and a seven-line log.
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.Case);
        size_t before = server.Requests().size();
        EXPECT_EQ(Lookup(failure.Answer), Fallback);
        std::vector<std::string> lines = testhost::LogMessages();
        // Seven lines: the four of the URL build, the error at index 4, "Lookup failed" at index
        // 5, and "IpAddress end".
        ASSERT_EQ(lines.size(), 7u) << ::testing::PrintToString(lines);
        EXPECT_TRUE(StartsWith(lines[4], failure.Error)) << lines[4];
        // Replaced by the expected prefix, so that the whole list can be compared with Lines()
        // below despite the varying transport messages.
        lines[4] = failure.Error;
        EXPECT_EQ(lines[5], "Lookup failed: " + last.Failure);
        // A refused status in plain words; the client's own message for the rest.
        std::string host = LookupServices[0].Host;
        // Only errors that begin with a status line take this branch: for "HTTP/1.1 404 Not
        // Found", the offset statusError.size() + 9 picks out "404". The Content-Length case
        // begins with "The body", so it is worded as a failed connection.
        if (StartsWith(failure.Error, statusError + "HTTP/"))
            EXPECT_EQ(last.Failure,
                      host + " answered " + failure.Error.substr(statusError.size() + 9, 3));
        else
            EXPECT_TRUE(StartsWith(last.Failure, "the connection to " + host + " failed: "))
                << last.Failure;
        // Lines() has no "Lookup failed" line, so it is dropped after it has been checked above.
        lines.erase(lines.begin() + 5);
        EXPECT_EQ(lines, Lines(0, {failure.Error}));
        // A 301 or 302 must not be followed: the fixture sees only the first request.
        EXPECT_EQ(server.Requests().size(), before + 1) << "one request, no redirect followed";
    }
}

// An empty default text is returned as it is, so a failure then shows nothing.
TEST_F(IpAddressTest, EmptyDefaultTextIsTheResultOfAFailure) {
    // Clearing DefaultText to "" makes the result of a failed lookup empty.
    query.DefaultText.clear();
    EXPECT_EQ(Lookup(http::Reply("HTTP/1.1 404 Not Found", Address)), "");
}

TEST_F(IpAddressTest, BodiesThatArriveWhole) {
    // Address padded with spaces to exactly BodyLimit bytes; service 0 keeps white space, so the
    // padded text comes back whole.
    const std::string full = Address + std::string(BodyLimit - strlen(Address), ' ');
    // Added before or after Content-Length in the last two cases, to check that the header order
    // does not matter.
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    const struct {
        const char* Case;
        http::Answer Answer;
        std::string Result;
    } bodies[] = {
        {"chunked", http::Chunked(Address, 3), Address},
        {"exactly the cap", http::Reply(Ok, full), full},
        {"chunked, exactly the cap", http::Chunked(full, 5000), full},
        // The transfer coding decides the length, whatever Content-Length says.
        {"chunked, with a larger Content-Length",
         {OkHead + "Content-Length: 1000\r\n" + chunked + "\r\n", ChunkedAddress},
         Address},
        {"chunked, with a smaller Content-Length",
         {OkHead + chunked + "Content-Length: 3\r\n\r\n", ChunkedAddress},
         Address},
    };
    // Each body must come through whole, with the same log as any plain success.
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.Case);
        EXPECT_EQ(Lookup(body.Answer), body.Result);
        // The logged IPText is the whole body, padding included for the cases at the cap.
        EXPECT_EQ(testhost::LogMessages(), Fetched(0, Ok, body.Result));
    }
}

// Framings that the client hands over as a whole, normal body, though the body is not what
// the server meant: whatever part of the address or of the headers comes through is not
// shown by any service.
TEST_F(IpAddressTest, BrokenFramingIsNeverShown) {
    // A head that declares chunked coding; each case then supplies a broken chunk stream.
    const std::string chunked = OkHead + "Transfer-Encoding: chunked\r\n\r\n";
    const struct {
        const char* Case;
        http::Answer Answer;
    } replies[] = {
        {"chunk size wrapping at 32 bits", {chunked, "100000005\r\n203.0.113.7\r\n0\r\n\r\n"}},
        {"negative chunk size", {chunked, "-5\r\n203.0.113.7\r\n0\r\n\r\n"}},
        {"closed before the last chunk", {chunked, "9\r\n203.0.113\r\n"}},
        {"closed within a chunk", {chunked, "b\r\n203.0.113"}},
        // Apart from the headers: the client hands over the bytes up to the length alone.
        {"a body longer than its Content-Length", {OkHead + "Content-Length: 5\r\n\r\n", Address}},
        {"a header line without a colon", {OkHead + "Bogus\r\nConnection: close\r\n\r\n", Address}},
        {"a transfer coding the client does not decode",
         {OkHead + "Transfer-Encoding: gzip, chunked\r\n\r\n", ChunkedAddress}},
    };
    // Every broken framing is tried with every service, and none may show anything other than the
    // default text.
    for (const auto& reply : replies) {
        for (int method = 0; method < LookupServiceCount; ++method) {
            SCOPED_TRACE(std::string(reply.Case) + ", method " + std::to_string(method));
            query.Method = method;
            EXPECT_EQ(Lookup(reply.Answer), Fallback);
        }
    }
}

// A server that is slow but keeps sending must not be cut off.
TEST_F(IpAddressTest, SlowButWorkingServerStillGivesItsAddress) {
    http::Answer slow = http::Reply(Ok, Address);
    // The head comes after three seconds, then the 11-byte body in 2-byte pieces one second apart.
    slow.HeadDelayMs = 3000;
    slow.TrickleBytes = 2;
    // 11 bytes in 2-byte pieces make six pieces (2, 2, 2, 2, 2, 1), five gaps between them, and so
    // five seconds after the head.
    slow.TrickleEveryMs = 1000; // six pieces: five seconds
    EXPECT_EQ(Lookup(slow), Address);
    EXPECT_EQ(testhost::LogMessages(), Fetched(0, Ok, Address));
}

// However long a header line, the lookup ends and holds no copy of it: an answer, or a
// failure, but not megabytes of memory.
TEST_F(IpAddressTest, HugeHeaderLineCostsNoUnboundedMemory) {
    // 32 MiB of header line, four times the growth allowed below.
    constexpr size_t Huge = 32 << 20;
    constexpr size_t Allowed = 8 << 20;
    // The working set before the lookup; the peak after it is measured against this.
    size_t before = Memory().WorkingSetSize;
    std::string result = Lookup(http::HugeHeader(Huge));
    // Either outcome passes, as long as the lookup ends at all.
    EXPECT_TRUE(result == "1.2.3.4" || result == Fallback) << result;
    // The peak working set may grow by less than 8 MiB, far below the 32 MiB line, so the line
    // cannot have been held in memory whole.
    EXPECT_LT(Memory().PeakWorkingSetSize - before, Allowed);
}

// A server that accepts the connection but never answers must end by the receive time-out.
TEST_F(IpAddressTest, ServerThatNeverAnswersEndsByTheTimeOut) {
    std::string result;
    // TimeMs times the whole lookup, time-out included.
    DWORD ms = TimeMs([&] { result = Lookup(http::Silent()); });
    EXPECT_EQ(result, Fallback);
    // One second of slack below ReceiveTimeoutMs, so that timer granularity does not fail the
    // check.
    EXPECT_GE(ms, ReceiveTimeoutMs - 1000) << "it ended before the time-out";
    std::vector<std::string> lines = testhost::LogMessages();
    // The same seven-line shape as any failure, with the time-out message at index 4.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(StartsWith(lines[4], "Error: EWinHttpError raised error with the message "
                                     "The operation timed out"))
        << lines[4];
    // A time-out gets its own plain wording instead of the client's message.
    EXPECT_EQ(last.Failure, std::string(LookupServices[0].Host) + " did not answer in time");
}

} // namespace

namespace {

// How a service's host behaves in a fallback case: a reply, or a failed connection.
struct HostBehaviour {
    // The reply the fixture gives when the connection goes through.
    http::Answer Answer;
    // Zero lets the connection go through; any other value is set as the last error by
    // ConnectUnlessFailing, and the connection returns null.
    DWORD ConnectError;
};

// A working service: its page of today, carrying the given address.
HostBehaviour Answering(int method, const std::string& address) {
    return {http::Reply(Ok, ServicePage(method, address)), 0};
}
HostBehaviour Replying(const std::string& statusLine, const std::string& body = "") {
    return {http::Reply(statusLine, body), 0};
}
// The answer is left empty, since a host that fails to connect is never served.
HostBehaviour Failing(DWORD error) {
    return {{}, error};
}

// A host name by method index; the index must lie within LookupServiceCount.
std::string HostOf(int method) {
    return LookupServices[method].Host;
}

// With "Try Other Services" on, a failure of the chosen service that is its own leads to
// the next service, within the same lookup; a failure of the network ends the lookup.
TEST_F(IpAddressTest, OtherServicesAreAskedWhenTheChosenOneFailsForItsOwnReasons) {
    // Replaces WinHttpConnect only for this test's scope, so that a host's connection can be made
    // to fail with a chosen error.
    testhost::ImportSwap swap("winhttp.dll", "WinHttpConnect",
                              reinterpret_cast<void*>(&ConnectUnlessFailing));
    ASSERT_TRUE(swap.Active());
    const std::string h0 = HostOf(0), h1 = HostOf(1), h2 = HostOf(2);
    // A distinct address for each service shows which one gave the result.
    const std::string b0 = "198.51.100.10", b1 = "198.51.100.11", b2 = "198.51.100.12";
    const HostBehaviour bad = Replying("HTTP/1.1 502 Bad Gateway");
    const struct {
        const char* Case;
        bool TryOthers;
        int Chosen;
        // Indexed by method: Hosts[i] is how service i's host behaves.
        HostBehaviour Hosts[LookupServiceCount];
        std::string Shown;
        std::vector<std::string> Asked;
        // A failure joins each asked service's reason with "; " in the order they were asked, as
        // "every service fails" shows.
        std::string Failure; // empty: the last asked gave the address
    } cases[] = {
        {"502", true, 0, {bad, Answering(1, b1), Answering(2, b2)}, b1, {h0, h1}, ""},
        {"a sign-in page",
         true,
         0,
         {Replying(Ok, "<html>Please sign in</html>"), Answering(1, b1), Answering(2, b2)},
         b1,
         {h0, h1},
         ""},
        {"never connects",
         true,
         0,
         {Failing(ERROR_WINHTTP_CANNOT_CONNECT), Answering(1, b1), Answering(2, b2)},
         b1,
         {h0, h1},
         ""},
        {"times out",
         true,
         0,
         {Failing(ERROR_WINHTTP_TIMEOUT), Failing(ERROR_WINHTTP_TIMEOUT), Answering(2, b2)},
         b2,
         {h0, h1, h2},
         ""},
        {"a dead name while the others resolve",
         true,
         0,
         {Failing(ERROR_WINHTTP_NAME_NOT_RESOLVED), Answering(1, b1), Answering(2, b2)},
         b1,
         {h0, h1},
         ""},
        {"from the last service round to the first",
         true,
         2,
         {Answering(0, b0), Answering(1, b1), bad},
         b0,
         {h2, h0},
         ""},
        {"every service fails",
         true,
         0,
         {bad, Replying("HTTP/1.1 500 Internal Server Error"), Replying("HTTP/1.1 404 Not Found")},
         Fallback,
         {h0, h1, h2},
         h0 + " answered 502; " + h1 + " answered 500; " + h2 + " answered 404"},
        {"the setting off",
         false,
         0,
         {bad, Answering(1, b1), Answering(2, b2)},
         Fallback,
         {h0},
         h0 + " answered 502"},
        {"no name resolves",
         true,
         0,
         {Failing(ERROR_WINHTTP_NAME_NOT_RESOLVED), Failing(ERROR_WINHTTP_NAME_NOT_RESOLVED),
          Answering(2, b2)},
         Fallback,
         {h0, h1},
         "offline: the name " + h0 + " could not be resolved; the name " + h1 +
             " could not be resolved"},
        {"no route",
         true,
         0,
         {Failing(WSAENETUNREACH), Answering(1, b1), Answering(2, b2)},
         Fallback,
         {h0},
         "offline: no route to the Internet"},
        // No proxy is in use: the 407 is the service's, or of anyone on its path.
        {"a 407 on the direct route",
         true,
         0,
         {Replying("HTTP/1.1 407 Proxy Authentication Required"), Answering(1, b1),
          Answering(2, b2)},
         b1,
         {h0, h1},
         ""},
    };
    // The cases show the order: after the chosen service come the next ones, wrapping from 2 to 0.
    // One unresolved name moves on, but two in a row, or no route, end the lookup as "offline".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        query.TryOtherServices = c.TryOthers;
        query.Method = c.Chosen;
        // failingHosts is global, so the errors of an earlier case are removed first.
        failingHosts.clear();
        for (int method = 0; method < LookupServiceCount; ++method) {
            // Each host gets its own answer, so one lookup can meet a different reply at each
            // service.
            server.SetAnswerFor(HostOf(method), c.Hosts[method].Answer);
            // Only a non-zero error makes a host fail; the others connect to the fixture.
            if (c.Hosts[method].ConnectError)
                failingHosts[HostOf(method)] = c.Hosts[method].ConnectError;
        }
        connectedHosts.clear();
        // The empty answer only satisfies Lookup's parameter; the per-host answers set above
        // decide each reply.
        EXPECT_EQ(Lookup({}), c.Shown);
        EXPECT_EQ(connectedHosts, c.Asked);
        // The result names the last host that was asked, whether it gave the address or failed.
        EXPECT_EQ(last.Host, c.Asked.back());
        EXPECT_EQ(last.Failure, c.Failure);
        std::vector<std::string> lines = testhost::LogMessages();
        // Starting at 1: the chosen service is not announced as "Asking", but each one after it
        // is, exactly once.
        for (size_t i = 1; i < c.Asked.size(); ++i)
            EXPECT_EQ(CountLines(lines, "Asking " + c.Asked[i]), 1u);
        if (c.Failure.empty())
            EXPECT_EQ(CountLines(lines, "Address from " + c.Asked.back()), 1u);
        else
            EXPECT_EQ(CountLines(lines, "Lookup failed: " + c.Failure), 1u);
        // A failed lookup that asked fewer than all three services with the setting on must have
        // stopped for the network: "no route" asks only h0, and "no name resolves" asks h0 and h1.
        // "The setting off" asks one service but stops because of the setting, so it expects no
        // such line.
        bool networkDown = c.TryOthers && !c.Failure.empty() && c.Asked.size() < 3;
        EXPECT_EQ(CountLines(lines, "Network down: no other service asked"), networkDown ? 1u : 0u);
    }
}

// With "Show IPv4 and IPv6" on, through the fixture as the proxy that WinHTTP's default
// configuration names, as Wine takes it from http_proxy.
class BothFamiliesTest : public IpAddressTest {
  protected:
    // The base SetUp runs first, so its asserts and log reset apply before the proxy swap is
    // checked.
    void SetUp() override {
        IpAddressTest::SetUp();
        ASSERT_TRUE(proxied.Active());
        // Each lookup now asks for IPv4 from service 0 and for IPv6 from Ipv6Service.
        query.BothFamilies = true;
    }

    // Built after the base's direct swap, this one points the same import back at the real
    // function, so WinHTTP takes the proxy that Wine derives from http_proxy.
    testhost::ImportSwap proxied{
        "winhttp.dll", "WinHttpGetDefaultProxyConfiguration",
        reinterpret_cast<void*>(testhost::Real<decltype(&WinHttpGetDefaultProxyConfiguration)>(
            "winhttp.dll", "WinHttpGetDefaultProxyConfiguration"))};
};

// Both GETs go to the proxy by name, and each answer counts only when it is of the family
// asked for.
TEST_F(BothFamiliesTest, ThroughAProxyEachAnswerIsOfItsFamily) {
    // h4 is service 0's host, and h6 is the host of the IPv6 endpoint.
    const std::string v4 = "203.0.113.7", v6 = "2001:db8::7", h4 = HostOf(0), h6 = Ipv6Service.Host;
    const std::string both = v4 + " " + AnsiText(L"\u00B7", "|") + " " + v6;
    // A proxy's failure is worded with the proxy's address and port, followed by " answered 502
    // for " and the endpoint's host.
    const std::string proxy = "the proxy 127.0.0.1:" + std::to_string(ProxyPort());
    const struct {
        const char* Case;
        http::Answer Ipv4, Ipv6;
        std::string Shown, Ipv4Failure, Ipv6Failure, Failure;
    } cases[] = {
        {"both answer", http::Reply(Ok, v4), http::Reply(Ok, v6), both, "", "", ""},
        {"an IPv4 answer from the IPv6 endpoint", http::Reply(Ok, v4),
         http::Reply(Ok, "198.51.100.1"), v4, "", h6 + " gave no IPv6 address", ""},
        {"an IPv6 answer from the IPv4 service", http::Reply(Ok, "2001:db8::1"),
         http::Reply(Ok, v6), v6, h4 + " gave no IPv4 address", "", ""},
        {"the proxy cannot reach the IPv6 endpoint", http::Reply(Ok, v4),
         http::Reply("HTTP/1.1 502 Bad Gateway", ""), v4, "", proxy + " answered 502 for " + h6,
         ""},
        {"both fail", http::Reply("HTTP/1.1 500 Internal Server Error", ""),
         http::Reply("HTTP/1.1 404 Not Found", ""), Fallback, h4 + " answered 500",
         h6 + " answered 404", h4 + " answered 500; " + h6 + " answered 404"},
    };
    // Each family must fail only on its own: an answer of the wrong family is a failure of that
    // family alone, and the overall failure is set only when both fail.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        server.SetAnswerFor(h4, c.Ipv4);
        server.SetAnswerFor(h6, c.Ipv6);
        EXPECT_EQ(Lookup({}), c.Shown);
        EXPECT_EQ(last.Ipv4.Failure, c.Ipv4Failure);
        EXPECT_EQ(last.Ipv6.Failure, c.Ipv6Failure);
        EXPECT_EQ(last.Failure, c.Failure);
        // The IPv6 host is recorded even when that family failed.
        EXPECT_EQ(last.Ipv6.Host, h6);
    }
    // The names went to the proxy as they are, not addresses: the proxy picks the way.
    std::set<std::string> hosts;
    for (const http::Request& request : server.Requests()) {
        std::string target = request.Line.substr(request.Line.find("//") + 2);
        hosts.insert(target.substr(0, target.find_first_of(":/")));
    }
    // Exactly the two service names went to the proxy, and no resolved addresses.
    EXPECT_EQ(hosts, (std::set<std::string>{h4, h6}));
}

TEST_F(BothFamiliesTest, BothAreAskedAtOnce) {
    // Each reply's head is held back by two seconds.
    constexpr DWORD DelayMs = 2000;
    http::Answer slow4 = http::Reply(Ok, "203.0.113.7"), slow6 = http::Reply(Ok, "2001:db8::7");
    slow4.HeadDelayMs = slow6.HeadDelayMs = DelayMs;
    server.SetAnswerFor(HostOf(0), slow4);
    server.SetAnswerFor(Ipv6Service.Host, slow6);
    DWORD took = TimeMs([&] { Lookup({}); });
    EXPECT_EQ(ShownAddresses(last), (std::vector<std::string>{"203.0.113.7", "2001:db8::7"}));
    // Asked one after the other, the lookup would take at least 4000 ms; under 3500 ms, the two
    // waits must have overlapped.
    EXPECT_LT(took, 2 * DelayMs - 500) << "one waited for the other";
}

// The HTTP date of a moment seconds from now.
std::string HttpDateIn(int seconds) {
    // FILETIME counts 100-nanosecond units, so one second is 10,000,000 of them.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER value = {{now.dwLowDateTime, now.dwHighDateTime}};
    // For 600 seconds this adds 6,000,000,000 units, which is why the arithmetic is done in 64
    // bits.
    value.QuadPart += seconds * 10000000ull;
    FILETIME later = {value.LowPart, value.HighPart};
    SYSTEMTIME time;
    FileTimeToSystemTime(&later, &time);
    // WINHTTP_TIME_FORMAT_BUFSIZE is a size in bytes, so it is divided by sizeof(wchar_t) to get a
    // count of characters.
    wchar_t text[WINHTTP_TIME_FORMAT_BUFSIZE / sizeof(wchar_t)] = {};
    WinHttpTimeFromSystemTime(&time, text);
    // The HTTP date is ASCII, so narrowing each character keeps it intact.
    return std::string(text, text + wcslen(text));
}

// Puts a Retry-After header right after the status line's CRLF, ahead of whatever headers Reply
// wrote.
http::Answer WithRetryAfter(const std::string& statusLine, const std::string& value) {
    http::Answer answer = http::Reply(statusLine, "");
    answer.Head.insert(answer.Head.find("\r\n") + 2, "Retry-After: " + value + "\r\n");
    return answer;
}

// A service that refuses with 429 or 403, or names a time to come back, asks for a rest;
// a service at rest is not asked while another one may be.
TEST_F(IpAddressTest, RefusalsAskForARestAndRestingServicesAreLeftOut) {
    // Status and Seconds are the expected rest, and are left at 0 where no rest is asked for.
    const struct {
        const char* Case;
        http::Answer Answer;
        bool Rests;
        DWORD Status;
        DWORD Seconds;
    } refusals[] = {
        {"429 with seconds", WithRetryAfter("HTTP/1.1 429 Too Many Requests", "120"), true, 429,
         120},
        {"403 alone", http::Reply("HTTP/1.1 403 Forbidden", ""), true, 403, 0},
        {"503 with a date", WithRetryAfter("HTTP/1.1 503 Service Unavailable", HttpDateIn(600)),
         true, 503, 600},
        {"503 with a past date",
         WithRetryAfter("HTTP/1.1 503 Service Unavailable", "Wed, 21 Oct 2015 07:28:00 GMT"), false,
         0, 0},
        {"503 with no time", WithRetryAfter("HTTP/1.1 503 Service Unavailable", "soon"), false, 0,
         0},
        {"502", http::Reply("HTTP/1.1 502 Bad Gateway", ""), false, 0, 0},
    };
    // Each refusal is looked up on service 0 by itself; only 429, 403, and a 503 with a future
    // time must leave exactly one rest.
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.Case);
        EXPECT_EQ(Lookup(refusal.Answer), Fallback);
        // A past date or an unreadable Retry-After gives no rest, and neither does a 502.
        ASSERT_EQ(last.Rests.size(), refusal.Rests ? 1u : 0u);
        if (!refusal.Rests) continue;
        EXPECT_EQ(last.Rests[0].Service, 0);
        EXPECT_EQ(last.Rests[0].Status, refusal.Status);
        // Five seconds of tolerance cover the time between building the date and reading it, and
        // the date's whole-second precision.
        EXPECT_NEAR(last.Rests[0].Seconds, refusal.Seconds, 5);
    }

    // From here on, connections are recorded, so the test can see which service was asked.
    testhost::ImportSwap swap("winhttp.dll", "WinHttpConnect",
                              reinterpret_cast<void*>(&ConnectUnlessFailing));
    ASSERT_TRUE(swap.Active());
    const std::string h0 = HostOf(0), h1 = HostOf(1), h2 = HostOf(2);
    // Every service gives the same address, so the rule for skipping alone decides who is asked.
    for (int method = 0; method < LookupServiceCount; ++method)
        server.SetAnswerFor(HostOf(method), Answering(method, "198.51.100.1").Answer);
    const struct {
        const char* Case;
        bool TryOthers;
        // Read as one bit per service, as the expectations show: 1 rests service 0, 3 rests
        // services 0 and 1, and 7 rests all three.
        unsigned Resting;
        std::vector<std::string> Asked;
    } skips[] = {
        {"the chosen one rests", true, 1, {h1}},
        {"the chosen one and the next rest", true, 3, {h2}},
        {"all rest: the chosen one after all", true, 7, {h0}},
        {"no other may be asked", false, 1, {h0}},
    };
    // When every service rests, or no other service may be asked, the chosen one is asked after
    // all, and the lookup still gets the address.
    for (const auto& skip : skips) {
        SCOPED_TRACE(skip.Case);
        query.TryOtherServices = skip.TryOthers;
        query.Resting = skip.Resting;
        connectedHosts.clear();
        // IpAddress is called directly instead of through Lookup, which would set a single answer
        // over the per-host answers set above.
        testhost::DeleteLog();
        last = {};
        IpAddress(query, last);
        EXPECT_EQ(last.Address, "198.51.100.1");
        EXPECT_EQ(connectedHosts, skip.Asked);
        // The skip is logged only when the chosen service h0 was left out.
        EXPECT_EQ(CountLines(testhost::LogMessages(), "Skipping " + h0 + ": it rests"),
                  skip.Asked[0] == h0 ? 0u : 1u);
    }
}

} // namespace
