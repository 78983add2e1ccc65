// The proxy of a lookup: the user's settings (swapped for the test's own) before WinHTTP's
// default, which Wine takes from http_proxy. Three loopback servers: the default proxy,
// the user's proxy, and the one that serves the automatic configuration script.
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

#include <array>
#include <utility>
#include <vector>

namespace {

constexpr char Ok[] = "HTTP/1.1 200 OK";
constexpr char ByDefault[] = "198.51.100.1";
constexpr char ByUser[] = "198.51.100.2";
constexpr char Fallback[] = "Varnow";

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Requests to the default proxy, the user's proxy and the script server.
using Counts = std::array<size_t, 3>;

// What the user's settings say in this test.
struct UserSettings {
    bool Detect;
    std::wstring Script;
    std::wstring Proxy;
    std::wstring Bypass;
};
UserSettings user;

// The texts are the caller's to free with GlobalFree, as with the real function.
BOOL WINAPI UserProxyConfig(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
    config->fAutoDetect = user.Detect;
    config->lpszAutoConfigUrl = GlobalCopy(user.Script);
    config->lpszProxy = GlobalCopy(user.Proxy);
    config->lpszProxyBypass = GlobalCopy(user.Bypass);
    return TRUE;
}

volatile LONG searches;
std::vector<BOOL> autoLogons; // of each search, in order
DWORD refusal;                // when set, the next search fails with this code
HANDLE searchBegun;           // when set, each search sets it, then waits for searchGoesOn
HANDLE searchGoesOn;
DWORD searchMs;          // when set, each search takes this long, ...
std::wstring searchFind; // ... and finds this proxy

BOOL FindSlowly(WINHTTP_PROXY_INFO* proxy) {
    Sleep(searchMs);
    proxy->dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    proxy->lpszProxy = GlobalCopy(searchFind);
    proxy->lpszProxyBypass = nullptr;
    return TRUE;
}

BOOL WINAPI CountSearch(HINTERNET session, LPCWSTR url, WINHTTP_AUTOPROXY_OPTIONS* options,
                        WINHTTP_PROXY_INFO* proxy) {
    InterlockedIncrement(&searches);
    autoLogons.push_back(options->fAutoLogonIfChallenged);
    if (searchBegun) {
        SetEvent(searchBegun);
        WaitForSingleObject(searchGoesOn, INFINITE);
    }
    if (refusal) {
        SetLastError(std::exchange(refusal, 0));
        return FALSE;
    }
    if (searchMs) return FindSlowly(proxy);
    return testhost::Real<decltype(&WinHttpGetProxyForUrl)>("winhttp.dll", "WinHttpGetProxyForUrl")(
        session, url, options, proxy);
}

// The user's proxy and the server of the configuration scripts, each on a free port.
class UserServers {
  protected:
    std::string UserProxy() const { return "127.0.0.1:" + std::to_string(byUser.Port()); }
    std::wstring ScriptUrl(const std::string& name) const {
        return Wide("http://127.0.0.1:" + std::to_string(scripts.Port()) + "/" + name);
    }

    http::HttpFixture byUser;
    http::HttpFixture scripts;
};

class ProxyTest : public ::testing::Test, protected UserServers {
  protected:
    void SetUp() override {
        byUser.SetAnswer(http::Reply(Ok, ByUser));
        ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
        ASSERT_TRUE(swap.Active()) << "the lookup does not ask for the user's settings";
        ASSERT_TRUE(countSearches.Active());
        EnableLog(false);
    }

    std::string Lookup() {
        LookupResult result;
        IpAddress(query, result);
        return result.Text;
    }

    // The requests each server got during call.
    template <typename Call> Counts Served(Call call) {
        Counts before = Total();
        call();
        Counts after = Total();
        return {after[0] - before[0], after[1] - before[1], after[2] - before[2]};
    }

    Counts Total() {
        return {byDefault.Requests().size(), byUser.Requests().size(), scripts.Requests().size()};
    }

    testhost::ImportSwap swap{"winhttp.dll", "WinHttpGetIEProxyConfigForCurrentUser",
                              reinterpret_cast<void*>(&UserProxyConfig)};
    // Wine keeps a script it could not fetch, so the searches are counted at the call.
    testhost::ImportSwap countSearches{"winhttp.dll", "WinHttpGetProxyForUrl",
                                       reinterpret_cast<void*>(&CountSearch)};
    http::HttpFixture byDefault{ProxyPort(), http::Reply(Ok, ByDefault)};

