// One lookup: the chosen service's URL, one GET, and the service's extraction rules; with
// "Try Other Services" on, the other services after a failure of the chosen one; with
// "Show IPv4 and IPv6" on, the IPv6 service at the same time.
#include "Lookup.h"

#include "AddressCheck.h"
#include "HttpGet.h"
#include "Log.h"
#include "Module.h"
#include "Services.h"

#include <winhttp.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

namespace {

constexpr char WhiteSpace[] = " \t\r\n";
constexpr size_t ExcerptLength = 40;
constexpr char HexDigits[] = "0123456789ABCDEF";
// No other service is asked once a lookup has run this long, so that a lookup ends within
// about two fetches' time.
constexpr DWORD OtherServicesDeadlineMs = 60000;
constexpr DWORD FirstStatus = 100;
constexpr DWORD LastStatus = 599;
constexpr char NoRoute[] = "offline: no route to the Internet";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool InAddress(char c) {
    return IsDigit(c) || c == '.';
}

// Any character that could continue a word, an address or its zone ("%eth0"): a text
// found on a page is checked as a whole, never the part of it that looks like an address.
bool InToken(char c) {
    return IsDigit(c) || IsLetter(c) || strchr(".:%_-", c);
}

// The run of digits and full stops from start on; empty when start is past the end.
std::string ScanAddress(const std::string& body, size_t start) {
    size_t end = start;
    while (end < body.size() && InAddress(body[end]))
        ++end;
    return start < end ? body.substr(start, end - start) : std::string();
}

size_t TokenEnd(const std::string& body, size_t start) {
    while (start < body.size() && InToken(body[start]))
        ++start;
    return start;
}

std::string Trimmed(const std::string& text) {
    size_t start = text.find_first_not_of(WhiteSpace);
    if (start == std::string::npos) return {};
    return text.substr(start, text.find_last_not_of(WhiteSpace) + 1 - start);
}

std::string Quoted(const char* text) {
    return std::string("\"") + text + "\"";
}

// The body's start as one line of the log: other bytes than printable ASCII escaped.
std::string Excerpt(const std::string& body) {
    std::string excerpt;
    for (char c : body.substr(0, ExcerptLength)) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\r')
            excerpt += "\\r";
        else if (c == '\n')
            excerpt += "\\n";
        else if (byte < 0x20 || byte > 0x7E)
            excerpt += {'\\', 'x', HexDigits[byte >> 4], HexDigits[byte & 0xF]};
        else
            excerpt += c;
    }
    return excerpt;
}

struct Extraction {
    std::string Address;
    std::string Refusal; // why Address is empty
};

// The token from start on, when it is an address this machine could have.
Extraction CheckedToken(const std::string& body, size_t start, bool ipv6) {
    std::string token = body.substr(start, TokenEnd(body, start) - start);
    std::string refusal = RefuseAddress(token, ipv6);
    if (!refusal.empty()) return {{}, refusal};
    return {token, {}};
}

// The rule of the page the service was chosen for: the run after the marker, which must
// be an address as a whole.
Extraction AfterMarker(const LookupService& service, const std::string& body, size_t at) {
    size_t start = at + strlen(service.Marker) + service.Skip;
    if (!ScanAddress(body, start).empty()) return CheckedToken(body, start, false);
    std::string where =
        service.Skip ? std::to_string(service.Skip) + " characters after " : std::string("after ");
    return {{}, "no digits or full stops " + where + Quoted(service.Marker)};
}

// The rule of the page the service answers with today.
Extraction FromPage(const LookupService& service, const std::string& body) {
    size_t start = body.find_first_not_of(WhiteSpace);
    if (*service.Lead) {
        start = body.find(service.Lead);
        if (start == std::string::npos) return {{}, "no " + Quoted(service.Lead) + " in the body"};
        start += strlen(service.Lead);
    }
    start = std::min(start, body.size());
    if (TokenEnd(body, start) == start)
        return {{},
                *service.Lead ? "nothing after " + Quoted(service.Lead)
                              : std::string("the body does not begin with an address")};
    Extraction extraction = CheckedToken(body, start, service.Ipv6);
    if (!service.Alone || extraction.Address.empty()) return extraction;
    if (body.find_first_not_of(WhiteSpace, start + extraction.Address.size()) != std::string::npos)
        return {{}, "the body holds more than an address"};
    return {body, {}};
}

