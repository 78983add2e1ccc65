// The GET runs synchronously on a thread of the process's pool: a blocked WinHTTP call
// cannot be woken from outside, so the caller waits for either the fetch or its stop event
// and walks away on stop. The fetch then finishes by itself within its time-outs, and
// holds a reference on this module until it has left the module's code.
#include "HttpGet.h"

#include "InternetHandle.h"
#include "Log.h"
#include "Proxy.h"
#include "Module.h"

#include <winhttp.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cwchar>
#include <exception>
#include <memory>
#include <vector>

namespace {

constexpr char TransportError[] = "EWinHttpError";
constexpr char ProtocolError[] = "EHttpProtocolError";
constexpr char TimeoutError[] = "ETimeoutError";
constexpr char SizeError[] = "EBodyTooLargeError";
// Its resolver may still run its code on a thread of its own after a request is closed and
// the module, which imports it, is unloaded.
constexpr char HttpLibrary[] = "winhttp.dll";

} // namespace

// Shared by the caller and the pool thread that fetches; the last one out frees it.
struct Fetch {
    std::wstring Url;
    AddressFamily Family;
    HANDLE Done;
    HMODULE Module;
    DWORD Started;
    volatile LONG Refs;
    volatile LONG Abandoned;
    // The request went out through its route: a failure now lies past the proxy.
    volatile bool Reached;
    bool Failed;
    // The proxy of the hop last tried and what the proxy's search left, for the failure's
    // words. Under NotesLock: a caller that stops waiting may read them.
    std::string Proxy;
    std::string SearchFailure;
    HttpReply Reply;
    LookupError Error;
    // Lines for the log on the way the fetch went, which the caller writes on its own
    // thread, so that nothing of a stopped lookup reaches the log. The fetch adds them while
    // the caller may take them.
    SRWLOCK NotesLock;
    std::vector<std::string> Notes;
};

namespace {

void Release(Fetch* fetch) {
    if (InterlockedDecrement(&fetch->Refs) == 0) {
        CloseHandle(fetch->Done);
        delete fetch;
    }
}

std::string DescribeCode(DWORD code) {
    switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT: // what Wine reports for the reply headers' time-out
        return "The operation timed out";
    case ERROR_WINHTTP_INVALID_URL:
        return "The URL is invalid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        return "The URL does not use a recognized protocol";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        return "The server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
        return "A connection with the server could not be made";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET: // Wine passes the socket's error on
        return "The connection with the server was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        return "The server response could not be parsed";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
        return "The server's headers are too large";
    default:
        return "WinHTTP call failed";
    }
}

[[noreturn]] void Fail(DWORD code) {
    throw LookupError{TransportError, DescribeCode(code) + " (" + std::to_string(code) + ")", code};
}

[[noreturn]] void FailWithLastError() {
    Fail(GetLastError());
}

// The codes of a hop that could not be reached at all: the next hop may do. With every
// hop out of reach the network may be down, which is no reason to search again.
bool Unreached(DWORD code) {
    return code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
           code == ERROR_WINHTTP_TIMEOUT;
}

void Note(Fetch& fetch, const std::string& line) {
    AcquireSRWLockExclusive(&fetch.NotesLock);
    fetch.Notes.push_back(line);
    ReleaseSRWLockExclusive(&fetch.NotesLock);
}

void NoteHop(Fetch& fetch, const std::string& proxy, const std::string& searchFailure) {
    AcquireSRWLockExclusive(&fetch.NotesLock);
    fetch.Proxy = proxy;
    fetch.SearchFailure = searchFailure;
    ReleaseSRWLockExclusive(&fetch.NotesLock);
}

// The error with the way the request went.
LookupError Traced(Fetch& fetch, LookupError error) {
    AcquireSRWLockShared(&fetch.NotesLock);
    error.Proxy = fetch.Proxy;
    error.SearchFailure = fetch.SearchFailure;
    ReleaseSRWLockShared(&fetch.NotesLock);
    error.Reached = fetch.Reached;
    return error;
}

void WriteNotes(Fetch& fetch) {
    AcquireSRWLockExclusive(&fetch.NotesLock);
    std::vector<std::string> notes = std::move(fetch.Notes);
    fetch.Notes.clear();
    ReleaseSRWLockExclusive(&fetch.NotesLock);
    for (const std::string& note : notes)
        WriteLog(note);
}

HINTERNET Checked(HINTERNET handle) {
    if (!handle) FailWithLastError();
    return handle;
}

