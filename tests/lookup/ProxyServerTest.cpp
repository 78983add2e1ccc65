// The proxy of a lookup against a real proxy server: squid on loopback, started beside this
// program by scripts/with-squid.py and forwarding every request to the origin fixture. The
// user's Internet settings are written where WinHTTP reads them, in a registry key of this
// process's own. WinHTTP's default route is the origin fixture itself (http_proxy), so the
// origin tells the two apart by squid's Via header.
#include "HttpFixture.h"
#include "HttpGet.h"
#include "Log.h"
#include "Lookup.h"
#include "LookupSupport.h"
#include "Proxy.h"
#include "Services.h"
#include "Settings.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <winhttp.h>

#include <cstdlib>

namespace {

constexpr char Ok[] = "HTTP/1.1 200 OK";
constexpr char Address[] = "198.51.100.9";
constexpr char Fallback[] = "Varnow";
constexpr char DeadProxy[] = "127.0.0.1:9";
constexpr char NotePrefix[] = "Proxy: ";
// Squid takes its parent, the origin, for dead until a probe reaches it.
constexpr DWORD SquidWakeMs = 10000;

// The flags of the settings record.
constexpr DWORD Direct = 1, Named = 2, Script = 4, Detect = 8;
constexpr char ConnectionsKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr char PrivateKey[] = "Software\\Varnow tests\\Internet settings";

std::string Squid() {
    const char* port = getenv("VARNOW_SQUID_PORT");
    return std::string("127.0.0.1:") + (port ? port : "0");
}

std::string OriginUrl() {
    return "http://127.0.0.1:" + std::to_string(ProxyPort()) + "/";
}

void AppendNumber(std::string& record, DWORD value) {
    record.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

void AppendText(std::string& record, const std::string& text) {
    AppendNumber(record, DWORD(text.size()));
    record += text;
}

// The user's settings as the settings dialog stores them: a version number, a counter, the
// flags, then the named proxy, its bypass list and the script's URL, each after its length.
struct ConnectionSettings {
    DWORD Flags;
    std::string Proxy;
    std::string Bypass;
    std::string ScriptUrl;
};

// The current user's key of this process is one of its own while this lives, so that
// programs running beside it keep their settings.
class InternetSettings {
  public:
    InternetSettings() {
        RegCreateKeyExA(HKEY_CURRENT_USER, PrivateKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &root_, nullptr);
        active_ = RegOverridePredefKey(HKEY_CURRENT_USER, root_) == ERROR_SUCCESS;
    }
    ~InternetSettings() {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        RegCloseKey(root_);
        RegDeleteTreeA(HKEY_CURRENT_USER, PrivateKey);
    }
    InternetSettings(const InternetSettings&) = delete;
    InternetSettings& operator=(const InternetSettings&) = delete;

    bool Active() const { return active_; }

    void Write(const ConnectionSettings& settings) {
        std::string record;
        AppendNumber(record, 0x46);
        AppendNumber(record, ++counter_);
        AppendNumber(record, settings.Flags);
        AppendText(record, settings.Proxy);
        AppendText(record, settings.Bypass);
        AppendText(record, settings.ScriptUrl);
        record.append(32, '\0');
        HKEY key;
        RegCreateKeyExA(HKEY_CURRENT_USER, ConnectionsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr);
        RegSetValueExA(key, "DefaultConnectionSettings", 0, REG_BINARY,
                       reinterpret_cast<const BYTE*>(record.data()), DWORD(record.size()));
        RegCloseKey(key);
    }

  private:
    HKEY root_ = nullptr;
    bool active_ = false;
    DWORD counter_ = 0;
};

std::vector<std::string> ProxyLines() {
    std::vector<std::string> lines;
    for (const std::string& line : testhost::LogMessages())
        if (line.compare(0, strlen(NotePrefix), NotePrefix) == 0) lines.push_back(line);
    return lines;
}

bool ThroughSquid(const http::Request& request) {
    for (const std::string& header : request.Headers)
        if (header.compare(0, 5, "Via: ") == 0) return true;
    return false;
}

// What one fetch came to.
struct Outcome {
    std::string Body; // or the error's message
    DWORD Code;       // of a failure
    std::vector<std::string> Lines;
};

class ProxyServerTest : public ::testing::Test {
  protected:
    // One origin for all the tests, so that squid never sees it gone.
    static void SetUpTestSuite() {
        origin = new http::HttpFixture(ProxyPort(), http::Reply(Ok, Address));
    }
    static void TearDownTestSuite() { delete origin; }

    void SetUp() override {
        ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the origin's port";
        ASSERT_NE(Squid(), "127.0.0.1:0") << "run by scripts/with-squid.py";
        ASSERT_TRUE(settings.Active()) << "the current user's key cannot be redirected";
        EnableLog(true);
        DWORD start = GetTickCount();
        while (Fetch({Named, Squid(), "", ""}, LookupServices[0].Url).Body != Address)
            ASSERT_LT(GetTickCount() - start, SquidWakeMs) << "squid does not forward";
    }

    Outcome Fetch(const ConnectionSettings& user, const std::string& url) {
        settings.Write(user);
        testhost::DeleteLog();
        ForgetAutomaticProxySearch();
        try {
            return {HttpGet(url, nullptr).Body, 0, ProxyLines()};
        } catch (const LookupError& error) {
            return {error.Message, error.Code, ProxyLines()};
        }
    }

    // Whether the last request the origin got came through squid.
    bool LastThroughSquid() {
        std::vector<http::Request> requests = origin->Requests();
        return !requests.empty() && ThroughSquid(requests.back());
    }

    std::string ScriptUrl(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(scripts.Port()) + "/" + name;
    }

    static http::HttpFixture* origin;
    InternetSettings settings;
    http::HttpFixture scripts;
    LookupRequest query{0, false, Fallback};
};

http::HttpFixture* ProxyServerTest::origin;

TEST_F(ProxyServerTest, TheRouteOfTheUserSettingsIsTakenAndLogged) {
    const std::string service = LookupServices[0].Url;
    const std::string squid = Squid();
    const struct {
        const char* Case;
        ConnectionSettings User;
        std::string ScriptRoute;
        std::string Url;
        bool ThroughSquid;
        std::vector<std::string> Lines;
    } cases[] = {
        {"a named proxy",
         {Direct | Named, squid, "", ""},
         "",
         service,
         true,
         {"Proxy: using the named proxy " + squid}},
        {"a list per scheme",
         {Direct | Named, "http=" + squid + ";https=" + DeadProxy, "", ""},
         "",
         service,
         true,
         {"Proxy: using the named proxy " + squid}},
        {"a list whose first proxy is dead",
         {Direct | Named, std::string(DeadProxy) + ";" + squid, "", ""},
         "",
         service,
         true,
         {"Proxy: using the named proxy " + std::string(DeadProxy) + "; " + squid,
          "Proxy: PROXY " + std::string(DeadProxy) + " failed (12029), trying the next"}},
        {"a bypass list",
         {Direct | Named, DeadProxy, "<local>;127.0.0.*", ""},
         "",
         OriginUrl(),
         false,
         {"Proxy: direct (bypass list)"}},
        {"a script naming squid",
         {Direct | Script, "", "", ScriptUrl("squid.pac")},
         "PROXY " + squid,
         service,
         true,
         {"Proxy: script " + ScriptUrl("squid.pac") + " gave PROXY " + squid}},
        {"a script saying DIRECT",
         {Direct | Script, "", "", ScriptUrl("direct.pac")},
         "DIRECT",
         OriginUrl(),
         false,
         {"Proxy: script " + ScriptUrl("direct.pac") + " gave DIRECT"}},
        {"detection finds nothing, then the script",
         {Direct | Detect | Script, "", "", ScriptUrl("after-detection.pac")},
         "PROXY " + squid,
         service,
         true,
         {"Proxy: detection found nothing (12180)",
          "Proxy: script " + ScriptUrl("after-detection.pac") + " gave PROXY " + squid}},
        {"a failed script, then the named proxy",
         {Direct | Named | Script, squid, "", ScriptUrl("missing.pac")},
         "",
         service,
         true,
         {"Proxy: script failed (12167), using the named proxy " + squid}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Case);
        scripts.SetAnswer(test.ScriptRoute.empty() ? http::Reply("HTTP/1.1 404 Not Found", "")
                                                   : ProxyScript(test.ScriptRoute));
        Outcome outcome = Fetch(test.User, test.Url);
        EXPECT_EQ(outcome.Body, Address);
        EXPECT_EQ(LastThroughSquid(), test.ThroughSquid);
        EXPECT_EQ(outcome.Lines, test.Lines);
    }
}

// Wine keeps only the first proxy of a script's answer; Windows hands the list on. What
// the list becomes is given here, the proxies at its hops are real.
std::wstring scriptList;

BOOL WINAPI GiveScriptList(HINTERNET, LPCWSTR, WINHTTP_AUTOPROXY_OPTIONS*,
                           WINHTTP_PROXY_INFO* proxy) {
    size_t bytes = (scriptList.size() + 1) * sizeof(wchar_t);
    proxy->dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    proxy->lpszProxy = static_cast<wchar_t*>(GlobalAlloc(GMEM_FIXED, bytes));
    memcpy(proxy->lpszProxy, scriptList.c_str(), bytes);
    proxy->lpszProxyBypass = nullptr;
    return TRUE;
}

TEST_F(ProxyServerTest, AScriptsListIsTriedInOrder) {
    testhost::ImportSwap swap("winhttp.dll", "WinHttpGetProxyForUrl",
                              reinterpret_cast<void*>(&GiveScriptList));
    ASSERT_TRUE(swap.Active());
    const std::string dead = DeadProxy, squid = Squid(), script = ScriptUrl("list.pac");
    const struct {
        std::string List;
        std::string Url;
        bool ThroughSquid;
        std::vector<std::string> Lines;
    } cases[] = {
        {dead + ";" + squid,
         LookupServices[0].Url,
         true,
         {"Proxy: script " + script + " gave PROXY " + dead + "; PROXY " + squid,
          "Proxy: PROXY " + dead + " failed (12029), trying the next"}},
        {dead + "; SOCKS 127.0.0.1:1080; HTTP " + squid + "; DIRECT",
         LookupServices[0].Url,
         true,
         {"Proxy: SOCKS 127.0.0.1:1080 skipped",
          "Proxy: script " + script + " gave PROXY " + dead + "; PROXY " + squid + "; DIRECT",
          "Proxy: PROXY " + dead + " failed (12029), trying the next"}},
        {dead + "; DIRECT",
         OriginUrl(),
         false,
         {"Proxy: script " + script + " gave PROXY " + dead + "; DIRECT",
          "Proxy: PROXY " + dead + " failed (12029), trying the next"}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.List);
        scriptList = std::wstring(test.List.begin(), test.List.end());
        Outcome outcome = Fetch({Direct | Script, "", "", script}, test.Url);
        EXPECT_EQ(outcome.Body, Address);
        EXPECT_EQ(LastThroughSquid(), test.ThroughSquid);
        EXPECT_EQ(outcome.Lines, test.Lines);
    }
}

// A proxy that asks who the user is: Negotiate and NTLM are answered once with the
// logged-on user's credentials, Basic never. Without a domain (as under Wine) the answer
// cannot be made, and the lookup ends cleanly.
TEST_F(ProxyServerTest, ASignInIsAnsweredOnceAndNeverByBasic) {
    const struct {
        const char* Schemes;
        bool Answered;
        std::string Line;
    } cases[] = {
        {"Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n", true,
         "Proxy: signing in by Negotiate as the logged-on user"},
        {"Proxy-Authenticate: NTLM\r\n", true, "Proxy: signing in by NTLM as the logged-on user"},
        {"Proxy-Authenticate: Basic realm=\"company\"\r\n", false,
         "Proxy: sign-in asked for without Negotiate or NTLM, not given"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Schemes);
        http::HttpFixture signIn(0, {std::string("HTTP/1.1 407 Proxy Authentication Required\r\n") +
                                         test.Schemes +
                                         "Content-Length: 0\r\nConnection: close\r\n\r\n",
                                     ""});
        const std::string proxy = "127.0.0.1:" + std::to_string(signIn.Port());
        Outcome outcome = Fetch({Direct | Named, proxy, "", ""}, LookupServices[0].Url);
        EXPECT_EQ(outcome.Code, DWORD(HTTP_STATUS_PROXY_AUTH_REQ));
        // The answer, once: Wine sends it without credentials, and the proxy refuses again.
        std::vector<http::Request> requests = signIn.Requests();
        EXPECT_EQ(requests.size(), test.Answered ? 2u : 1u);
        for (const http::Request& request : requests)
            for (const std::string& header : request.Headers)
                EXPECT_EQ(header.find("Basic"), std::string::npos) << header;
        ASSERT_EQ(outcome.Lines.size(), 2u);
        EXPECT_EQ(outcome.Lines[0], "Proxy: using the named proxy " + proxy);
        EXPECT_EQ(outcome.Lines[1], test.Line);
    }
}

// A script server that takes the connection and never answers: the search is given up
// after its budget and the lookup goes on with the named proxy. The search is left to end
// alone, and no other one starts beside it. Last of the tests, since the search ends only
// with the stalled server.
TEST_F(ProxyServerTest, AStalledSearchCostsALookupOnlyItsBudget) {
    scripts.SetAnswer(http::Silent());
    const std::string squid = Squid();
    settings.Write({Direct | Named | Script, squid, "", ScriptUrl("stalled.pac")});
    testhost::DeleteLog();
    ForgetAutomaticProxySearch();
    LookupResult result;
    DWORD ms = TimeMs([&] { IpAddress(query, result); });
    EXPECT_EQ(result.Text, Address);
    EXPECT_GE(ms, AutomaticSearchBudgetMs);
    EXPECT_LT(ms, AutomaticSearchBudgetMs + 2000);
    EXPECT_TRUE(LastThroughSquid());
    EXPECT_EQ(ProxyLines(),
              std::vector<std::string>{
                  "Proxy: search took longer than 3000 ms, using the named proxy " + squid});

    // Other settings call for a search of their own, but the stalled one is still running.
    settings.Write({Direct | Named | Script, squid, "", ScriptUrl("other.pac")});
    testhost::DeleteLog();
    ms = TimeMs([&] { IpAddress(query, result); });
    EXPECT_EQ(result.Text, Address);
    EXPECT_LT(ms, 1000u);
    EXPECT_EQ(scripts.Requests().size(), 1u);
    EXPECT_EQ(
        ProxyLines(),
        std::vector<std::string>{
            "Proxy: search still running from before, not joined, using the named proxy " + squid});
}

} // namespace