Extraction Extract(const LookupService* service, const std::string& body) {
    if (!service) return {{}, "no service for this lookup method"};
    if (body.empty()) return {{}, "the body is empty"};
    size_t marker = service->Marker ? body.find(service->Marker) : std::string::npos;
    Extraction extraction = marker != std::string::npos ? AfterMarker(*service, body, marker)
                                                        : FromPage(*service, body);
    if (!extraction.Refusal.empty())
        extraction.Refusal +=
            ", " + std::to_string(body.size()) + " bytes beginning \"" + Excerpt(body) + "\"";
    // An IPv4 address in IPv6 clothes is shown as the IPv4 address it is.
    std::string ipv4 = Ipv4OfMapped(Trimmed(extraction.Address));
    if (!ipv4.empty()) extraction.Address = ipv4;
    return extraction;
}

const LookupService* ChosenService(int method) {
    bool known = method >= 0 && method < LookupServiceCount;
    return known ? &LookupServices[method] : nullptr;
}

void LogError(const std::string& className, const std::string& message) {
    WriteLog("Error: " + className + " raised error with the message " + message);
}

// Who is to blame for a failure, which decides whether another service is asked.
enum class Blame {
    Service,     // the service alone: another may answer
    Unreachable, // the service's name or host: dead, or the network is down
    Network,     // every service would fail the same way
};

// One service asked: the address as shown, or the failure in plain words.
struct Attempt {
    std::string Address;
    std::string Failure;
    Blame Blamed = Blame::Service;
    std::optional<ServiceRest> Rest = std::nullopt;
};

constexpr DWORD TooManyRequests = 429;

// A refusal that asks the caller to come back later, or not so soon.
std::optional<ServiceRest> AskedRest(const LookupService* service, const LookupError& error) {
    bool refused = error.Code == TooManyRequests || error.Code == HTTP_STATUS_FORBIDDEN;
    if (!service || (!refused && !error.RetryAfterSeconds)) return std::nullopt;
    return ServiceRest{int(service - LookupServices), error.RetryAfterSeconds, error.Code};
}

bool IsOffline(DWORD code) {
    return code == WSAENETDOWN || code == WSAENETUNREACH || code == WSAEHOSTUNREACH ||
           code == ERROR_NETWORK_UNREACHABLE;
}

bool IsTimeout(DWORD code) {
    return code == ERROR_WINHTTP_TIMEOUT || code == WSAETIMEDOUT;
}

bool IsStatus(DWORD code) {
    return code >= FirstStatus && code <= LastStatus;
}

// A proxy's own words for a service it could not get an answer from.
bool IsGatewayStatus(DWORD code) {
    return code == HTTP_STATUS_BAD_GATEWAY || code == HTTP_STATUS_SERVICE_UNAVAIL ||
           code == HTTP_STATUS_GATEWAY_TIMEOUT;
}

// A direct request: what failed lay at the service, or on the way to it.
Attempt FailedDirect(const std::string& host, const LookupError& error) {
    if (error.Code == ERROR_WINHTTP_NAME_NOT_RESOLVED)
        return {{}, "the name " + host + " could not be resolved", Blame::Unreachable};
    if (error.Code == ERROR_WINHTTP_CANNOT_CONNECT)
        return {{}, host + " could not be reached", Blame::Unreachable};
    if (IsTimeout(error.Code)) return {{}, host + " did not answer in time", Blame::Service};
    if (IsStatus(error.Code))
        return {{}, host + " answered " + std::to_string(error.Code), Blame::Service};
    return {{}, "the connection to " + host + " failed: " + error.Message, Blame::Service};
}

// Through a proxy: what failed before the proxy was reached is the proxy's, and would fail
// for every service; after it, only a status the proxy did not make is the service's.
Attempt FailedThroughProxy(const std::string& host, const LookupError& error) {
    std::string proxy = "the proxy " + error.Proxy;
    if (error.Code == ERROR_WINHTTP_NAME_NOT_RESOLVED)
        return {{}, "the name of " + proxy + " could not be resolved", Blame::Network};
    if (error.Code == ERROR_WINHTTP_CANNOT_CONNECT)
        return {{}, proxy + " could not be reached", Blame::Network};
    if (IsTimeout(error.Code))
        return error.Reached
                   ? Attempt{{}, "no answer came in time through " + proxy, Blame::Service}
                   : Attempt{{}, proxy + " did not answer in time", Blame::Network};
    if (IsGatewayStatus(error.Code))
        return {
            {}, proxy + " answered " + std::to_string(error.Code) + " for " + host, Blame::Service};
    if (IsStatus(error.Code))
        return {{}, host + " answered " + std::to_string(error.Code), Blame::Service};
    return {{},
            "the connection to " + proxy + " failed: " + error.Message,
            error.Reached ? Blame::Service : Blame::Network};
}