void Check(BOOL ok) {
    if (!ok) FailWithLastError();
}

std::wstring Widen(const std::string& text) {
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(length, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), length);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    int length =
        WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(length, '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), narrow.data(), length, nullptr,
                        nullptr);
    return narrow;
}

void SetOption(HINTERNET handle, DWORD option, DWORD value) {
    WinHttpSetOption(handle, option, &value, sizeof(value));
}

DWORD QueryStatusCode(HINTERNET request) {
    DWORD code = 0;
    DWORD size = sizeof(code);
    Check(WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                              WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX));
    return code;
}

// The first line of the raw headers, exactly as the server sent it.
std::string QueryStatusLine(HINTERNET request) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring headers(size / sizeof(wchar_t) + 1, L'\0');
    Check(WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                              headers.data(), &size, WINHTTP_NO_HEADER_INDEX));
    headers.resize(size / sizeof(wchar_t));
    return Narrow(headers.substr(0, headers.find(L"\r\n")));
}

LONGLONG Seconds(const FILETIME& time) {
    constexpr LONGLONG FileTimePerSecond = 10000000;
    return LONGLONG(ULARGE_INTEGER{{time.dwLowDateTime, time.dwHighDateTime}}.QuadPart) /
           FileTimePerSecond;
}

// Retry-After in seconds from now: a number of seconds, or a date; 0 when it is missing,
// past or malformed.
DWORD QueryRetryAfter(HINTERNET request) {
    constexpr LONGLONG LongestWait = MAXDWORD / 1000; // still a count of milliseconds
    wchar_t value[64] = {};
    DWORD size = sizeof(value) - sizeof(wchar_t);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RETRY_AFTER, WINHTTP_HEADER_NAME_BY_INDEX,
                             value, &size, WINHTTP_NO_HEADER_INDEX))
        return 0;
    LONGLONG wait = 0;
    wchar_t* end = nullptr;
    unsigned long seconds = wcstoul(value, &end, 10);
    SYSTEMTIME date;
    FILETIME then, now;
    if (end != value && *end == L'\0') {
        wait = seconds;
    } else if (WinHttpTimeToSystemTime(value, &date) && SystemTimeToFileTime(&date, &then)) {
        GetSystemTimeAsFileTime(&now);
        wait = Seconds(then) - Seconds(now);
    }
    return DWORD(std::clamp<LONGLONG>(wait, 0, LongestWait));
}

const wchar_t* TextOrNull(const std::wstring& text) {
    return text.empty() ? nullptr : text.c_str();
}

bool PastDeadline(const Fetch& fetch) {
    return GetTickCount() - fetch.Started > FetchDeadlineMs;
}

// Reads only what has arrived, so a trickling body is read as it comes and the loop can
// notice a deadline or an abandoned fetch between pieces.
std::string ReadBody(HINTERNET request, const Fetch& fetch) {
    std::string body;
    for (;;) {
        if (fetch.Abandoned) throw LookupStopped{};
        if (PastDeadline(fetch))
            throw LookupError{TimeoutError, "The reply took too long", ERROR_WINHTTP_TIMEOUT};
        DWORD available = 0;
        Check(WinHttpQueryDataAvailable(request, &available));
        if (available == 0) return body;
        if (available > BodyLimit - body.size())
            throw LookupError{SizeError,
                              "The reply is larger than " + std::to_string(BodyLimit) + " bytes"};
        size_t used = body.size();
        body.resize(used + available);
        DWORD read = 0;
        Check(WinHttpReadData(request, body.data() + used, available, &read));
        body.resize(used + read);
    }
}

bool HasHeader(HINTERNET request, DWORD header) {
    DWORD size = 0;
    return WinHttpQueryHeaders(request, header, WINHTTP_HEADER_NAME_BY_INDEX,
                               WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX) ||
           GetLastError() == ERROR_INSUFFICIENT_BUFFER;
}

// The body must be as long as announced: a connection that drops within the body ends the
// read as the body's end would, and bytes past the announced length are not the reply's.
// A transfer coding frames the body itself, and a Content-Length beside it counts for
// nothing.
void CheckLength(HINTERNET request, const std::string& body) {
    if (HasHeader(request, WINHTTP_QUERY_TRANSFER_ENCODING)) return;
    DWORD length = 0;
    DWORD size = sizeof(length);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX))
        return;
    if (body.size() < length)
        throw LookupError{TransportError, "The connection closed after " +
                                              std::to_string(body.size()) + " of " +
                                              std::to_string(length) + " bytes of the body"};
    if (body.size() > length)
        throw LookupError{ProtocolError, "The body is longer than its Content-Length of " +
                                             std::to_string(length) + " bytes"};
}