    LookupRequest query{0, false, Fallback};
};

TEST_F(ProxyTest, TheUserSettingsComeFirstThenTheDefault) {
    const struct {
        const char* Case;
        UserSettings Settings;
        http::Answer ScriptAnswer;
        std::string Result;
        Counts Requests;
    } cases[] = {
        {"none", {false, L"", L"", L""}, {}, ByDefault, {1, 0, 0}},
        {"a named proxy", {false, L"", Wide(UserProxy()), L"<local>"}, {}, ByUser, {0, 1, 0}},
        {"a script that names a proxy",
         {false, ScriptUrl("a.pac"), L"", L""},
         ProxyScript("PROXY " + UserProxy()),
         ByUser,
         {0, 1, 1}},
        {"detection fails, then the script",
         {true, ScriptUrl("b.pac"), L"", L""},
         ProxyScript("PROXY " + UserProxy()),
         ByUser,
         {0, 1, 1}},
        {"the script is missing: the default",
         {false, ScriptUrl("c.pac"), L"", L""},
         http::Reply("HTTP/1.1 404 Not Found", ""),
         ByDefault,
         {1, 0, 1}},
        {"the script is missing: the named proxy",
         {false, ScriptUrl("d.pac"), Wide(UserProxy()), L""},
         http::Reply("HTTP/1.1 404 Not Found", ""),
         ByUser,
         {0, 1, 1}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Case);
        user = test.Settings;
        scripts.SetAnswer(test.ScriptAnswer);
        std::string result;
        Counts requests = Served([&] { result = Lookup(); });
        EXPECT_EQ(result, test.Result);
        EXPECT_EQ(requests, test.Requests);
    }
}

// A search that found nothing is not repeated at once; a failed fetch calls for a new one.
TEST_F(ProxyTest, AFailedSearchWaitsUntilAFetchFails) {
    user = {false, ScriptUrl("missing.pac"), L"", L""};
    scripts.SetAnswer(http::Reply("HTTP/1.1 404 Not Found", ""));
    const struct {
        const char* Case;
        http::Answer Answer;
        std::wstring Script;
        std::string Result;
        long Searches;
    } lookups[] = {
        {"the first lookup searches", http::Reply(Ok, ByDefault), L"", ByDefault, 1},
        {"the next one does not", http::Reply(Ok, ByDefault), L"", ByDefault, 0},
        {"nor one that fails", http::CloseAtOnce(), L"", Fallback, 0},
        {"but the one after it", http::Reply(Ok, ByDefault), L"", ByDefault, 1},
        {"and one with other settings", http::Reply(Ok, ByDefault), ScriptUrl("other.pac"),
         ByDefault, 1},
    };
    for (const auto& lookup : lookups) {
        SCOPED_TRACE(lookup.Case);
        byDefault.SetAnswer(lookup.Answer);
        if (!lookup.Script.empty()) user.Script = lookup.Script;
        long before = searches;
        EXPECT_EQ(Lookup(), lookup.Result);
        EXPECT_EQ(searches - before, lookup.Searches);
    }
}

// The script's server gets the user's credentials only when it will not serve without them.
TEST_F(ProxyTest, TheSearchLogsOnOnlyAfterALoginFailure) {
    scripts.SetAnswer(ProxyScript("PROXY " + UserProxy()));
    const struct {
        const char* Case;
        DWORD Refusal;
        std::vector<BOOL> AutoLogons;
        std::string Result;
    } cases[] = {
        {"served at once", 0, {FALSE}, ByUser},
        {"a login failure", ERROR_WINHTTP_LOGIN_FAILURE, {FALSE, TRUE}, ByUser},
        {"another failure", ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, {FALSE}, ByDefault},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Case);
        user = {false, ScriptUrl(std::to_string(test.Refusal) + ".pac"), L"", L""};
        autoLogons.clear();
        refusal = test.Refusal;
        EXPECT_EQ(Lookup(), test.Result);
        EXPECT_EQ(autoLogons, test.AutoLogons);
    }
}

