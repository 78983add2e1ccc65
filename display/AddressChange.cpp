// A change of the public address, told once it is sure.
#include "AddressChange.h"

#include "AddressMask.h"
#include "Balloon.h"
#include "Log.h"
#include "Schedule.h"
#include "Settings.h"

namespace {

enum Family { Ipv4, Ipv6, FamilyCount };

FamilyAddresses families[FamilyCount];
std::deque<AddressChange> changes;

Family FamilyOf(const std::string& address) {
    return address.find(':') == std::string::npos ? Ipv4 : Ipv6;
}

void Announce(HWND window, const std::string& from, const std::string& to, const SYSTEMTIME& when) {
    WriteLog("Address changed from " + from + " to " + to);
    changes.push_front({from, to, when});
    if (changes.size() > ChangesKept) changes.pop_back();
    // A balloon on a shared screen hides what the window hides.
    if (Config.NotifyOnChange) ShowChangeBalloon(window, Shown(from), Shown(to));
}

// One shown address against the last good one of its family.
void NoticeAddress(HWND window, const std::string& address, const SYSTEMTIME& when) {
    std::string from;
    switch (CompareAddress(families[FamilyOf(address)], address, NetworkUnsettled(), from)) {
    case AddressNews::Changed:
        return Announce(window, from, address, when);
    case AddressNews::Unconfirmed:
        WriteLog("Address " + address + " to be confirmed");
        return ConfirmSoon();
    case AddressNews::First:
    case AddressNews::Same:
        return;
    }
}

} // namespace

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
    // With both families shown, each family's address changes on its own.
    for (const std::string& address : ShownAddresses(result))
        NoticeAddress(window, address, result.When);
}

void ForgetChanges() {
    for (FamilyAddresses& family : families)
        family = {};
    changes.clear();
}
