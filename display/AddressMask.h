// "Hide Address": the addresses on the window and in its tooltip with all but their first
// group masked, so that a stream or a shared screen shows that an address changed, not what
// it is. The clipboard still gets the whole text. Window thread only.
#pragma once

#include <string>

// Every whole address in text masked: "203.•.•.•", "2001:…".
std::string MaskAddresses(const std::string& text);
// The text as the window and the tooltip show it: masked while "Hide Address" is on.
std::string Shown(const std::string& text);
// The menu item that switches "Hide Address": "Hide Address" or "Show Address".
const char* HideAddressMenuText();
