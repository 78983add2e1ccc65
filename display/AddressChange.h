// Changes of the public address: each lookup's address against the last good one of its
// family (IPv4, IPv6), the last few changes for the tooltip, and their announcement.
// Window thread only.
#pragma once

#include "Lookup.h"

#include <windows.h>
#include <deque>
#include <string>

// One family's addresses: the last good one, and another one seen while the network was
// unsettled, which waits for a second lookup to agree.
struct FamilyAddresses {
    std::string Good;
    std::string Pending;
};

enum class AddressNews { First, Same, Changed, Unconfirmed };

// address, the family's newest, against its last good one. While the network is unsettled
// a change counts only once a second lookup gives the same address. After Changed, from
// holds the address before.
AddressNews CompareAddress(FamilyAddresses& family, const std::string& address, bool unsettled,
                           std::string& from);

struct AddressChange {
    std::string From;
    std::string To;
    SYSTEMTIME When;
};

constexpr size_t ChangesKept = 3;

// Newest first, while the module runs.
const std::deque<AddressChange>& RecentChanges();
// Tells of a change that the lookup's address makes: the log, the list above and, when
// asked for, a balloon at window; asks for a second lookup when the change waits for one.
void NoticeChange(HWND window, const LookupResult& result);
void ForgetChanges();
