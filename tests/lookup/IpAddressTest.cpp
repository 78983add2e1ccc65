// IpAddress end to end: the real WinHTTP fetch through the loopback fixture as proxy, the
// extraction rules, the result rule and the debug log of each outcome.
#include "HttpFixture.h"
#include "HttpGet.h"
#include "Lookup.h"
#include "LookupSupport.h"
#include "Services.h"
#include "Settings.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <psapi.h>

#include <cstring>
#include <set>

namespace {

constexpr char Ok[] = "HTTP/1.1 200 OK";
constexpr char Address[] = "203.0.113.7";
constexpr char Fallback[] = "Varnow";
// A raw reply's status line, to which each case adds its own headers and the blank line.
const std::string OkHead = std::string(Ok) + "\r\n";
const std::string ChunkedAddress = "b\r\n" + std::string(Address) + "\r\n0\r\n\r\n";

std::vector<std::string> Lines(int method, const std::vector<std::string>& middle) {
    std::vector<std::string> lines = {"IpAddress begin", "BuildURL begin",
                                      "Lookup Method" + std::to_string(method), "BuildURL end"};
    lines.insert(lines.end(), middle.begin(), middle.end());
    lines.push_back("IpAddress end");
    return lines;
}

// The lines of a fetch that got a reply with this status line; the reason for a refusal
// follows the empty address.
std::vector<std::string> Fetched(int method, const std::string& status, const std::string& address,
                                 const std::string& refusal = "") {
    std::vector<std::string> lines = {"ResponseCode: " + status.substr(9, 3),
                                      "ResponseText: " + status, "IPText: " + address};
    if (!refusal.empty()) lines.push_back("Reply refused: " + refusal);
    return Lines(method, lines);
}

PROCESS_MEMORY_COUNTERS Memory() {
    PROCESS_MEMORY_COUNTERS counters = {};
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters;
}

bool StartsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

class IpAddressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
        Config.Debug = true;
        Config.LookupMethod = 0;
        Config.DefaultText = Fallback;
        testhost::DeleteLog();
    }

    // The result of one lookup with the fixture's answer, on a fresh log.
    std::string Lookup(const http::Answer& answer) {
        server.SetAnswer(answer);
        testhost::DeleteLog();
        LookupResult result{"untouched"};
        IpAddress(result);
        return result.Text;
    }

    http::HttpFixture server{ProxyPort()};
};

// Each service's page as it answers today.
TEST_F(IpAddressTest, EachServiceGivesItsAddressFromOneBareRequest) {
    // What HTTP/1.1 and a proxied request need; nothing that names or describes us.
    const std::set<std::string> allowed = {"Host", "Connection", "Proxy-Connection"};
    for (int method = 0; method < LookupServiceCount; ++method) {
        SCOPED_TRACE(method);
        Config.LookupMethod = method;
        size_t before = server.Requests().size();
        EXPECT_EQ(Lookup(http::Reply(Ok, ServicePage(method, Address))), Address);
        EXPECT_EQ(testhost::LogMessages(), Fetched(method, Ok, Address));

        std::vector<http::Request> requests = server.Requests();
        ASSERT_EQ(requests.size(), before + 1);
        const http::Request& request = requests.back();
        std::string host = LookupServices[method].Host;
        // Wine names the default port in the proxied request line.
        EXPECT_TRUE(request.Line == "GET http://" + host + "/ HTTP/1.1" ||
                    request.Line == "GET http://" + host + ":80/ HTTP/1.1")
            << request.Line;
        EXPECT_NE(std::find(request.Headers.begin(), request.Headers.end(), "Host: " + host),
                  request.Headers.end());
        for (const std::string& header : request.Headers)
            EXPECT_EQ(allowed.count(header.substr(0, header.find(':'))), 1u) << header;
    }
}

// The extraction of each service and the result rule (an empty extraction gives the
// default text), straight and through a whole lookup of the same body.
TEST_F(IpAddressTest, ExtractionRules) {
    const std::string portal = "<html><head><title>Sign in</title></head>"
                               "<body><form>Please sign in to use the Wi-Fi</form></body></html>";
    const std::string errorPage = "<html><body><h1>502 Bad Gateway</h1></body></html>\r\n";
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
        {"IPv6 ending in IPv4", 0, "::ffff:203.0.113.7", "::ffff:203.0.113.7"},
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
        {"dots only", 1, "Your IP  Is ...</p>", "..."},
        {"digits running on", 1, "Your IP  Is 203.0.113.78901</p>", "203.0.113.78901"},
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
        {"body ends within the skip", 2, "<b>0123456789", ""},
        {"body ends right after the tag", 2, "<b>", ""},
        {"tag matched by case", 2, "<B>Your IP : 203.0.113.7</B>", ""},
        {"only the first tag counts", 2, "<b>x</b> <b>Your IP : 203.0.113.7", ""},
        {"method above the range", 3, "203.0.113.7", ""},
        {"method below the range", -1, "203.0.113.7", ""},
    };
    for (const auto& rule : rules) {
        SCOPED_TRACE(std::to_string(rule.Method) + ": " + rule.Case);
        Config.LookupMethod = rule.Method;
        std::string extracted = "untouched";
        ExtractIP(rule.Body, extracted);
        EXPECT_EQ(extracted, rule.Extracted);
        std::string result = Lookup(http::Reply(Ok, rule.Body));
        EXPECT_EQ(result, rule.Extracted.empty() ? Fallback : rule.Extracted);
    }
}