// The failure in plain words, put on the one who failed: the proxy's search, the proxy, the
// network or the service.
Attempt Failed(const std::string& host, const LookupError& error) {
    // On the direct route anyone on the path may answer 407: a status like any other.
    if (error.Code == HTTP_STATUS_PROXY_AUTH_REQ && error.Proxy.empty())
        return {{}, host + " answered 407, but no proxy is in use", Blame::Service};
    if (error.Code == HTTP_STATUS_PROXY_AUTH_REQ)
        return {{}, "the proxy wants a sign-in", Blame::Network};
    if (IsOffline(error.Code)) return {{}, NoRoute, Blame::Network};
    Attempt attempt =
        error.Proxy.empty() ? FailedDirect(host, error) : FailedThroughProxy(host, error);
    // The way that the failed search left could not be taken either.
    if (!error.Reached && !error.SearchFailure.empty()) {
        std::string way = error.Proxy.empty() ? " and, without a proxy, " : " and ";
        attempt.Failure =
            "the proxy search failed (" + error.SearchFailure + ")" + way + attempt.Failure;
        attempt.Blamed = Blame::Network;
    }
    return attempt;
}

// With both families shown, an answer counts only in the family that was asked for.
bool OfOtherFamily(Extraction& extraction, AddressFamily family) {
    if (family == AddressFamily::Any || extraction.Address.empty() ||
        FamilyOf(Trimmed(extraction.Address)) == family)
        return false;
    extraction.Refusal = Quoted(Trimmed(extraction.Address).c_str()) + " is not an " +
                         FamilyName(family) + " address";
    extraction.Address.clear();
    return true;
}

// One GET of url and the service's rules, with the lines of the log for each; the GET may
// have been started before.
Attempt Ask(const LookupService* service, const std::string& url,
            AddressFamily family = AddressFamily::Any, PendingGet* started = nullptr) {
    std::string host = service ? service->Host : "the service";
    try {
        HttpReply reply =
            started ? started->Finish(ErrandStop()) : HttpGet(url, ErrandStop(), family);
        WriteLog("ResponseCode: " + std::to_string(reply.StatusCode));
        WriteLog("ResponseText: " + reply.StatusLine);
        Extraction extraction = Extract(service, reply.Body);
        bool otherFamily = OfOtherFamily(extraction, family);
        WriteLog("IPText: " + extraction.Address);
        if (!extraction.Address.empty()) return {extraction.Address, {}, Blame::Service};
        WriteLog("Reply refused: " + extraction.Refusal);
        if (otherFamily)
            return {{},
                    host + " gave no " + std::string(FamilyName(family)) + " address",
                    Blame::Service};
        return {
            {}, "the page of " + host + " held no address: perhaps a sign-in page", Blame::Service};
    } catch (const LookupStopped&) {
        throw;
    } catch (const LookupError& error) {
        LogError(error.ClassName, error.Message);
        Attempt attempt = Failed(host, error);
        attempt.Rest = AskedRest(service, error);
        return attempt;
    } catch (const std::exception& error) {
        LogError("Exception", error.what());
        return {{}, "the lookup failed: " + std::string(error.what()), Blame::Service};
    }
}

// The failures of the services asked so far, in the order they were asked.
void AddFailure(std::string& failures, const std::string& failure) {
    failures += (failures.empty() ? "" : "; ") + failure;
}

// The services in the order they are asked: the chosen one alone, or with "Try Other
// Services" all in turn from the chosen one on, leaving out those that rest while another
// one may answer.
std::vector<const LookupService*> AskingOrder(const LookupRequest& request) {
    const LookupService* chosen = ChosenService(request.Method);
    if (!chosen || !request.TryOtherServices) return {chosen};
    std::vector<const LookupService*> order;
    for (int step = 0; step < LookupServiceCount; ++step) {
        int service = (request.Method + step) % LookupServiceCount;
        if (!(request.Resting & (1u << service))) order.push_back(&LookupServices[service]);
    }
    if (order.empty()) order.push_back(chosen);
    return order;
}

// Whether the next service in turn is worth asking after attempt failed.
bool AskAnother(const Attempt& attempt, DWORD started) {
    if (attempt.Blamed == Blame::Network) {
        WriteLog("Network down: no other service asked");
        return false;
    }
    if (GetTickCount() - started > OtherServicesDeadlineMs) {
        WriteLog("Out of time: no other service asked");
        return false;
    }
    return true;
}

// The services of order in turn until one gives an address or the failure is the
// network's. Two services unreachable in a row, by name or by connection, mean that the
// network is down. asked ends as the last service asked.
Attempt AskInTurn(const std::vector<const LookupService*>& order, const LookupService* chosen,
                  const std::string& chosenUrl, const LookupService*& asked, std::string& failures,
                  std::vector<ServiceRest>& rests, AddressFamily family) {
    DWORD started = GetTickCount();
    Attempt attempt;
    for (const LookupService* next : order) {
        if (next != order.front() && !AskAnother(attempt, started)) break;
        Blame before = attempt.Blamed;
        asked = next;
        if (asked != chosen) WriteLog("Asking " + std::string(asked->Host));
        attempt = Ask(asked, asked == chosen ? chosenUrl : asked->Url, family);
        if (attempt.Rest) rests.push_back(*attempt.Rest);
        if (!attempt.Address.empty()) break;
        AddFailure(failures, attempt.Failure);
        if (next != order.front() && before == Blame::Unreachable &&
            attempt.Blamed == Blame::Unreachable) {
            attempt.Blamed = Blame::Network;
            failures.insert(0, "offline: ");
        }
    }
    return attempt;
}

