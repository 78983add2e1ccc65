// A 407 with Negotiate and NTLM from a real nginx, started beside this program by
// scripts/with-nginx.py, which answers every request so. On the direct route it stands for a
// portal, a spoofed name or anyone on the path: WinHTTP's connections to the services are
// turned to it. As the proxy the user named, it is signed in to once.
#include "HttpGet.h"
#include "Log.h"
#include "Lookup.h"
#include "LookupSupport.h"
#include "Services.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <winhttp.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace {

constexpr char Fallback[] = "Varnow";
constexpr char SignInLine[] = "Proxy: signing in by Negotiate as the logged-on user";

unsigned short NginxPort() {
    const char* port = getenv("VARNOW_NGINX_PORT");
    return port ? static_cast<unsigned short>(atoi(port)) : 0;
}

std::wstring Nginx() {
    std::string address = "127.0.0.1:" + std::to_string(NginxPort());
    return std::wstring(address.begin(), address.end());
}

// The requests nginx has logged, one line each; its log is a file of the Unix side.
size_t NginxRequests() {
    const char* path = getenv("VARNOW_NGINX_ACCESS_LOG");
    std::ifstream log(std::string("Z:") + (path ? path : ""));
    size_t lines = 0;
    for (std::string line; std::getline(log, line);)
        ++lines;
    return lines;
}

// The user's proxy settings in this test, and what their script gives.
std::wstring userProxy;
std::wstring userBypass;
std::wstring scriptUrl;

BOOL WINAPI UserProxyConfig(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
    *config = {};
    config->lpszAutoConfigUrl = GlobalCopy(scriptUrl);
    config->lpszProxy = GlobalCopy(userProxy);
    config->lpszProxyBypass = GlobalCopy(userBypass);
    return TRUE;
}

BOOL WINAPI ScriptSaysDirect(HINTERNET, LPCWSTR, WINHTTP_AUTOPROXY_OPTIONS*,
                             WINHTTP_PROXY_INFO* proxy) {
    proxy->dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    proxy->lpszProxy = GlobalCopy(L"DIRECT");
    proxy->lpszProxyBypass = nullptr;
    return TRUE;
}

// While set, every connection to a service reaches nginx instead.
bool toNginx;

HINTERNET WINAPI ConnectToNginx(HINTERNET session, LPCWSTR host, INTERNET_PORT port,
                                DWORD reserved) {
    auto connect = testhost::Real<decltype(&WinHttpConnect)>("winhttp.dll", "WinHttpConnect");
    return toNginx ? connect(session, L"127.0.0.1", NginxPort(), reserved)
                   : connect(session, host, port, reserved);
}

size_t CountStarting(const std::vector<std::string>& lines, const std::string& start) {
    return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.compare(0, start.size(), start) == 0;
    }));
}

class SignInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(NginxPort(), 0) << "run by scripts/with-nginx.py";
        ASSERT_TRUE(settings.Active() && script.Active() && connect.Active());
        // No proxy named anywhere, unless a case names one.
        _putenv("http_proxy=");
        EnableLog(true);
    }
    void TearDown() override { EnableLog(false); }

    testhost::ImportSwap settings{"winhttp.dll", "WinHttpGetIEProxyConfigForCurrentUser",
                                  reinterpret_cast<void*>(&UserProxyConfig)};
    testhost::ImportSwap script{"winhttp.dll", "WinHttpGetProxyForUrl",
                                reinterpret_cast<void*>(&ScriptSaysDirect)};
    testhost::ImportSwap connect{"winhttp.dll", "WinHttpConnect",
                                 reinterpret_cast<void*>(&ConnectToNginx)};
};

// On the direct route a 407 is a failure like any other status: no second request, the
// default text, and the log says that no proxy is in use. From the proxy the user named it
// gets its one sign-in.
TEST_F(SignInTest, A407IsAnsweredOnlyWhenAProxyIsInUse) {
    const std::wstring nginx = Nginx();
    const struct {
        const char* Case;
        int Method;
        std::wstring Proxy, Bypass, Script;
        size_t Requests;
        std::string Failure; // after the service's host, or alone when it starts with "the"
    } cases[] = {
        {"no proxy named, service 0", 0, L"", L"", L"", 1, " answered 407, but no proxy is in use"},
        {"no proxy named, service 1", 1, L"", L"", L"", 1, " answered 407, but no proxy is in use"},
        {"no proxy named, service 2", 2, L"", L"", L"", 1, " answered 407, but no proxy is in use"},
        {"a bypass match", 0, L"127.0.0.1:9", L"*", L"", 1,
         " answered 407, but no proxy is in use"},
        {"a script's DIRECT", 1, L"", L"", L"http://127.0.0.1:9/direct.pac", 1,
         " answered 407, but no proxy is in use"},
        {"the named proxy", 2, nginx, L"", L"", 2, "the proxy wants a sign-in"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Case);
        userProxy = test.Proxy;
        userBypass = test.Bypass;
        scriptUrl = test.Script;
        bool proxied = test.Requests == 2;
        toNginx = !proxied;
        testhost::DeleteLog();
        size_t before = NginxRequests();
        LookupResult result;
        IpAddress({test.Method, false, Fallback}, result);
        EXPECT_EQ(result.Text, Fallback);
        EXPECT_EQ(NginxRequests() - before, test.Requests);
        std::string host = LookupServices[test.Method].Host;
        std::string failure = proxied ? test.Failure : host + test.Failure;
        EXPECT_EQ(result.Failure, failure);
        std::vector<std::string> lines = testhost::LogMessages();
        EXPECT_EQ(CountLines(lines, "Lookup failed: " + failure), 1u);
        EXPECT_EQ(CountStarting(lines, "Error: EHttpProtocolError raised error with the message "
                                       "HTTP/1.1 407"),
                  1u);
        EXPECT_EQ(CountLines(lines, SignInLine), proxied ? 1u : 0u);
    }
}

} // namespace
