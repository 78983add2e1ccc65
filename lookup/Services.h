// The what-is-my-IP services the user chooses from. The host names are also the labels
// of the "Lookup Method" choice in the settings dialog.
#pragma once

struct LookupService {
    const char* Host;
    const char* Url;
};

constexpr int LookupServiceCount = 3;

inline constexpr LookupService LookupServices[LookupServiceCount] = {
    {"api.ipify.org", "http://api.ipify.org"},           // the bare address as the body
    {"checkip.dyndns.org", "http://checkip.dyndns.org"}, // address after a text marker
    {"ip.changeip.com", "http://ip.changeip.com"},       // address after a <b> tag
};
