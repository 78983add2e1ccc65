// The user's proxy for a lookup. The search for an automatic proxy may take a while
// (detection, then fetching and running a script) and WinHTTP may not keep to its
// time-outs there, so the search runs on a thread of its own and the lookup waits for
// it only so long. A search that overran goes on, and what it finds serves the next
// lookup. A search that found nothing is not repeated for a time, unless the user's
// settings change, the network changes or a fetch fails past the proxy; one that has not
// ended is never joined by another.
#include "Proxy.h"

#include "HttpGet.h"
#include "InternetHandle.h"
#include "Module.h"

#include <winhttp.h>

#include <algorithm>
#include <cwctype>
#include <optional>

namespace {

constexpr DWORD AutomaticProxyPauseMs = 10 * 60 * 1000;
constexpr wchar_t ListSeparators[] = L"; \t\r\n";
constexpr wchar_t BypassSeparators[] = L";, \t\r\n";
constexpr wchar_t LocalHosts[] = L"<local>";
constexpr wchar_t HttpPrefix[] = L"http://";
constexpr wchar_t HttpsPrefix[] = L"https://";
constexpr char NotePrefix[] = "Proxy: ";

std::wstring TextOf(const wchar_t* text) {
    return text ? text : L"";
}

// Proxy names and URLs are ASCII.
std::string Ascii(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

bool SameText(const std::wstring& text, const wchar_t* other) {
    return _wcsicmp(text.c_str(), other) == 0;
}

std::wstring WithoutPrefix(const std::wstring& text, const wchar_t* prefix) {
    size_t length = wcslen(prefix);
    return _wcsnicmp(text.c_str(), prefix, length) == 0 ? text.substr(length) : text;
}

std::vector<std::wstring> Split(const std::wstring& text, const wchar_t* separators) {
    std::vector<std::wstring> words;
    for (size_t at = text.find_first_not_of(separators); at != std::wstring::npos;) {
        size_t end = std::min(text.find_first_of(separators, at), text.size());
        words.push_back(text.substr(at, end - at));
        at = text.find_first_not_of(separators, end);
    }
    return words;
}

// A bypass pattern: "*" stands for any run of characters; letters in either case.
bool Matches(const wchar_t* pattern, const wchar_t* text) {
    if (*pattern == L'*')
        return Matches(pattern + 1, text) || (*text && Matches(pattern, text + 1));
    if (!*pattern) return !*text;
    return *text && std::towlower(*pattern) == std::towlower(*text) &&
           Matches(pattern + 1, text + 1);
}

ProxyHop NamedProxy(const std::wstring& proxy) {
    return {WINHTTP_ACCESS_TYPE_NAMED_PROXY, WithoutPrefix(proxy, HttpPrefix)};
}

const ProxyHop Direct = {WINHTTP_ACCESS_TYPE_NO_PROXY, {}};
const ProxyHop DefaultRoute = {WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, {}};

std::string DescribeList(const std::vector<ProxyHop>& hops, bool asScriptSaysIt) {
    std::string text;
    for (const ProxyHop& hop : hops) {
        if (!text.empty()) text += "; ";
        text += asScriptSaysIt || hop.Proxy.empty() ? DescribeHop(hop) : Ascii(hop.Proxy);
    }
    return text;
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

// What the automatic search came to.
struct Outcome {
    bool Found = false;
    std::string Source; // "detection", or "script" and its URL
    DWORD Access = 0;
    std::wstring Proxy;
    std::wstring Bypass;
    std::vector<std::string> Failures;
    bool Unusual = false; // the search overran, or could not run
};

// One search, shared by the lookup that waits for it and the thread that runs it; the last
// one out frees it.
struct Search {
    std::wstring Url;
    std::wstring Key;
    bool Detect;
    std::wstring Script;
    HANDLE Done;
    volatile LONG Refs;
    Outcome Result; // complete once Done is set
    bool Ended;     // under searchLock, as is Overran
    bool Overran;   // the lookup went on without it
};

// The search under way, the last one that found nothing, and what one that overran found.
// A fetch left to finish alone may still look for its proxy beside a new one, and the two
// families of one lookup look at once, hence the lock.
SRWLOCK searchLock = SRWLOCK_INIT;
Search* running; // its thread holds a reference until it ends
bool failed;
DWORD failedAt;
std::wstring failedKey;
std::optional<Outcome> lateFinding;
DWORD lateAt;
std::wstring lateKey;

bool RecentlyFailed(const std::wstring& key) {
    AcquireSRWLockShared(&searchLock);
    bool recent = failed && failedKey == key && GetTickCount() - failedAt < AutomaticProxyPauseMs;
    ReleaseSRWLockShared(&searchLock);
    return recent;
}

// What a search that overran found, once, for the next lookup with the same settings.
std::optional<Outcome> TakeLateFinding(const std::wstring& key) {
    AcquireSRWLockExclusive(&searchLock);
    std::optional<Outcome> finding;
    if (lateFinding && lateKey == key && GetTickCount() - lateAt < AutomaticProxyPauseMs)
        finding = std::move(lateFinding);
    lateFinding.reset();
    ReleaseSRWLockExclusive(&searchLock);
    return finding;
}

// Remembers a search that found nothing, or keeps what one that overran found.
void EndSearch(Search& search) {
    AcquireSRWLockExclusive(&searchLock);
    running = nullptr;
    search.Ended = true;
    if (!search.Result.Found) {
        failed = true;
        failedAt = GetTickCount();
        failedKey = search.Key;
    } else if (search.Overran) {
        lateFinding = search.Result;
        lateFinding->Source += " (finished late)";
        lateAt = GetTickCount();
        lateKey = search.Key;
    }
    ReleaseSRWLockExclusive(&searchLock);
}

void Release(Search* search) {
    if (InterlockedDecrement(&search->Refs) == 0) {
        CloseHandle(search->Done);
        delete search;
    }
}

bool AskWinHttp(HINTERNET session, const std::wstring& url, DWORD flags, const wchar_t* script,
                FoundProxy& proxy) {
    WINHTTP_AUTOPROXY_OPTIONS options = {};
    options.dwFlags = flags;
    if (flags & WINHTTP_AUTOPROXY_AUTO_DETECT)
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    options.lpszAutoConfigUrl = script;
    // The user's credentials go to whatever serves the script only when it asks for them.
    if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &proxy)) return true;
    if (GetLastError() != ERROR_WINHTTP_LOGIN_FAILURE) return false;
    options.fAutoLogonIfChallenged = TRUE;
    return WinHttpGetProxyForUrl(session, url.c_str(), &options, &proxy);
}

bool SearchStep(Outcome& outcome, HINTERNET session, const std::wstring& url, DWORD flags,
                const wchar_t* script, const std::string& source, const char* failure) {
    FoundProxy proxy;
    if (!AskWinHttp(session, url, flags, script, proxy)) {
        DWORD code = GetLastError();
        outcome.Failures.push_back(failure + (" (" + std::to_string(code) + ")"));
        return false;
    }
    outcome.Found = true;
    outcome.Source = source;
    outcome.Access = proxy.dwAccessType;
    outcome.Proxy = TextOf(proxy.lpszProxy);
    outcome.Bypass = TextOf(proxy.lpszProxyBypass);
    return true;
}

// Detection first, then the given script, in the order of the user's settings dialog. The
// script itself is fetched directly.
void RunSearch(Search& search) {
    InternetHandle session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) return;
    WinHttpSetTimeouts(session, ResolveTimeoutMs, ConnectTimeoutMs, SendTimeoutMs,
                       ReceiveTimeoutMs);
    Outcome& outcome = search.Result;
    if (search.Detect && SearchStep(outcome, session, search.Url, WINHTTP_AUTOPROXY_AUTO_DETECT,
                                    nullptr, "detection", "detection found nothing"))
        return;
    if (!search.Script.empty())
        SearchStep(outcome, session, search.Url, WINHTTP_AUTOPROXY_CONFIG_URL,
                   search.Script.c_str(), "script " + Ascii(search.Script), "script failed");
}

