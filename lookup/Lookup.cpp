// One lookup: the chosen service's URL, one GET, and the service's extraction rules.
#include "Lookup.h"

#include "HttpGet.h"
#include "Log.h"
#include "Module.h"
#include "Services.h"
#include "Settings.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string_view>

namespace {

constexpr char WhiteSpace[] = " \t\r\n";
constexpr size_t ExcerptLength = 40;
constexpr char HexDigits[] = "0123456789ABCDEF";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool InAddress(char c) {
    return IsDigit(c) || c == '.';
}

// Any character of an IPv4 or IPv6 address, so that a run never stops inside one.
bool InAnyAddress(char c) {
    return IsHexDigit(c) || c == '.' || c == ':';
}

// Four decimal numbers of 0..255 joined by full stops.
bool IsIpv4(std::string_view text) {
    size_t at = 0;
    for (int group = 1;; ++group) {
        size_t digits = 0;
        unsigned value = 0;
        for (; at < text.size() && IsDigit(text[at]) && digits < 4; ++at, ++digits)
            value = value * 10 + unsigned(text[at] - '0');
        if (digits == 0 || digits > 3 || value > 255) return false;
        if (group == 4) return at == text.size();
        if (at == text.size() || text[at] != '.') return false;
        ++at;
    }
}

// Eight groups of up to four hex digits joined by colons, one "::" standing for one or
// more groups of zeros, and the last two groups possibly written as an IPv4 address.
bool IsIpv6(std::string_view text) {
    size_t groups = 0;
    bool compressed = text.substr(0, 2) == "::";
    size_t at = compressed ? 2 : 0;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && IsHexDigit(text[end]))
            ++end;
        if (end < text.size() && text[end] == '.') {
            if (!IsIpv4(text.substr(at))) return false;
            groups += 2;
            break;
        }
        if (end == at || end - at > 4) return false;
        ++groups;
        at = end;
        if (at == text.size()) break;
        if (text[at] != ':' || ++at == text.size()) return false;
        if (text[at] == ':') {
            if (compressed) return false;
            compressed = true;
            ++at;
        }
    }
    return compressed ? groups < 8 : groups == 8;
}

bool IsAddress(std::string_view text, bool ipv6) {
    return IsIpv4(text) || (ipv6 && IsIpv6(text));
}

// The run of digits and full stops from start on; empty when start is past the end.
std::string ScanAddress(const std::string& body, size_t start) {
    size_t end = start;
    while (end < body.size() && InAddress(body[end]))
        ++end;
    return start < end ? body.substr(start, end - start) : std::string();
}

// The end of the run of address characters from start on.
size_t RunEnd(const std::string& body, size_t start) {
    while (start < body.size() && InAnyAddress(body[start]))
        ++start;
    return start;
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

// The rule of the page the service was chosen for: whatever the run holds.
Extraction AfterMarker(const LookupService& service, const std::string& body, size_t at) {
    std::string run = ScanAddress(body, at + strlen(service.Marker) + service.Skip);
    if (!run.empty()) return {run, {}};
    std::string where =
        service.Skip ? std::to_string(service.Skip) + " characters after " : std::string("after ");
    return {{}, "no digits or full stops " + where + Quoted(service.Marker)};
}

// The rule of the page the service answers with today: a whole address or nothing.
Extraction FromPage(const LookupService& service, const std::string& body) {
    const char* kind = service.Ipv6 ? "IP" : "IPv4";
    size_t start = body.find_first_not_of(WhiteSpace);
    if (*service.Lead) {
        start = body.find(service.Lead);
        if (start == std::string::npos) return {{}, "no " + Quoted(service.Lead) + " in the body"};
        start += strlen(service.Lead);
    }
    start = std::min(start, body.size());
    size_t end = RunEnd(body, start);
    bool whole = IsAddress(std::string_view(body).substr(start, end - start), service.Ipv6);
    if (service.Alone) {
        if (whole && body.find_first_not_of(WhiteSpace, end) == std::string::npos)
            return {body, {}};
        return {{}, std::string("the body is not an ") + kind + " address alone"};
    }
    if (whole) return {body.substr(start, end - start), {}};
    if (*service.Lead)
        return {{}, std::string("no whole ") + kind + " address after " + Quoted(service.Lead)};
    return {{}, std::string("the body does not begin with a whole ") + kind + " address"};
}

Extraction Extract(const std::string& body) {
    if (Config.LookupMethod < 0 || Config.LookupMethod >= LookupServiceCount)
        return {{}, "no service for this lookup method"};
    if (body.empty()) return {{}, "the body is empty"};
    const LookupService& service = LookupServices[Config.LookupMethod];
    size_t marker = service.Marker ? body.find(service.Marker) : std::string::npos;
    Extraction extraction =
        marker != std::string::npos ? AfterMarker(service, body, marker) : FromPage(service, body);
    if (!extraction.Refusal.empty())
        extraction.Refusal +=
            ", " + std::to_string(body.size()) + " bytes beginning \"" + Excerpt(body) + "\"";
    return extraction;
}

void LogError(const std::string& className, const std::string& message) {
    WriteLog("Error: " + className + " raised error with the message " + message);
}

} // namespace

void BuildURL(std::string& url) {
    WriteLog("BuildURL begin");
    WriteLog("Lookup Method" + std::to_string(Config.LookupMethod));
    if (Config.LookupMethod >= 0 && Config.LookupMethod < LookupServiceCount)
        url = LookupServices[Config.LookupMethod].Url;
    WriteLog("BuildURL end");
}

void ExtractIP(const std::string& body, std::string& address, std::string* refusal) {
    Extraction extraction = Extract(body);
    address = std::move(extraction.Address);
    if (refusal) *refusal = std::move(extraction.Refusal);
}

void IpAddress(LookupResult& result) {
    WriteLog("IpAddress begin");
    std::string address;
    try {
        std::string url;
        BuildURL(url);
        HttpReply reply = HttpGet(url, ErrandStop());
        WriteLog("ResponseCode: " + std::to_string(reply.StatusCode));
        WriteLog("ResponseText: " + reply.StatusLine);
        std::string refusal;
        ExtractIP(reply.Body, address, &refusal);
        WriteLog("IPText: " + address);
        if (address.empty()) WriteLog("Reply refused: " + refusal);
    } catch (const LookupStopped&) {
        throw;
    } catch (const LookupError& error) {
        address.clear();
        LogError(error.ClassName, error.Message);
    } catch (const std::exception& error) {
        address.clear();
        LogError("Exception", error.what());
    }
    WriteLog("IpAddress end");
    result.Text = address.empty() ? Config.DefaultText : address;
}