// The IPv6 part, its GET started with the lookup. A way that does not exist (no IPv6
// address for the name, no connection, no route) means a network without IPv6.
FamilyResult AskIpv6(PendingGet& started) {
    WriteLog("Asking " + std::string(Ipv6Service.Host) + " over IPv6");
    Attempt attempt = Ask(&Ipv6Service, Ipv6Service.Url, AddressFamily::Ipv6, &started);
    FamilyResult part{Trimmed(attempt.Address), Ipv6Service.Host, attempt.Failure};
    bool noWay = attempt.Blamed == Blame::Unreachable || attempt.Failure == NoRoute;
    if (part.Address.empty() && noWay) part.Failure = NoIpv6Network;
    if (part.Address.empty()) WriteLog("IPv6: " + part.Failure);
    return part;
}

// " · " between the two addresses.
std::string FamilySeparator() {
    return " " + AnsiText(L"\u00B7", "|") + " ";
}

// Both families on the window: the two addresses, or the one found; the default text and
// the failure of the IPv4 part when neither came.
void JoinFamilies(const LookupRequest& request, LookupResult& result) {
    const std::string& v4 = result.Ipv4.Address;
    const std::string& v6 = result.Ipv6.Address;
    result.Address = v4.empty() || v6.empty() ? v4 + v6 : v4 + FamilySeparator() + v6;
    result.Text = result.Address.empty() ? request.DefaultText : result.Address;
    result.Failure.clear();
    if (!result.Address.empty()) return;
    result.Failure = result.Ipv4.Failure;
    if (result.Ipv6.Failure != NoIpv6Network) AddFailure(result.Failure, result.Ipv6.Failure);
}

} // namespace

std::vector<std::string> ShownAddresses(const LookupResult& result) {
    std::vector<std::string> shown;
    for (const std::string* address : {&result.Ipv4.Address, &result.Ipv6.Address})
        if (result.BothFamilies && !address->empty()) shown.push_back(*address);
    if (!result.BothFamilies && !result.Address.empty()) shown.push_back(result.Address);
    return shown;
}

void BuildURL(int method, std::string& url) {
    WriteLog("BuildURL begin");
    WriteLog("Lookup Method" + std::to_string(method));
    if (const LookupService* service = ChosenService(method)) url = service->Url;
    WriteLog("BuildURL end");
}

void ExtractIP(int method, const std::string& body, std::string& address, std::string* refusal) {
    Extraction extraction = Extract(ChosenService(method), body);
    address = std::move(extraction.Address);
    if (refusal) *refusal = std::move(extraction.Refusal);
}

void IpAddress(const LookupRequest& request, LookupResult& result) {
    WriteLog("IpAddress begin");
    // Both asked at once: the IPv6 GET runs while the IPv4 one does.
    std::optional<PendingGet> ipv6;
    if (request.BothFamilies) ipv6.emplace(Ipv6Service.Url, AddressFamily::Ipv6, ErrandStop());
    AddressFamily family = request.BothFamilies ? AddressFamily::Ipv4 : AddressFamily::Any;
    std::string url;
    BuildURL(request.Method, url);
    const LookupService* chosen = ChosenService(request.Method);
    std::vector<const LookupService*> order = AskingOrder(request);
    if (order.front() != chosen) WriteLog("Skipping " + std::string(chosen->Host) + ": it rests");
    const LookupService* asked = chosen;
    std::string failures;
    result.Rests.clear();
    Attempt attempt = AskInTurn(order, chosen, url, asked, failures, result.Rests, family);
    if (attempt.Address.empty())
        WriteLog("Lookup failed: " + failures);
    else if (asked != chosen)
        WriteLog("Address from " + std::string(asked->Host));
    if (ipv6) result.Ipv6 = AskIpv6(*ipv6);
    WriteLog("IpAddress end");
    result.Text = attempt.Address.empty() ? request.DefaultText : attempt.Address;
    result.Address = Trimmed(attempt.Address);
    result.Host = asked ? asked->Host : "";
    result.Failure = attempt.Address.empty() ? failures : std::string();
    result.BothFamilies = request.BothFamilies;
    result.Ipv4 = {result.Address, result.Host, result.Failure};
    if (request.BothFamilies) JoinFamilies(request, result);
    GetLocalTime(&result.When);
}
