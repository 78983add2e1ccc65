// See LookupSupport.h.
#include "LookupSupport.h"

#include "TestHost.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// WinHTTP reads http_proxy for each session it opens, so that one named now still counts.
// An http_proxy the program inherits is not ours to serve.
unsigned short ChooseProxyPort() {
    // A VARNOW_ORIGIN_PORT that atoi cannot read gives port 0, which the tests' SetUp rejects.
    const char* given = getenv("VARNOW_ORIGIN_PORT");
    unsigned short port = given ? static_cast<unsigned short>(atoi(given)) : http::FreePort();
    std::string proxy = "http_proxy=http://127.0.0.1:" + std::to_string(port);
    // _putenv changes this process's environment, which programs started after this call also
    // inherit.
    _putenv(proxy.c_str());
    return port;
}

} // namespace

wchar_t* GlobalCopy(const std::wstring& text) {
    if (text.empty()) return nullptr;
    // The size includes the terminator, so "ab" takes 3 * sizeof(wchar_t) bytes and the copy stays
    // null-terminated.
    size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<wchar_t*>(GlobalAlloc(GMEM_FIXED, bytes));
    memcpy(copy, text.c_str(), bytes);
    return copy;
}

unsigned short ProxyPort() {
    // The function-local static runs ChooseProxyPort only at the first call, so http_proxy is set
    // once and every later call returns the same port.
    static const unsigned short port = ChooseProxyPort();
    return port;
}

size_t CountLines(const std::vector<std::string>& messages, const std::string& message) {
    // Only whole lines that equal message are counted, not lines that merely start with it.
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
}

bool HasLine(const std::string& message) {
    return CountLines(testhost::LogMessages(), message) > 0;
}

std::string ServicePage(int method, const std::string& address) {
    switch (method) {
    case 0:
        return address;
    case 1:
        return "<html><head><title>Current IP Check</title></head><body>Current IP Address: " +
               address + "</body></html>\r\n";
    default:
        // Any method other than 0 or 1 gets this shape.
        return address + "\n<!--IPADDR=" + address + "-->\n";
    }
}

http::Answer ProxyScript(const std::string& route) {
    http::Answer answer = http::Reply(
        "HTTP/1.1 200 OK", "function FindProxyForURL(url, host) { return \"" + route + "\"; }\r\n");
    // Inserting after the first CRLF puts the header right after the status line, before the other
    // headers.
    answer.Head.insert(answer.Head.find("\r\n") + 2,
                       "Content-Type: application/x-ns-proxy-autoconfig\r\n");
    return answer;
}