// A page that yields nothing leaves one line that says why, after the empty "IPText: ".
TEST_F(IpAddressTest, RefusedPageIsLoggedWithTheReason) {
    const struct {
        int Method;
        http::Answer Answer;
        std::string Refusal;
    } pages[] = {
        {0, http::Reply(Ok, "<html>\r\n<body>Sign in</body>\r\n</html>"),
         "the body is not an IP address alone, 37 bytes beginning "
         "\"<html>\\r\\n<body>Sign in</body>\\r\\n</html>\""},
        {0, http::Reply("HTTP/1.1 204 No Content", ""), "the body is empty"},
        {1, http::Reply(Ok, ServicePage(1, "2001:db8::7")),
         "no whole IPv4 address after \"Current IP Address: \", 103 bytes beginning "
         "\"<html><head><title>Current IP Check</tit\""},
        {1, http::Reply(Ok, std::string("Your IP  Is \xFF")),
         "no digits or full stops after \"Your IP  Is \", 13 bytes beginning "
         "\"Your IP  Is \\xFF\""},
        {2, http::Reply(Ok, "<b>x"),
         "no digits or full stops 10 characters after \"<b>\", 4 bytes beginning \"<b>x\""},
        {2, http::Reply(Ok, "Connection: close\r\n"),
         "the body does not begin with a whole IP address, 19 bytes beginning "
         "\"Connection: close\\r\\n\""},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.Refusal);
        Config.LookupMethod = page.Method;
        EXPECT_EQ(Lookup(page.Answer), Fallback);
        std::string status = page.Answer.Head.substr(0, page.Answer.Head.find("\r\n"));
        EXPECT_EQ(testhost::LogMessages(), Fetched(page.Method, status, "", page.Refusal));
    }
}

// Every failure: one "Error: " line in place of the reply's lines, and the default text.
TEST_F(IpAddressTest, FailuresGiveErrorLineAndDefaultText) {
    const std::string statusError = "Error: EHttpProtocolError raised error with the message ";
    const std::string transportError = "Error: EWinHttpError raised error with the message ";
    const std::string sizeError = "Error: EBodyTooLargeError raised error with the message "
                                  "The reply is larger than 65536 bytes";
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
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.Case);
        size_t before = server.Requests().size();
        EXPECT_EQ(Lookup(failure.Answer), Fallback);
        std::vector<std::string> lines = testhost::LogMessages();
        ASSERT_EQ(lines.size(), 6u) << ::testing::PrintToString(lines);
        EXPECT_TRUE(StartsWith(lines[4], failure.Error)) << lines[4];
        lines[4] = failure.Error;
        EXPECT_EQ(lines, Lines(0, {failure.Error}));
        EXPECT_EQ(server.Requests().size(), before + 1) << "one request, no redirect followed";
    }
}

TEST_F(IpAddressTest, EmptyDefaultTextIsTheResultOfAFailure) {
    Config.DefaultText.clear();
    EXPECT_EQ(Lookup(http::Reply("HTTP/1.1 404 Not Found", Address)), "");
}

TEST_F(IpAddressTest, BodiesThatArriveWhole) {
    const std::string full = Address + std::string(BodyLimit - strlen(Address), ' ');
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
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.Case);
        EXPECT_EQ(Lookup(body.Answer), body.Result);
        EXPECT_EQ(testhost::LogMessages(), Fetched(0, Ok, body.Result));
    }
}

// Framings that the client hands over as a whole, normal body, though the body is not what
// the server meant: whatever part of the address or of the headers comes through is not
// shown by any service.
TEST_F(IpAddressTest, BrokenFramingIsNeverShown) {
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
    for (const auto& reply : replies) {
        for (int method = 0; method < LookupServiceCount; ++method) {
            SCOPED_TRACE(std::string(reply.Case) + ", method " + std::to_string(method));
            Config.LookupMethod = method;
            EXPECT_EQ(Lookup(reply.Answer), Fallback);
        }
    }
}

TEST_F(IpAddressTest, SlowButWorkingServerStillGivesItsAddress) {
    http::Answer slow = http::Reply(Ok, Address);
    slow.HeadDelayMs = 3000;
    slow.TrickleBytes = 2;
    slow.TrickleEveryMs = 1000; // six pieces: five seconds
    EXPECT_EQ(Lookup(slow), Address);
    EXPECT_EQ(testhost::LogMessages(), Fetched(0, Ok, Address));
}

// However long a header line, the lookup ends and holds no copy of it: an answer, or a
// failure, but not megabytes of memory.
TEST_F(IpAddressTest, HugeHeaderLineCostsNoUnboundedMemory) {
    constexpr size_t Huge = 32 << 20;
    constexpr size_t Allowed = 8 << 20;
    size_t before = Memory().WorkingSetSize;
    std::string result = Lookup(http::HugeHeader(Huge));
    EXPECT_TRUE(result == "1.2.3.4" || result == Fallback) << result;
    EXPECT_LT(Memory().PeakWorkingSetSize - before, Allowed);
}

TEST_F(IpAddressTest, ServerThatNeverAnswersEndsByTheTimeOut) {
    std::string result;
    DWORD ms = TimeMs([&] { result = Lookup(http::Silent()); });
    EXPECT_EQ(result, Fallback);
    EXPECT_GE(ms, ReceiveTimeoutMs - 1000) << "it ended before the time-out";
    std::vector<std::string> lines = testhost::LogMessages();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(StartsWith(lines[4], "Error: EWinHttpError raised error with the message "
                                     "The operation timed out"))
        << lines[4];
}

} // namespace