// Where the request goes.
struct Target {
    std::wstring Host;
    INTERNET_PORT Port;
    std::wstring Path;
    DWORD Secure;           // WINHTTP_FLAG_SECURE or 0
    std::wstring HostField; // the Host header when Host is an address put for the name
};

Target CrackTarget(const std::wstring& address) {
    wchar_t host[256] = {};
    URL_COMPONENTS url = {};
    url.dwStructSize = sizeof(url);
    url.lpszHostName = host;
    url.dwHostNameLength = ARRAYSIZE(host);
    url.dwUrlPathLength = DWORD(-1);
    url.dwExtraInfoLength = DWORD(-1);
    Check(WinHttpCrackUrl(address.c_str(), DWORD(address.size()), 0, &url));
    std::wstring path(url.lpszUrlPath ? url.lpszUrlPath : L"", url.dwUrlPathLength);
    if (url.lpszExtraInfo) path.append(url.lpszExtraInfo, url.dwExtraInfoLength);
    return {
        host, url.nPort, path, url.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0u, {}};
}

// The handles of one request through one hop of the route.
struct Exchange {
    Exchange(const ProxyHop& hop, const Target& target);

    InternetHandle Session;
    InternetHandle Connection;
    InternetHandle Request;
    bool ViaProxy = false; // the hop is a proxy: a 407 comes from one the user named
};

// A session's settings pass to the handles made from it afterwards.
HINTERNET OpenSession(const ProxyHop& hop) {
    // No agent name: the request carries no headers of ours. The bypass list was applied
    // when the route was chosen.
    HINTERNET session = Checked(
        WinHttpOpen(nullptr, hop.Access, TextOrNull(hop.Proxy), WINHTTP_NO_PROXY_BYPASS, 0));
    InternetHandle closer(session);
    Check(WinHttpSetTimeouts(session, ResolveTimeoutMs, ConnectTimeoutMs, SendTimeoutMs,
                             ReceiveTimeoutMs));
    // The wait for the reply headers is not covered by the receive time-out.
    SetOption(session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, ReceiveTimeoutMs);
    SetOption(session, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    return closer.Release();
}

Exchange::Exchange(const ProxyHop& hop, const Target& target)
    : Session(OpenSession(hop)),
      Connection(Checked(WinHttpConnect(Session, target.Host.c_str(), target.Port, 0))),
      Request(Checked(WinHttpOpenRequest(Connection, L"GET", TextOrNull(target.Path), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         target.Secure))) {
    SetOption(Request, WINHTTP_OPTION_DISABLE_FEATURE,
              WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES);
    if (!target.HostField.empty()) {
        std::wstring header = L"Host: " + target.HostField;
        Check(WinHttpAddRequestHeaders(Request, header.c_str(), DWORD(header.size()),
                                       WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE));
    }
    // The user's credentials go nowhere unless a proxy in use asks for them.
    SetOption(Request, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
}

// The first address of the name in the family, as WinHTTP takes an address for a name:
// "203.0.113.7" or "[2001:db8::7]". Given the name, WinHTTP picks the family itself:
// Windows by its policy for choosing among addresses, Wine IPv4 first.
std::wstring ResolveFor(const std::wstring& host, AddressFamily family) {
    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) Fail(ERROR_WINHTTP_NAME_NOT_RESOLVED);
    ADDRINFOW hints = {};
    hints.ai_family = family == AddressFamily::Ipv6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    int failed = GetAddrInfoW(host.c_str(), nullptr, &hints, &found);
    wchar_t text[INET6_ADDRSTRLEN] = {};
    if (!failed) {
        DWORD size = ARRAYSIZE(text);
        failed =
            WSAAddressToStringW(found->ai_addr, DWORD(found->ai_addrlen), nullptr, text, &size);
        FreeAddrInfoW(found);
    }
    WSACleanup();
    if (failed)
        throw LookupError{TransportError,
                          "The server name has no " + std::string(FamilyName(family)) +
                              " address (" + std::to_string(ERROR_WINHTTP_NAME_NOT_RESOLVED) + ")",
                          ERROR_WINHTTP_NAME_NOT_RESOLVED};
    return family == AddressFamily::Ipv6 ? L"[" + std::wstring(text) + L"]" : text;
}

// The target as a hop reaches it: on a direct hop with a family, the name's address of
// that family, the name kept in the Host header.
Target Aimed(Fetch& fetch, const Target& target, const ProxyHop& hop) {
    // A proxy reaches the server its own way.
    if (fetch.Family == AddressFamily::Any || !ProxyOf(hop, fetch.Url).empty()) return target;
    Target aimed = target;
    aimed.Host = ResolveFor(target.Host, fetch.Family);
    aimed.HostField = target.Host;
    if (target.Port != INTERNET_DEFAULT_HTTP_PORT && target.Port != INTERNET_DEFAULT_HTTPS_PORT)
        aimed.HostField += L":" + PortText(target.Port);
    Note(fetch, std::string(FamilyName(fetch.Family)) + ": " + Narrow(target.Host) + " at " +
                    Narrow(aimed.Host));
    return aimed;
}

BOOL Send(HINTERNET request) {
    return WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                              0, 0);
}