// A thread of its own, which ends with the search: a pool thread kept for later work
// would keep what the search made it allocate.
DWORD WINAPI RunSearchThread(void* parameter) {
    Search* search = static_cast<Search*>(parameter);
    try {
        RunSearch(*search);
    } catch (const std::exception&) {
        search->Result.Found = false;
    }
    EndSearch(*search);
    SetEvent(search->Done);
    Release(search);
    return 0;
}

// A search on a thread of its own, or the one under way for the same settings, joined;
// null while one for other settings is still under way, or when none can start.
Search* StartSearch(const std::wstring& url, const UserProxyConfig& user) {
    AcquireSRWLockExclusive(&searchLock);
    Search* search = nullptr;
    if (running && running->Key == user.AutomaticKey()) {
        search = running;
        InterlockedIncrement(&search->Refs);
    } else if (!running) {
        search = new Search{url,
                            user.AutomaticKey(),
                            user.fAutoDetect != FALSE,
                            TextOf(user.lpszAutoConfigUrl),
                            CreateEventA(nullptr, TRUE, FALSE, nullptr),
                            2,
                            {},
                            false,
                            false};
        HANDLE thread = StartModuleThread(RunSearchThread, search);
        running = thread ? search : nullptr;
        if (thread) CloseHandle(thread);
        if (!running) {
            CloseHandle(search->Done);
            delete search;
            search = nullptr;
        }
    }
    ReleaseSRWLockExclusive(&searchLock);
    return search;
}

