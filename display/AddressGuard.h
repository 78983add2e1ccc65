// "Expected Addresses": the addresses and prefixes that the shown address should lie in,
// as when a VPN is meant to be up. An address outside all of them takes the warning
// colour and a word in the tooltip. Window thread only.
#pragma once

#include <windows.h>
#include <string>
#include <vector>

// Reads the setting's entries at start; an entry that is neither an address nor a prefix
// is left out, and the log says which.
void ReadExpectedAddresses();
// Judges the addresses now on the window.
void JudgeAddresses(const std::vector<std::string>& shown);
// The text's colour: the warning colour while a shown address is not an expected one.
COLORREF ShownTextColor();
// The tooltip's word on address: empty when it is expected, or nothing is expected.
std::string GuardNote(const std::string& address);
// The tooltip's word on the entries left out; empty when there are none.
std::string IgnoredEntriesNote();
