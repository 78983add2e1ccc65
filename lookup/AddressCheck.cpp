// The address check: a strict reading of dotted decimal IPv4 and of IPv6 text, then the
// ranges that never reach a web server from this machine. The documentation ranges pass:
// they are what the tests and the sample pages carry. The same reading serves the prefixes
// that the user writes.
#include "AddressCheck.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

constexpr size_t Ipv4Bytes = 4;
constexpr size_t Ipv6Bytes = 16;
constexpr size_t Ipv6Groups = 8;
constexpr unsigned MaxByte = 255;
constexpr size_t MaxDecimalDigits = 3;
constexpr size_t MaxHexDigits = 4;
constexpr size_t BitsPerByte = 8;

using Bytes = uint8_t[Ipv6Bytes];

// A block of addresses, IPv4 ones written as such and judged in their IPv4-mapped form.
struct Range {
    const char* Block;    // "10.0.0.0/8", "fec0::/10"
    const char* Kind;     // what an address of it is, for the log; null for one that is shown
    const char* Registry; // where the block is assigned
    size_t Carries;       // the byte at which an IPv4 address inside begins; 0 for none
};

constexpr size_t MappedAt = 12; // ::ffff:a.b.c.d
constexpr size_t SixToFourAt = 2;

// The first block that holds the address decides. Blocks shown without a kind are listed
// where they lie inside one that is refused, or to say that they stay shown.
constexpr Range Ranges[] = {
    {"0.0.0.0/8", "an unspecified", "RFC 791, 3.2", 0},
    {"10.0.0.0/8", "a private", "RFC 1918", 0},
    {"100.64.0.0/10", "a shared", "RFC 6598", 0},
    {"127.0.0.0/8", "a loopback", "RFC 1122, 3.2.1.3", 0},
    {"169.254.0.0/16", "a link-local", "RFC 3927", 0},
    {"172.16.0.0/12", "a private", "RFC 1918", 0},
    {"192.0.0.0/24", "a reserved", "RFC 6890", 0},
    {"192.0.2.0/24", nullptr, "RFC 5737, documentation", 0},
    {"192.168.0.0/16", "a private", "RFC 1918", 0},
    {"198.18.0.0/15", "a reserved", "RFC 2544, benchmarking", 0},
    {"198.51.100.0/24", nullptr, "RFC 5737, documentation", 0},
    {"203.0.113.0/24", nullptr, "RFC 5737, documentation", 0},
    {"224.0.0.0/4", "a multicast", "RFC 5771", 0},
    {"255.255.255.255/32", "the broadcast", "RFC 919, 7", 0},
    {"240.0.0.0/4", "a reserved", "RFC 1112, 4", 0},
    {"::/128", "the unspecified", "RFC 4291, 2.5.2", 0},
    {"::1/128", "the loopback", "RFC 4291, 2.5.3", 0},
    {"::/96", "an IPv4-compatible", "RFC 4291, 2.5.5.1, deprecated", 0},
    // Shown as the IPv4 address inside, which the blocks above judge.
    {"::ffff:0:0/96", nullptr, "RFC 4291, 2.5.5.2", 0},
    {"::ffff:0:0:0/96", "an IPv4-translated", "RFC 2765, 2.1", 0},
    {"64:ff9b::/96", nullptr, "RFC 6052, NAT64", MappedAt},
    {"64:ff9b:1::/48", "a local-use translation", "RFC 8215", 0},
    {"100::/64", "a discard-only", "RFC 6666", 0},
    {"2001::/32", nullptr, "RFC 4380, Teredo", 0},
    {"2001:2::/48", "a benchmarking", "RFC 5180", 0},
    {"2001:10::/28", "an ORCHID", "RFC 4843, deprecated", 0},
    {"2001:20::/28", "an ORCHIDv2", "RFC 7343", 0},
    {"2001:db8::/32", nullptr, "RFC 3849, documentation", 0},
    {"2002::/16", nullptr, "RFC 3056, 6to4", SixToFourAt},
    {"3fff::/20", nullptr, "RFC 9637, documentation", 0},
    {"5f00::/16", "a segment routing", "RFC 9602, SRv6 SIDs", 0},
    {"fc00::/7", "a private", "RFC 4193", 0},
    {"fe80::/10", "a link-local", "RFC 4291, 2.5.6", 0},
    {"fec0::/10", "a site-local", "RFC 3879, deprecated", 0},
    {"ff00::/8", "a multicast", "RFC 4291, 2.7", 0},
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One number of 0..255 in decimal, without a leading zero, which some read as octal.
bool ParseByte(std::string_view text, uint8_t& byte) {
    if (text.empty() || text.size() > MaxDecimalDigits) return false;
    if (text.size() > 1 && text[0] == '0') return false;
    unsigned value = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        value = value * 10 + unsigned(c - '0');
    }
    byte = uint8_t(value);
    return value <= MaxByte;
}