bool SearchRunning() {
    AcquireSRWLockShared(&searchLock);
    bool under = running != nullptr;
    ReleaseSRWLockShared(&searchLock);
    return under;
}

Outcome Failed(const std::string& failure, bool unusual) {
    Outcome outcome;
    outcome.Failures.push_back(failure);
    outcome.Unusual = unusual;
    return outcome;
}

// The search's outcome within the budget; past it the search goes on alone.
Outcome AwaitSearch(Search& search) {
    WaitForSingleObject(search.Done, AutomaticSearchBudgetMs);
    AcquireSRWLockExclusive(&searchLock);
    bool ended = search.Ended;
    search.Overran = !ended;
    ReleaseSRWLockExclusive(&searchLock);
    if (ended) return search.Result;
    return Failed("search took longer than " + std::to_string(AutomaticSearchBudgetMs) + " ms",
                  true);
}

Outcome SearchAutomaticProxy(const std::wstring& url, const UserProxyConfig& user) {
    if (!user.Automatic()) return {};
    std::wstring key = user.AutomaticKey();
    if (std::optional<Outcome> finding = TakeLateFinding(key)) return *finding;
    if (RecentlyFailed(key)) return Failed("search failed lately, not repeated", false);
    Search* search = StartSearch(url, user);
    if (!search)
        return Failed(SearchRunning() ? "search still running from before, not joined"
                                      : "search could not start",
                      true);
    Outcome outcome = AwaitSearch(*search);
    Release(search);
    return outcome;
}

std::vector<ProxyHop> HopsOfSearch(Outcome& outcome, std::vector<std::string>& notes) {
    if (outcome.Access != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return {Direct};
    std::vector<ProxyHop> hops = ParseProxyList(outcome.Proxy, notes);
    if (hops.empty()) outcome.Failures.push_back(outcome.Source + " gave no way for HTTP");
    return hops;
}

// The failed steps, each on a line, then the way chosen; a fallback shares its line with
// the failure that led to it.
std::vector<std::string> DescribeRoute(const Outcome& outcome, bool fromSearch,
                                       const std::vector<std::string>& listNotes,
                                       const std::string& way) {
    std::vector<std::string> lines;
    std::string lead;
    for (const std::string& failure : outcome.Failures) {
        if (!lead.empty()) lines.push_back(NotePrefix + lead);
        lead = failure;
    }
    if (!lead.empty() && fromSearch) lines.push_back(NotePrefix + lead);
    lines.insert(lines.end(), listNotes.begin(), listNotes.end());
    lines.push_back(NotePrefix + (lead.empty() || fromSearch ? way : lead + ", " + way));
    return lines;
}

std::string JoinFailures(const std::vector<std::string>& failures) {
    std::string text;
    for (const std::string& failure : failures)
        text += (text.empty() ? "" : ", ") + failure;
    return text;
}

// The first proxy of WinHTTP's default configuration for url, unless its bypass list
// sends url direct.
std::string DefaultProxyFor(const std::wstring& url) {
    FoundProxy config;
    if (!WinHttpGetDefaultProxyConfiguration(&config) ||
        config.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !config.lpszProxy ||
        BypassesProxy(url, TextOf(config.lpszProxyBypass)))
        return {};
    std::vector<std::string> notes;
    std::vector<ProxyHop> hops = ParseProxyList(config.lpszProxy, notes);
    return hops.empty() ? std::string() : Ascii(hops.front().Proxy);
}

} // namespace