// Tries the hops of the route in order until one takes the request.
std::unique_ptr<Exchange> SendThroughRoute(Fetch& fetch, const Target& target) {
    ProxyRoute route = FindProxyRoute(fetch.Url);
    for (const std::string& note : route.Notes)
        Note(fetch, note);
    for (size_t hop = 0;; ++hop) {
        // ... nor, after that search, the request.
        if (fetch.Abandoned) throw LookupStopped{};
        std::string proxy = ProxyOf(route.Hops[hop], fetch.Url);
        NoteHop(fetch, proxy, route.SearchFailure);
        auto exchange =
            std::make_unique<Exchange>(route.Hops[hop], Aimed(fetch, target, route.Hops[hop]));
        if (Send(exchange->Request)) {
            fetch.Reached = true;
            exchange->ViaProxy = !proxy.empty();
            return exchange;
        }
        DWORD code = GetLastError();
        fetch.Reached = !Unreached(code);
        if (fetch.Reached || hop + 1 == route.Hops.size()) Fail(code);
        Note(fetch, "Proxy: " + DescribeHop(route.Hops[hop]) + " failed (" + std::to_string(code) +
                        "), trying the next");
    }
}

// A proxy that asks who the user is gets the logged-on user's credentials, by a scheme
// that does not hand over the password.
bool SignInToProxy(Fetch& fetch, HINTERNET request) {
    DWORD schemes = 0, first = 0, target = 0;
    if (!WinHttpQueryAuthSchemes(request, &schemes, &first, &target) ||
        target != WINHTTP_AUTH_TARGET_PROXY)
        return false;
    bool negotiate = schemes & WINHTTP_AUTH_SCHEME_NEGOTIATE;
    if (!negotiate && !(schemes & WINHTTP_AUTH_SCHEME_NTLM)) {
        Note(fetch, "Proxy: sign-in asked for without Negotiate or NTLM, not given");
        return false;
    }
    DWORD scheme = negotiate ? WINHTTP_AUTH_SCHEME_NEGOTIATE : WINHTTP_AUTH_SCHEME_NTLM;
    // The user's credentials may go to a proxy wherever it is.
    SetOption(request, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_LOW);
    Check(WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr, nullptr,
                                nullptr));
    Note(fetch, std::string("Proxy: signing in by ") + (negotiate ? "Negotiate" : "NTLM") +
                    " as the logged-on user");
    return true;
}

HttpReply Perform(Fetch& fetch) {
    Target target = CrackTarget(fetch.Url);
    // Nothing goes on the network once the stop has come: not the search for the proxy, ...
    if (fetch.Abandoned) throw LookupStopped{};
    std::unique_ptr<Exchange> exchange = SendThroughRoute(fetch, target);
    HINTERNET request = exchange->Request;
    Check(WinHttpReceiveResponse(request, nullptr));
    // Once, and only to a proxy in use: on a direct route anyone on the path could ask. A
    // proxy that still refuses has refused.
    if (QueryStatusCode(request) == HTTP_STATUS_PROXY_AUTH_REQ && exchange->ViaProxy &&
        SignInToProxy(fetch, request)) {
        Check(Send(request));
        Check(WinHttpReceiveResponse(request, nullptr));
    }
    HttpReply reply;
    reply.StatusCode = QueryStatusCode(request);
    reply.StatusLine = QueryStatusLine(request);
    if (reply.StatusCode < 200 || reply.StatusCode > 299)
        throw LookupError{ProtocolError, reply.StatusLine, reply.StatusCode,
                          QueryRetryAfter(request)};
    // A 204 has no content, whatever its headers say.
    if (reply.StatusCode != HTTP_STATUS_NO_CONTENT) {
        reply.Body = ReadBody(request, fetch);
        CheckLength(request, reply.Body);
    }
    return reply;
}

