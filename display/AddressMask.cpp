// Masking works on any text: the window's line, both families' addresses and every line of
// the tooltip, by finding the words that are whole addresses.
#include "AddressMask.h"

#include "AddressCheck.h"
#include "Module.h"
#include "Settings.h"

#include <cstring>

namespace {

// A run of these characters is one word, so an address is judged whole with its dots, colons and
// any zone suffix rather than in pieces.
bool InWord(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           strchr(".:%_-", c);
}

std::string Masked(const std::string& address, AddressFamily family) {
    if (family == AddressFamily::Ipv6)
        return address.substr(0, address.find(':')) + ":" + AnsiText(L"\u2026", "...");
    std::string masked = address.substr(0, address.find('.'));
    for (int group = 1; group < 4; ++group)
        masked += "." + AnsiText(L"\u2022", "*");
    return masked;
}

} // namespace

std::string MaskAddresses(const std::string& text) {
    std::string masked;
    for (size_t at = 0; at < text.size();) {
        size_t end = at;
        while (end < text.size() && InWord(text[end]))
            ++end;
        if (end == at) {
            masked += text[at++];
            continue;
        }
        std::string word = text.substr(at, end - at);
        AddressFamily family = FamilyOf(word);
        masked += family == AddressFamily::Any ? word : Masked(word, family);
        at = end;
    }
    return masked;
}

// The masking is applied where the text is shown, so callers keep the whole text.
std::string Shown(const std::string& text) {
    return Config.HideAddress ? MaskAddresses(text) : text;
}

const char* HideAddressMenuText() {
    return Config.HideAddress ? "Show Address" : "Hide Address";
}