// A stop during the search: the lookup walks away at once, and nothing of it goes out
// once the search's budget has passed.
TEST_F(ProxyTest, AStopWalksAwayFromTheSearch) {
    user = {false, ScriptUrl("stopped.pac"), Wide(UserProxy()), L""};
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    searchGoesOn = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    searchBegun = stop;
    DWORD ms = TimeMs([&] { EXPECT_THROW(HttpGet(LookupServices[0].Url, stop), LookupStopped); });
    EXPECT_LT(ms, 1000u);
    Sleep(AutomaticSearchBudgetMs + 500);
    EXPECT_EQ(Total(), (Counts{0, 0, 0}));
    searchBegun = nullptr;
    SetEvent(searchGoesOn);
    CloseHandle(stop);
}

// Detection that overruns its budget and then finds the proxy the network requires: the
// lookup goes the default way meanwhile, and the next one, the retry, goes through the proxy
// found without searching again.
TEST_F(ProxyTest, ASlowSearchServesTheNextLookup) {
    user = {true, L"", L"", L""};
    searchMs = AutomaticSearchBudgetMs + 500;
    searchFind = Wide(UserProxy());
    byDefault.SetAnswer(http::Reply("HTTP/1.1 403 Forbidden", ""));
    long before = searches;
    EXPECT_EQ(Served([&] { EXPECT_EQ(Lookup(), Fallback); }), (Counts{1, 0, 0}));
    Sleep(searchMs - AutomaticSearchBudgetMs + 500);
    EXPECT_EQ(Served([&] { EXPECT_EQ(Lookup(), ByUser); }), (Counts{0, 1, 0}));
    EXPECT_EQ(searches - before, 1);
    searchMs = 0;
}

// With no proxy in reach the network may be down: searching again would not help.
TEST_F(ProxyTest, AFailedSearchStaysRememberedWhileNoProxyCanBeReached) {
    user = {false, ScriptUrl("offline.pac"), L"127.0.0.1:9", L""};
    scripts.SetAnswer(http::Reply("HTTP/1.1 404 Not Found", ""));
    for (long expected : {1, 0, 0}) {
        long before = searches;
        EXPECT_EQ(Lookup(), Fallback);
        EXPECT_EQ(searches - before, expected);
    }
}

// The words of a failure put it on the one who failed. No server stands at WinHTTP's
// default proxy here, so that it refuses as a dead proxy does.
class FailureWordsTest : public ::testing::Test, protected UserServers {
  protected:
    void SetUp() override {
        ASSERT_TRUE(swap.Active());
        EnableLog(true);
    }
    void TearDown() override {
        EnableLog(false);
        testhost::DeleteLog();
    }

    testhost::ImportSwap swap{"winhttp.dll", "WinHttpGetIEProxyConfigForCurrentUser",
                              reinterpret_cast<void*>(&UserProxyConfig)};
};

TEST_F(FailureWordsTest, TheProxyTheSearchOrTheServiceIsNamed) {
    const std::string host = LookupServices[0].Host;
    const std::string dead = "127.0.0.1:9";
    const std::string byDefault = "127.0.0.1:" + std::to_string(ProxyPort());
    const http::Answer missing = http::Reply("HTTP/1.1 404 Not Found", "");
    const std::string searchFailed = "the proxy search failed (script failed (12167)) and ";
    const struct {
        const char* Case;
        UserSettings Settings;
        http::Answer Script;  // what the script's server answers
        http::Answer ByProxy; // what the user's proxy answers
        std::string Failure;
    } cases[] = {
        {"the default proxy refuses",
         {},
         {},
         {},
         "the proxy " + byDefault + " could not be reached"},
        {"the named proxy refuses",
         {false, L"", Wide(dead), L""},
         {},
         {},
         "the proxy " + dead + " could not be reached"},
        {"the script's proxy refuses",
         {false, ScriptUrl("dead.pac"), L"", L""},
         ProxyScript("PROXY " + dead),
         {},
         "the proxy " + dead + " could not be reached"},
        {"the search fails, then the named proxy refuses",
         {false, ScriptUrl("missing-then-named.pac"), Wide(dead), L""},
         missing,
         {},
         searchFailed + "the proxy " + dead + " could not be reached"},
        {"the search fails, then the default proxy refuses",
         {false, ScriptUrl("missing-then-default.pac"), L"", L""},
         missing,
         {},
         searchFailed + "the proxy " + byDefault + " could not be reached"},
        {"the proxy cannot get an answer from the service",
         {false, L"", Wide(UserProxy()), L""},
         {},
         http::Reply("HTTP/1.1 502 Bad Gateway", ""),
         "the proxy " + UserProxy() + " answered 502 for " + host},
        {"the service's own status, passed on by the proxy",
         {false, L"", Wide(UserProxy()), L""},
         {},
         http::Reply("HTTP/1.1 404 Not Found", ""),
         host + " answered 404"},
        {"the search fails, but the proxy after it is reached",
         {false, ScriptUrl("missing-then-reached.pac"), Wide(UserProxy()), L""},
         missing,
         http::Reply("HTTP/1.1 404 Not Found", ""),
         host + " answered 404"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Case);
        user = test.Settings;
        scripts.SetAnswer(test.Script);
        byUser.SetAnswer(test.ByProxy);
        ForgetAutomaticProxySearch();
        testhost::DeleteLog();
        LookupResult result;
        IpAddress({0, false, Fallback}, result);
        EXPECT_EQ(result.Text, Fallback);
        EXPECT_EQ(result.Failure, test.Failure);
        EXPECT_TRUE(HasLine("Lookup failed: " + test.Failure));
    }
}

