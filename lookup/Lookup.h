// One lookup of the public address: pick the service's URL, fetch its page, take the
// address out of the body.
#pragma once

#include <windows.h>
#include <string>
#include <vector>

// What a lookup is asked for, copied from the settings by whoever starts it: a lookup
// reads nothing of the module's while it runs.
struct LookupRequest {
    int Method;              // "Lookup Method": the service asked first
    bool TryOtherServices;   // ask the others when the chosen one fails for its own reasons
    std::string DefaultText; // shown when nothing came of the lookup
    // Services to leave alone (bit i for service i): with TryOtherServices they are not
    // asked while another one may be.
    unsigned Resting = 0;
};

// The page of the service chosen by method; leaves url alone when method is out of range.
void BuildURL(int method, std::string& url);
// An empty address comes with the reason in refusal, when one is asked for.
void ExtractIP(int method, const std::string& body, std::string& address,
               std::string* refusal = nullptr);
// A service that asked to be left alone: it refused with 429 or 403, or sent Retry-After.
struct ServiceRest {
    int Service;
    DWORD Seconds; // what its Retry-After asked for; 0 when it named no time
    DWORD Status;  // the refusal's status
};

// What one lookup came to, handed from the get thread to the window thread.
struct LookupResult {
    std::string Text;    // what the window shows: the address, or the default text
    std::string Address; // the address alone; empty when the lookup found none
    std::string Host;    // the service that gave the address, or the last one asked
    std::string Failure; // why no address came, in plain words; empty after a success
    SYSTEMTIME When;     // when the lookup ended, in local time
    std::vector<ServiceRest> Rests;
};

// Always returns normally: the address, or the default text when nothing came of it.
// With "Try Other Services" on, the other services are asked in turn when the chosen one
// fails for its own reasons. Throws LookupStopped only when the get thread is told to stop.
void IpAddress(const LookupRequest& request, LookupResult& result);