std::vector<ProxyHop> ParseProxyList(const std::wstring& list, std::vector<std::string>& notes) {
    std::vector<ProxyHop> forHttp, forAny;
    std::vector<std::wstring> words = Split(list, ListSeparators);
    for (size_t i = 0; i < words.size(); ++i) {
        const std::wstring& word = words[i];
        size_t equals = word.find(L'=');
        if (SameText(word, L"DIRECT")) {
            forAny.push_back(Direct);
        } else if (SameText(word, L"PROXY") || SameText(word, L"HTTP")) {
            if (i + 1 < words.size()) forAny.push_back(NamedProxy(words[++i]));
        } else if (SameText(word, L"SOCKS") || SameText(word, L"SOCKS4") ||
                   SameText(word, L"SOCKS5") || SameText(word, L"HTTPS")) {
            std::wstring entry = i + 1 < words.size() ? word + L" " + words[++i] : word;
            notes.push_back(NotePrefix + Ascii(entry) + " skipped");
        } else if (equals == std::wstring::npos) {
            forAny.push_back(NamedProxy(word));
        } else if (SameText(word.substr(0, equals), L"http")) {
            forHttp.push_back(NamedProxy(word.substr(equals + 1)));
        }
    }
    return forHttp.empty() ? forAny : forHttp;
}

std::wstring PortText(WORD port) {
    std::string digits = std::to_string(port);
    return std::wstring(digits.begin(), digits.end());
}

bool BypassesProxy(const std::wstring& url, const std::wstring& bypass) {
    wchar_t host[256] = {};
    URL_COMPONENTS parts = {};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = ARRAYSIZE(host);
    if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts)) return false;
    std::wstring hostAndPort = std::wstring(host) + L":" + PortText(parts.nPort);
    for (const std::wstring& entry : Split(bypass, BypassSeparators)) {
        if (SameText(entry, LocalHosts)) {
            if (!wcschr(host, L'.')) return true;
            continue;
        }
        std::wstring pattern = WithoutPrefix(WithoutPrefix(entry, HttpPrefix), HttpsPrefix);
        if (Matches(pattern.c_str(), host) || Matches(pattern.c_str(), hostAndPort.c_str()))
            return true;
    }
    return false;
}

std::string DescribeHop(const ProxyHop& hop) {
    return hop.Proxy.empty() ? "DIRECT" : "PROXY " + Ascii(hop.Proxy);
}

std::string ProxyOf(const ProxyHop& hop, const std::wstring& url) {
    if (hop.Access == WINHTTP_ACCESS_TYPE_DEFAULT_PROXY) return DefaultProxyFor(url);
    return Ascii(hop.Proxy);
}

ProxyRoute FindProxyRoute(const std::wstring& url) {
    UserProxyConfig user;
    Outcome outcome = SearchAutomaticProxy(url, user);
    ProxyRoute route;
    std::vector<std::string> listNotes;
    std::wstring bypass;
    std::string way;
    if (outcome.Found) {
        route.Hops = HopsOfSearch(outcome, listNotes);
        bypass = outcome.Bypass;
        way = outcome.Source + " gave " + DescribeList(route.Hops, true);
    }
    bool fromSearch = !route.Hops.empty();
    // Detection finding nothing is the usual case on a network without a proxy; a script
    // the user gave, or a search that could not run its course, failed.
    if (!fromSearch && (user.lpszAutoConfigUrl || outcome.Unusual))
        route.SearchFailure = JoinFailures(outcome.Failures);
    if (!fromSearch && user.lpszProxy) {
        route.Hops = ParseProxyList(user.lpszProxy, listNotes);
        bypass = TextOf(user.lpszProxyBypass);
        way = "using the named proxy " + DescribeList(route.Hops, false);
    }
    if (route.Hops.empty()) {
        route.Hops = {DefaultRoute};
        way = "using the default route";
    } else if (BypassesProxy(url, bypass)) {
        route.Hops = {Direct};
        way = "direct (bypass list)";
    }
    // Without a proxy of the user's the log reads as it always did.
    bool quiet = !outcome.Found && !outcome.Unusual && !user.lpszProxy && !user.lpszAutoConfigUrl;
    if (!quiet) route.Notes = DescribeRoute(outcome, fromSearch, listNotes, way);
    return route;
}

void ForgetAutomaticProxySearch() {
    AcquireSRWLockExclusive(&searchLock);
    failed = false;
    lateFinding.reset();
    ReleaseSRWLockExclusive(&searchLock);
}
