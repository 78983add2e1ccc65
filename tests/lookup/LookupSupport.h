// What the lookup tests share besides the test host: the fixture's port, named as
// http_proxy, a few looks at the debug log, and a proxy
// configuration script.
#pragma once

#include "HttpFixture.h"

#include <windows.h>

#include <string>
#include <vector>

// The port of http_proxy, which the program's fixture serves: VARNOW_ORIGIN_PORT when a
// script chose it (scripts/with-squid.py), or else a free one, chosen at the first call and
// named as http_proxy from then on, also for the programs the program starts.
unsigned short ProxyPort();

size_t CountLines(const std::vector<std::string>& messages, const std::string& message);
// Whether the debug log holds a line with this message.
bool HasLine(const std::string& message);

// text as the proxy-settings functions hand texts out, for the caller to GlobalFree; null
// for an empty one.
wchar_t* GlobalCopy(const std::wstring& text);

// An automatic configuration script that gives route for every URL.
http::Answer ProxyScript(const std::string& route);

// Milliseconds that call took.
template <typename Call> DWORD TimeMs(Call call) {
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    call();
    QueryPerformanceCounter(&end);
    return static_cast<DWORD>((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart);
}

// The page of a service ("Lookup Method" 0, 1 or 2) carrying address, in the shape the
// service answers with today.
std::string ServicePage(int method, const std::string& address);