bool ParseIpv4(std::string_view text, uint8_t* bytes) {
    for (size_t i = 0; i < Ipv4Bytes; ++i) {
        size_t dot = i + 1 < Ipv4Bytes ? text.find('.') : text.size();
        if (dot == std::string_view::npos || !ParseByte(text.substr(0, dot), bytes[i]))
            return false;
        text.remove_prefix(dot == text.size() ? dot : dot + 1);
    }
    return true;
}

bool ParseGroup(std::string_view text, uint8_t* bytes) {
    if (text.empty() || text.size() > MaxHexDigits) return false;
    unsigned value = 0;
    for (char c : text) {
        int digit = HexValue(c);
        if (digit < 0) return false;
        value = value * 16 + unsigned(digit);
    }
    bytes[0] = uint8_t(value >> 8);
    bytes[1] = uint8_t(value);
    return true;
}

// Groups of up to four hex digits joined by colons, the last two possibly written as an
// IPv4 address, and one "::" standing for one or more groups of zeros.
bool ParseIpv6(std::string_view text, uint8_t* bytes) {
    uint8_t groups[Ipv6Bytes] = {};
    size_t count = 0; // groups read
    size_t gap = Ipv6Groups + 1;
    if (text.substr(0, 2) == "::") {
        gap = 0;
        text.remove_prefix(2);
    }
    while (!text.empty()) {
        size_t colon = text.find(':');
        std::string_view group = text.substr(0, colon);
        if (colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
            if (count + 2 > Ipv6Groups || !ParseIpv4(group, groups + 2 * count)) return false;
            count += 2;
            break;
        }
        if (count == Ipv6Groups || !ParseGroup(group, groups + 2 * count)) return false;
        ++count;
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
        if (text.empty()) return false; // a single colon at the end
        if (text[0] == ':') {
            if (gap <= Ipv6Groups) return false; // a second "::"
            gap = count;
            text.remove_prefix(1);
        }
    }
    bool compressed = gap <= Ipv6Groups;
    // "::" stands for at least one group of zeros; without it all eight are written.
    if (compressed == (count == Ipv6Groups)) return false;
    if (!compressed) gap = count;
    size_t tail = 2 * (count - gap);
    for (size_t i = 0; i < Ipv6Bytes; ++i)
        bytes[i] = 0;
    for (size_t i = 0; i < 2 * gap; ++i)
        bytes[i] = groups[i];
    for (size_t i = 0; i < tail; ++i)
        bytes[Ipv6Bytes - tail + i] = groups[2 * gap + i];
    return true;
}

// An IPv4 address as the IPv6 one that maps it, so that one table judges both.
void MapIpv4(const uint8_t* ipv4, uint8_t* bytes) {
    for (size_t i = 0; i < Ipv6Bytes; ++i)
        bytes[i] = i < MappedAt ? 0 : ipv4[i - MappedAt];
    bytes[MappedAt - 1] = bytes[MappedAt - 2] = 0xFF;
}

bool ParseAddress(std::string_view text, uint8_t* bytes, bool ipv6) {
    uint8_t ipv4[Ipv4Bytes] = {};
    if (ParseIpv4(text, ipv4)) {
        MapIpv4(ipv4, bytes);
        return true;
    }
    return ipv6 && ParseIpv6(text, bytes);
}

// Whether the first bits of a and b are the same.
bool SameBits(const uint8_t* a, const uint8_t* b, size_t bits) {
    for (size_t bit = 0; bit < bits; ++bit) {
        unsigned mask = 0x80u >> (bit % BitsPerByte);
        if ((a[bit / BitsPerByte] & mask) != (b[bit / BitsPerByte] & mask)) return false;
    }
    return true;
}

