// One lookup: the chosen service's URL, one GET, and the service's extraction rule.
#include "Lookup.h"

#include "GetThread.h"
#include "HttpGet.h"
#include "Log.h"
#include "Services.h"
#include "Settings.h"

#include <cstring>
#include <exception>

namespace {

constexpr char MarkerText[] = "Your IP  Is ";
constexpr char MarkerTag[] = "<b>";
constexpr size_t SkippedAfterTag = 10;

bool InAddress(char c) {
    return (c >= '0' && c <= '9') || c == '.';
}

// The run of digits and full stops from start on; empty when start is past the end.
std::string ScanAddress(const std::string& body, size_t start) {
    size_t end = start;
    while (end < body.size() && InAddress(body[end]))
        ++end;
    return start < end ? body.substr(start, end - start) : std::string();
}

// The address that follows the first marker, skip characters further on.
std::string AddressAfter(const std::string& body, const char* marker, size_t skip) {
    size_t at = body.find(marker);
    if (at == std::string::npos) return {};
    return ScanAddress(body, at + strlen(marker) + skip);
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

void ExtractIP(const std::string& body, std::string& address) {
    switch (Config.LookupMethod) {
    case 0:
        address = body;
        break;
    case 1:
        address = AddressAfter(body, MarkerText, 0);
        break;
    case 2:
        address = AddressAfter(body, MarkerTag, SkippedAfterTag);
        break;
    default:
        address.clear();
        break;
    }
}

void IpAddress(std::string& result) {
    WriteLog("IpAddress begin");
    std::string address;
    try {
        std::string url;
        BuildURL(url);
        HttpReply reply = HttpGet(url, GetThreadStop);
        WriteLog("ResponseCode: " + std::to_string(reply.StatusCode));
        WriteLog("ResponseText: " + reply.StatusLine);
        ExtractIP(reply.Body, address);
        WriteLog("IPText: " + address);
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
    result = address.empty() ? Config.DefaultText : address;
}
