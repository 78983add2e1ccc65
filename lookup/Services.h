// The what-is-my-IP services the user chooses from, each with the rules that find the
// address on its page. The host names are also the labels of the "Lookup Method" choice in
// the settings dialog.
#pragma once

#include <cstddef>

struct LookupService {
    const char* Host;
    const char* Url;
    // The page the service was chosen for: the run of digits and full stops that begins
    // Skip characters after the first Marker. Null for a service whose whole body is the
    // address.
    const char* Marker;
    size_t Skip;
    // The page the service answers with today, tried when Marker is absent: a whole
    // address right after the first Lead, or at the start of the body when Lead is empty.
    const char* Lead;
    bool Alone; // nothing but white space may surround the address; the body is taken whole
    bool Ipv6;  // an IPv6 address is taken as well as an IPv4 one
};

constexpr int LookupServiceCount = 3;

inline constexpr LookupService LookupServices[LookupServiceCount] = {
    // "a.b.c.d", nothing else; IPv4 only today, but an IPv6 address alone would do.
    {"api.ipify.org", "http://api.ipify.org", nullptr, 0, "", true, true},
    // "<html>...<body>Current IP Address: a.b.c.d</body></html>\r\n"
    {"checkip.dyndns.org", "http://checkip.dyndns.org", "Your IP  Is ", 0,
     "Current IP Address: ", false, false},
    // "a.b.c.d\n<!--IPADDR=a.b.c.d-->\n", or an IPv6 address in its place.
    {"ip.changeip.com", "http://ip.changeip.com", "<b>", 10, "", false, true},
};

// The IPv6 address beside the IPv4 one, with "Show IPv4 and IPv6": the IPv6-only endpoint of
// service 0, documented by the service beside api.ipify.org (IPv4 only) and api64 (either
// family). Its name carries IPv6 addresses alone, so that no route reaches it over IPv4; it
// answers "2001:db8::7", nothing else, in plain text.
inline constexpr LookupService Ipv6Service = {
    "api6.ipify.org", "http://api6.ipify.org", nullptr, 0, "", true, true};