bool InRange(const uint8_t* address, const Range& range) {
    std::string_view block = range.Block;
    size_t slash = block.find('/');
    Bytes prefix = {};
    ParseAddress(block.substr(0, slash), prefix, true);
    size_t bits = 0;
    for (char digit : block.substr(slash + 1))
        bits = bits * 10 + size_t(digit - '0');
    if (block.find(':') == std::string_view::npos) bits += BitsPerByte * MappedAt;
    return SameBits(address, prefix, bits);
}

const Range* RangeOf(const uint8_t* address) {
    for (const Range& range : Ranges)
        if (InRange(address, range)) return &range;
    return nullptr;
}

// The bytes of an address in its usual form, IPv4 ones as four, and its family; Any when
// text is none.
AddressFamily ParseAnyAddress(std::string_view text, uint8_t* bytes) {
    if (ParseIpv4(text, bytes)) return AddressFamily::Ipv4;
    if (ParseIpv6(text, bytes)) return AddressFamily::Ipv6;
    return AddressFamily::Any;
}

// The bits after the slash: decimal, without a leading zero, at most the family's width.
bool ParseBits(std::string_view text, size_t width, size_t& bits) {
    if (text.empty() || text.size() > MaxDecimalDigits || (text.size() > 1 && text[0] == '0'))
        return false;
    bits = 0;
    for (char c : text) {
        if (!IsDigit(c)) return false;
        bits = bits * 10 + size_t(c - '0');
    }
    return bits <= width;
}

// Why the address is refused, or empty; one that carries an IPv4 address by its inside.
std::string Refusal(const uint8_t* address, const std::string& quoted) {
    const Range* range = RangeOf(address);
    if (!range) return {};
    if (range->Kind) return quoted + " is " + range->Kind + " address";
    if (!range->Carries) return {};
    Bytes inside = {};
    MapIpv4(address + range->Carries, inside);
    const Range* carried = RangeOf(inside);
    return carried && carried->Kind ? quoted + " carries " + carried->Kind + " IPv4 address"
                                    : std::string();
}

bool IsMapped(const uint8_t* address) {
    Bytes mapped = {};
    MapIpv4(address + MappedAt, mapped);
    return std::equal(mapped, mapped + Ipv6Bytes, address);
}

} // namespace

const char* FamilyName(AddressFamily family) {
    return family == AddressFamily::Ipv6 ? "IPv6" : "IPv4";
}

AddressFamily FamilyOf(std::string_view text) {
    Bytes bytes = {};
    return ParseAnyAddress(text, bytes);
}

bool ParsePrefix(std::string_view text, AddressPrefix& prefix) {
    size_t slash = text.find('/');
    prefix = {};
    prefix.Family = ParseAnyAddress(text.substr(0, slash), prefix.Bytes);
    if (prefix.Family == AddressFamily::Any) return false;
    size_t width = (prefix.Family == AddressFamily::Ipv4 ? Ipv4Bytes : Ipv6Bytes) * BitsPerByte;
    if (slash == std::string_view::npos) {
        prefix.Bits = width;
        return true;
    }
    return ParseBits(text.substr(slash + 1), width, prefix.Bits);
}

bool InPrefix(std::string_view address, const AddressPrefix& prefix) {
    Bytes bytes = {};
    return ParseAnyAddress(address, bytes) == prefix.Family &&
           SameBits(bytes, prefix.Bytes, prefix.Bits);
}

std::string RefuseAddress(std::string_view text, bool ipv6) {
    std::string quoted = "\"" + std::string(text) + "\"";
    if (text.find('%') != std::string_view::npos) return quoted + " names a zone";
    Bytes bytes = {};
    if (!ParseAddress(text, bytes, ipv6))
        return quoted + " is not a whole " + (ipv6 ? "IP" : "IPv4") + " address";
    return Refusal(bytes, quoted);
}

std::string Ipv4OfMapped(std::string_view text) {
    Bytes bytes = {};
    if (text.find(':') == std::string_view::npos || !ParseIpv6(text, bytes) || !IsMapped(bytes))
        return {};
    std::string ipv4;
    for (size_t i = MappedAt; i < Ipv6Bytes; ++i)
        ipv4 += (i > MappedAt ? "." : "") + std::to_string(bytes[i]);
    return ipv4;
}
