// Whether a text found on a service's page can be this machine's public address: one whole
// address in its usual form, from a range that a web server could see a request come from.
// Also the reading of addresses and prefixes that the user writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

enum class AddressFamily { Any, Ipv4, Ipv6 };

// "IPv4" or "IPv6".
const char* FamilyName(AddressFamily family);

// Empty when text is such an address (IPv6 only where ipv6 is set); otherwise why not, in
// words for the log, such as "192.168.1.1 is a private address".
std::string RefuseAddress(std::string_view text, bool ipv6);
// The family of a whole address in its usual form; Any when text is none.
AddressFamily FamilyOf(std::string_view text);

// A range of addresses: "203.0.113.0/24", "2001:db8::/32", or one address alone.
struct AddressPrefix {
    uint8_t Bytes[16];
    AddressFamily Family;
    size_t Bits;
};

// False when text is neither an address nor a prefix of one.
bool ParsePrefix(std::string_view text, AddressPrefix& prefix);
// Whether address, in its usual form, lies within prefix.
bool InPrefix(std::string_view address, const AddressPrefix& prefix);

// The IPv4 address that an IPv4-mapped IPv6 address ("::ffff:8.8.8.8") stands for, in
// dotted decimal; empty for any other text.
std::string Ipv4OfMapped(std::string_view text);
