/*
 * Turns the comma-separated Expected Addresses setting into a list of prefixes and keeps two texts
 * for the tooltip: the accepted entries as the user wrote them, and the rejected ones in quotes.
 * ReadExpectedAddresses resets all of this state, so it must run before the other functions.
 * JudgeAddresses sets the flag that ShownTextColor reads, while GuardNote judges one address at a
 * time. When no entry is accepted, every address counts as expected.
 */
#include "AddressGuard.h"

#include "AddressCheck.h"
#include "Log.h"
#include "Settings.h"

#include <algorithm>

namespace {

constexpr char WhiteSpace[] = " \t";

std::vector<AddressPrefix> expected;
std::string expectedText; // the good entries, as the user wrote them
std::string ignoredText;  // the others, quoted
bool unexpectedShown;

std::string Trimmed(const std::string& text) {
    size_t start = text.find_first_not_of(WhiteSpace);
    if (start == std::string::npos) return {};
    // start was found, so find_last_not_of finds a character too and the length is never negative.
    return text.substr(start, text.find_last_not_of(WhiteSpace) + 1 - start);
}

void Append(std::string& list, const std::string& entry) {
    list += (list.empty() ? "" : ", ") + entry;
}

void AddEntry(const std::string& entry) {
    AddressPrefix prefix;
    if (ParsePrefix(entry, prefix)) {
        expected.push_back(prefix);
        Append(expectedText, entry);
        return;
    }
    Append(ignoredText, "\"" + entry + "\"");
    WriteLog("Expected Addresses: \"" + entry + "\" ignored, neither an address nor a prefix");
}

bool Expected(const std::string& address) {
    for (const AddressPrefix& prefix : expected)
        if (InPrefix(address, prefix)) return true;
    // No match: false when any prefix was given, true when the list is empty, so a blank setting
    // never warns.
    return expected.empty();
}

} // namespace

void ReadExpectedAddresses() {
    expected.clear();
    expectedText.clear();
    ignoredText.clear();
    unexpectedShown = false;
    const std::string& list = Config.ExpectedAddresses;
    // at may equal size, so the piece after a trailing comma is read as an empty entry and
    // skipped. For example, "a,,b" yields "a", "" and "b".
    for (size_t at = 0; at <= list.size();) {
        // A last entry with no comma after it gets npos, which is clamped to the text's end.
        size_t comma = std::min(list.find(',', at), list.size());
        std::string entry = Trimmed(list.substr(at, comma - at));
        if (!entry.empty()) AddEntry(entry);
        at = comma + 1;
    }
}

void JudgeAddresses(const std::vector<std::string>& shown) {
    unexpectedShown = false;
    // Once the flag is set, || skips Expected for the remaining addresses.
    for (const std::string& address : shown)
        unexpectedShown = unexpectedShown || !Expected(address);
}

COLORREF ShownTextColor() {
    return unexpectedShown ? Config.WarningColor : Config.TextColor;
}

std::string GuardNote(const std::string& address) {
    if (Expected(address)) return {};
    return "Not an expected address (expected: " + expectedText + ")";
}

std::string IgnoredEntriesNote() {
    if (ignoredText.empty()) return {};
    return "Ignored in Expected Addresses, neither an address nor a prefix: " + ignoredText;
}
