// The proxy of a lookup, found the way Windows programs are expected to find it: the
// user's own settings first (an automatic configuration script, given or detected, then a
// named proxy with its bypass list), then WinHTTP's default configuration.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// One way to the server: the access type and proxy for WinHttpOpen.
struct ProxyHop {
    DWORD Access;
    std::wstring Proxy; // "host:port" for a named proxy, empty otherwise
};

// The ways to try, in order, until one connects; never empty.
struct ProxyRoute {
    std::vector<ProxyHop> Hops;
    std::vector<std::string> Notes; // for the debug log: the way chosen and the failed steps
    // Why the search for an automatic proxy found none, when the route is what came after it.
    std::string SearchFailure;
};

// The automatic search (detection, then the script) may take this long; past it the
// lookup goes on without it, and the search is left to end alone.
constexpr DWORD AutomaticSearchBudgetMs = 3000;

// The route the user's settings give for url; WinHTTP's default configuration when they
// give none, or the automatic configuration finds none.
ProxyRoute FindProxyRoute(const std::wstring& url);
// The network changed, or a fetch through the chosen route failed past the proxy: the
// next lookup searches for the automatic proxy again, even when it found none a moment ago,
// and uses nothing that an earlier search found late.
void ForgetAutomaticProxySearch();

// The hops of a proxy list that serve plain HTTP, in order: the answer of a script
// ("PROXY a:1; HTTP b:2; DIRECT", or "a:1;b:2" as WinHTTP hands it on) or a named proxy
// ("a:1", "http=a:1;https=b:2"). Entries of other kinds are skipped with a note.
std::vector<ProxyHop> ParseProxyList(const std::wstring& list, std::vector<std::string>& notes);
// Whether the bypass list ("<local>;*.example.com;10.*") names the host of url.
bool BypassesProxy(const std::wstring& url, const std::wstring& bypass);
// "PROXY a:1" or "DIRECT", as a script says it.
std::string DescribeHop(const ProxyHop& hop);
// A port as text, without std::to_wstring, which brings the runtime's whole wide printf.
std::wstring PortText(WORD port);
// The proxy ("host:port") that a request for url goes to through hop; empty when it goes
// direct. WinHTTP's default route is asked for its own.
std::string ProxyOf(const ProxyHop& hop, const std::wstring& url);
