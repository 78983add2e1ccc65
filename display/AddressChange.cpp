// A change of the public address, told once it is sure.
#include "AddressChange.h"

#include "Balloon.h"
#include "Log.h"
#include "Schedule.h"
#include "Settings.h"

namespace {

// Each family keeps its own good and pending address, so an IPv4 result is never compared with an
// IPv6 one.
enum Family { Ipv4, Ipv6, FamilyCount };

FamilyAddresses families[FamilyCount];
std::deque<AddressChange> changes;

// Any colon marks the address as IPv6; everything else counts as IPv4.
Family FamilyOf(const std::string& address) {
    return address.find(':') == std::string::npos ? Ipv4 : Ipv6;
}

void Announce(HWND window, const std::string& from, const LookupResult& result) {
    WriteLog("Address changed from " + from + " to " + result.Address);
    // The newest change goes first, and once the list is longer than ChangesKept the oldest is
    // dropped.
    changes.push_front({from, result.Address, result.When});
    if (changes.size() > ChangesKept) changes.pop_back();
    if (Config.NotifyOnChange) ShowChangeBalloon(window, from, result.Address);
}

} // namespace

// The first address seen becomes good without being announced, and from is set only on Changed.
// While the network is unsettled, a new address must come twice in a row: with Good A, seeing B
// sets Pending to B (Unconfirmed), and seeing B again reports Changed from A to B. When the
// network is settled, B counts at once.
AddressNews CompareAddress(FamilyAddresses& family, const std::string& address, bool unsettled,
                           std::string& from) {
    if (family.Good.empty()) {
        family.Good = address;
        return AddressNews::First;
    }
    if (address == family.Good) {
        family.Pending.clear();
        return AddressNews::Same;
    }
    if (unsettled && address != family.Pending) {
        family.Pending = address;
        return AddressNews::Unconfirmed;
    }
    from = family.Good;
    family.Good = address;
    family.Pending.clear();
    return AddressNews::Changed;
}

const std::deque<AddressChange>& RecentChanges() {
    return changes;
}

void NoticeChange(HWND window, const LookupResult& result) {
    // An empty result leaves both families' addresses untouched.
    if (result.Address.empty()) return;
    std::string from;
    switch (CompareAddress(families[FamilyOf(result.Address)], result.Address, NetworkUnsettled(),
                           from)) {
    case AddressNews::Changed:
        return Announce(window, from, result);
    case AddressNews::Unconfirmed:
        WriteLog("Address " + result.Address + " to be confirmed");
        return ConfirmSoon();
    case AddressNews::First:
    case AddressNews::Same:
        return;
    }
}

// After this, the next address of each family is taken as the first again, with no change
// announced.
void ForgetChanges() {
    for (FamilyAddresses& family : families)
        family = {};
    changes.clear();
}
