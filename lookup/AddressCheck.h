// Whether a text found on a service's page can be this machine's public address: one whole
// address in its usual form, from a range that a web server could see a request come from.
#pragma once

#include <string>
#include <string_view>

// Empty when text is such an address (IPv6 only where ipv6 is set); otherwise why not, in
// words for the log, such as "192.168.1.1 is a private address".
std::string RefuseAddress(std::string_view text, bool ipv6);
// The IPv4 address that an IPv4-mapped IPv6 address ("::ffff:8.8.8.8") stands for, in
// dotted decimal; empty for any other text.
std::string Ipv4OfMapped(std::string_view text);
