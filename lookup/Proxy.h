// The proxy of a lookup, found the way Windows programs are expected to find it: the
// user's own settings first (a named proxy with its bypass list, or an automatic
// configuration script, given or detected), then WinHTTP's default configuration.
#pragma once

#include <windows.h>

#include <string>

// How a session reaches the web: the arguments of WinHttpOpen.
struct ProxyRoute {
    DWORD Access;
    std::wstring Proxy; // for a named proxy: one or more, as WinHTTP lists them
    std::wstring Bypass;
};

// The route the user's settings give for url; WinHTTP's default configuration when they
// give none, or the automatic configuration finds none.
ProxyRoute FindProxyRoute(const std::wstring& url);
// The route failed: the next lookup searches for the automatic proxy again, even when it
// found none a moment ago.
void ForgetAutomaticProxyFailure();