void CALLBACK RunFetch(PTP_CALLBACK_INSTANCE instance, PVOID parameter) {
    Fetch* fetch = static_cast<Fetch*>(parameter);
    // The pool lets go of this module only once this callback has left its code.
    FreeLibraryWhenCallbackReturns(instance, fetch->Module);
    CallbackMayRunLong(instance);
    try {
        fetch->Reply = Perform(*fetch);
    } catch (const LookupError& error) {
        // Past the proxy, a failed fetch may mean a route that the automatic proxy avoids.
        if (fetch->Reached && error.ClassName == TransportError) ForgetAutomaticProxySearch();
        fetch->Failed = true;
        fetch->Error = Traced(*fetch, error);
    } catch (const LookupStopped&) {
        fetch->Failed = true;
    } catch (const std::exception& error) {
        fetch->Failed = true;
        fetch->Error = {"Exception", error.what()};
    }
    SetEvent(fetch->Done);
    Release(fetch);
}

Fetch* StartFetch(const std::string& url, AddressFamily family) {
    Fetch* fetch = new Fetch{};
    fetch->Url = Widen(url);
    fetch->Family = family;
    fetch->Done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    fetch->Module = HoldModule();
    PinLibrary(HttpLibrary);
    fetch->Started = GetTickCount();
    fetch->Refs = 2;
    if (!TrySubmitThreadpoolCallback(RunFetch, fetch, nullptr)) {
        DWORD code = GetLastError();
        FreeLibrary(fetch->Module);
        CloseHandle(fetch->Done);
        delete fetch;
        throw LookupError{"EThreadError",
                          "The fetch could not start (" + std::to_string(code) + ")"};
    }
    return fetch;
}

// Leaves the fetch to finish alone; it will use nothing of ours.
void Abandon(Fetch* fetch) {
    InterlockedExchange(&fetch->Abandoned, 1);
    Release(fetch);
}

bool Stopped(HANDLE stopEvent) {
    return stopEvent && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0;
}

// Waits for the fetch and lets go of it.
HttpReply FinishFetch(Fetch* fetch, HANDLE stopEvent) {
    // The stop event comes first, so that it wins when both are set.
    HANDLE both[] = {stopEvent, fetch->Done};
    HANDLE* waits = stopEvent ? both : both + 1;
    DWORD count = stopEvent ? 2 : 1;
    DWORD outcome = WaitForMultipleObjects(count, waits, FALSE, FetchDeadlineMs);
    if (outcome == WAIT_OBJECT_0 + count - 1 || outcome == WAIT_TIMEOUT) WriteNotes(*fetch);
    if (outcome == WAIT_TIMEOUT) {
        LookupError late =
            Traced(*fetch, {TimeoutError, "The reply took too long", ERROR_WINHTTP_TIMEOUT});
        Abandon(fetch);
        throw late;
    }
    if (outcome != WAIT_OBJECT_0 + count - 1) {
        Abandon(fetch);
        throw LookupStopped{};
    }
    bool failed = fetch->Failed;
    LookupError error = std::move(fetch->Error);
    HttpReply reply = std::move(fetch->Reply);
    Release(fetch);
    if (failed) throw error;
    return reply;
}

} // namespace

HttpReply HttpGet(const std::string& url, HANDLE stopEvent, AddressFamily family) {
    // Stopped before the fetch: nothing goes out.
    if (Stopped(stopEvent)) throw LookupStopped{};
    return FinishFetch(StartFetch(url, family), stopEvent);
}

PendingGet::PendingGet(const std::string& url, AddressFamily family, HANDLE stopEvent)
    : fetch_(nullptr), stopped_(Stopped(stopEvent)) {
    if (stopped_) return;
    try {
        fetch_ = StartFetch(url, family);
    } catch (const LookupError& error) {
        startError_ = error;
    }
}

PendingGet::~PendingGet() {
    if (fetch_) Abandon(fetch_);
}

HttpReply PendingGet::Finish(HANDLE stopEvent) {
    Fetch* fetch = fetch_;
    fetch_ = nullptr;
    if (stopped_) throw LookupStopped{};
    if (!fetch) throw startError_;
    return FinishFetch(fetch, stopEvent);
}