std::vector<std::string> Described(const std::vector<ProxyHop>& hops) {
    std::vector<std::string> texts;
    for (const ProxyHop& hop : hops)
        texts.push_back(DescribeHop(hop));
    return texts;
}

TEST(ProxyListTest, TheEntriesForPlainHttpInOrder) {
    const struct {
        const wchar_t* List;
        std::vector<std::string> Hops;
        std::vector<std::string> Notes;
    } cases[] = {
        {L"PROXY a:1; PROXY b:2", {"PROXY a:1", "PROXY b:2"}, {}},
        {L"a:1;b:2", {"PROXY a:1", "PROXY b:2"}, {}},
        {L"a:1 b:2", {"PROXY a:1", "PROXY b:2"}, {}},
        {L"a:1; proxy b:2; HTTP c:3; DIRECT",
         {"PROXY a:1", "PROXY b:2", "PROXY c:3", "DIRECT"},
         {}},
        {L"SOCKS s:1; SOCKS5 t:2; PROXY a:1",
         {"PROXY a:1"},
         {"Proxy: SOCKS s:1 skipped", "Proxy: SOCKS5 t:2 skipped"}},
        {L"http=a:1;https=b:2", {"PROXY a:1"}, {}},
        {L"https=b:2;c:3", {"PROXY c:3"}, {}},
        {L"c:3;HTTP=a:1", {"PROXY a:1"}, {}},
        {L"https=b:2;ftp=d:4", {}, {}},
        {L"http://a:1", {"PROXY a:1"}, {}},
        {L"", {}, {}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.List, test.List + wcslen(test.List)));
        std::vector<std::string> notes;
        EXPECT_EQ(Described(ParseProxyList(test.List, notes)), test.Hops);
        EXPECT_EQ(notes, test.Notes);
    }
}

TEST(ProxyListTest, TheBypassListNamesHostsByPattern) {
    const struct {
        const wchar_t* Url;
        const wchar_t* Bypass;
        bool Bypassed;
    } cases[] = {
        {L"http://intranet/", L"<local>", true},
        {L"http://api.example.org/", L"<local>", false},
        {L"http://api.example.org/", L"*.example.org", true},
        {L"http://API.Example.org/", L"*.example.ORG", true},
        {L"http://api.example.org/", L"example.org", false},
        {L"http://api.example.org/", L"http://api.example.org", true},
        {L"http://api.example.org/", L"a.test; *.example.org, b.test", true},
        {L"http://127.0.0.1:8080/", L"127.0.0.*", true},
        {L"http://127.0.0.1:8080/", L"127.0.0.1:8080", true},
        {L"http://127.0.0.1:8080/", L"127.0.0.1:9", false},
        {L"http://api.example.org/", L"", false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(test.Bypass, test.Bypass + wcslen(test.Bypass)));
        EXPECT_EQ(BypassesProxy(test.Url, test.Bypass), test.Bypassed);
    }
}

} // namespace
