// The address check: a strict reading of dotted decimal IPv4 and of IPv6 text, then the
// ranges that never reach a web server from this machine. The documentation ranges pass:
// they are what the tests and the sample pages carry. The same reading serves the prefixes
// that the user writes.
#include "AddressCheck.h"

#include <cstdint>

namespace {

constexpr size_t Ipv4Bytes = 4;
constexpr size_t Ipv6Bytes = 16;
constexpr size_t Ipv6Groups = 8;
constexpr unsigned MaxByte = 255;
constexpr size_t MaxDecimalDigits = 3;
constexpr size_t MaxHexDigits = 4;
constexpr size_t BitsPerByte = 8;

using Bytes = uint8_t[Ipv6Bytes];

struct Range {
    Bytes Prefix;
    size_t Bits;
    const char* Kind;
};

// The first range that holds the address names its kind.
constexpr Range Ipv4Ranges[] = {
    {{0}, 8, "an unspecified"},
    {{10}, 8, "a private"},
    {{100, 64}, 10, "a shared"},
    {{127}, 8, "a loopback"},
    {{169, 254}, 16, "a link-local"},
    {{172, 16}, 12, "a private"},
    {{192, 0, 0}, 24, "a reserved"},
    {{192, 168}, 16, "a private"},
    {{198, 18}, 15, "a reserved"},
    {{224}, 4, "a multicast"},
    {{255, 255, 255, 255}, 32, "the broadcast"},
    {{240}, 4, "a reserved"},
};

constexpr Range Ipv6Ranges[] = {
    {{0}, 128, "the unspecified"},
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 128, "the loopback"},
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 96, "an IPv4-mapped"},
    {{0xFE, 0x80}, 10, "a link-local"},
    {{0xFC}, 7, "a private"},
    {{0xFF}, 8, "a multicast"},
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

bool InRange(const uint8_t* address, const Range& range) {
    for (size_t bit = 0; bit < range.Bits; ++bit) {
        unsigned mask = 0x80u >> (bit % 8);
        if ((address[bit / 8] & mask) != (range.Prefix[bit / 8] & mask)) return false;
    }
    return true;
}

template <size_t Count> const char* KindOf(const uint8_t* address, const Range (&ranges)[Count]) {
    for (const Range& range : ranges)
        if (InRange(address, range)) return range.Kind;
    return nullptr;
}

// The bytes of an address in its usual form, and its family; Any when text is none.
AddressFamily ParseAddress(std::string_view text, uint8_t* bytes) {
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

} // namespace

const char* FamilyName(AddressFamily family) {
    return family == AddressFamily::Ipv6 ? "IPv6" : "IPv4";
}

AddressFamily FamilyOf(std::string_view text) {
    Bytes bytes = {};
    return ParseAddress(text, bytes);
}

bool ParsePrefix(std::string_view text, AddressPrefix& prefix) {
    size_t slash = text.find('/');
    prefix = {};
    prefix.Family = ParseAddress(text.substr(0, slash), prefix.Bytes);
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
    if (ParseAddress(address, bytes) != prefix.Family) return false;
    Range range = {};
    for (size_t i = 0; i < Ipv6Bytes; ++i)
        range.Prefix[i] = prefix.Bytes[i];
    range.Bits = prefix.Bits;
    return InRange(bytes, range);
}

std::string RefuseAddress(std::string_view text, bool ipv6) {
    std::string quoted = "\"" + std::string(text) + "\"";
    if (text.find('%') != std::string_view::npos) return quoted + " names a zone";
    Bytes bytes = {};
    const char* kind = nullptr;
    if (ParseIpv4(text, bytes))
        kind = KindOf(bytes, Ipv4Ranges);
    else if (ipv6 && ParseIpv6(text, bytes))
        kind = KindOf(bytes, Ipv6Ranges);
    else
        return quoted + " is not a whole " + (ipv6 ? "IP" : "IPv4") + " address";
    return kind ? quoted + " is " + kind + " address" : std::string();
}
