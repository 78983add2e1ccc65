// The user's proxy for a lookup. The search for an automatic proxy may take a while
// (detection, then fetching and running a script), so a search that found nothing is not
// repeated for a time, unless the user's settings change or a fetch fails.
#include "Proxy.h"

#include "HttpGet.h"
#include "InternetHandle.h"

#include <winhttp.h>

namespace {

constexpr DWORD AutomaticProxyPauseMs = 10 * 60 * 1000;

std::wstring TextOf(const wchar_t* text) {
    return text ? text : L"";
}

// The user's settings, with the texts WinHTTP allocated for them freed at scope end.
struct UserProxyConfig : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG {
    UserProxyConfig() : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG{} {
        if (!WinHttpGetIEProxyConfigForCurrentUser(this))
            static_cast<WINHTTP_CURRENT_USER_IE_PROXY_CONFIG&>(*this) = {};
    }
    ~UserProxyConfig() {
        GlobalFree(lpszAutoConfigUrl);
        GlobalFree(lpszProxy);
        GlobalFree(lpszProxyBypass);
    }
    UserProxyConfig(const UserProxyConfig&) = delete;
    UserProxyConfig& operator=(const UserProxyConfig&) = delete;

    bool Automatic() const { return fAutoDetect || lpszAutoConfigUrl; }
    // What the automatic search depends on.
    std::wstring AutomaticKey() const {
        return (fAutoDetect ? L"detect " : L"") + TextOf(lpszAutoConfigUrl);
    }
};

// A proxy found by WinHttpGetProxyForUrl, freed at scope end.
struct FoundProxy : WINHTTP_PROXY_INFO {
    FoundProxy() : WINHTTP_PROXY_INFO{} {}
    ~FoundProxy() {
        GlobalFree(lpszProxy);
        GlobalFree(lpszProxyBypass);
    }
    FoundProxy(const FoundProxy&) = delete;
    FoundProxy& operator=(const FoundProxy&) = delete;
};

// The last automatic search that found nothing. A fetch left to finish alone may still
// search beside a new one, hence the lock.
SRWLOCK failureLock = SRWLOCK_INIT;
bool failed;
DWORD failedAt;
std::wstring failedKey;

bool RecentlyFailed(const std::wstring& key) {
    AcquireSRWLockShared(&failureLock);
    bool recent = failed && failedKey == key && GetTickCount() - failedAt < AutomaticProxyPauseMs;
    ReleaseSRWLockShared(&failureLock);
    return recent;
}

void RecordFailure(const std::wstring& key) {
    AcquireSRWLockExclusive(&failureLock);
    failed = true;
    failedAt = GetTickCount();
    failedKey = key;
    ReleaseSRWLockExclusive(&failureLock);
}

bool Search(HINTERNET session, const std::wstring& url, DWORD flags, const wchar_t* script,
            FoundProxy& proxy) {
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    options.dwFlags = flags;
    if (flags & WINHTTP_AUTOPROXY_AUTO_DETECT)
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    options.lpszAutoConfigUrl = script;
    // A script on an intranet server may ask who the user is.
    options.fAutoLogonIfChallenged = TRUE;
    return WinHttpGetProxyForUrl(session, url.c_str(), &options, &proxy);
}

// Detection first, then the given script, in the order of the user's settings dialog. The
// script itself is fetched directly, within the lookup's time-outs.
bool SearchAutomaticProxy(const std::wstring& url, const UserProxyConfig& user, FoundProxy& proxy) {
    InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return false;
    WinHttpSetTimeouts(session, ResolveTimeoutMs, ConnectTimeoutMs, SendTimeoutMs,
                       ReceiveTimeoutMs);
    return (user.fAutoDetect &&
            Search(session, url, WINHTTP_AUTOPROXY_AUTO_DETECT, nullptr, proxy)) ||
           (user.lpszAutoConfigUrl &&
            Search(session, url, WINHTTP_AUTOPROXY_CONFIG_URL, user.lpszAutoConfigUrl, proxy));
}

bool FindAutomaticProxy(const std::wstring& url, const UserProxyConfig& user, FoundProxy& proxy) {
    if (!user.Automatic()) return false;
    std::wstring key = user.AutomaticKey();
    if (RecentlyFailed(key)) return false;
    if (SearchAutomaticProxy(url, user, proxy)) return true;
    RecordFailure(key);
    return false;
}

} // namespace

ProxyRoute FindProxyRoute(const std::wstring& url) {
    UserProxyConfig user;
    FoundProxy found;
    if (FindAutomaticProxy(url, user, found))
        return {found.dwAccessType, TextOf(found.lpszProxy), TextOf(found.lpszProxyBypass)};
    if (user.lpszProxy)
        return {WINHTTP_ACCESS_TYPE_NAMED_PROXY, user.lpszProxy, TextOf(user.lpszProxyBypass)};
    return {WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, {}, {}};
}

void ForgetAutomaticProxyFailure() {
    AcquireSRWLockExclusive(&failureLock);
    failed = false;
    ReleaseSRWLockExclusive(&failureLock);
}
