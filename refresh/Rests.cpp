// The rests of the services, counted on the tick count so that a change of the clock
// neither ends nor stretches them.
#include "Rests.h"

#include "Log.h"
#include "Services.h"

#include <algorithm>
#include <string>

namespace {

struct Rest {
    ULONGLONG Until; // tick count; 0 when the service does not rest
    DWORD Status;
};

Rest rests[LookupServiceCount];

} // namespace

void NoteRests(const std::vector<ServiceRest>& asked) {
    ULONGLONG now = GetTickCount64();
    for (const ServiceRest& rest : asked) {
        ULONGLONG ms = std::max<ULONGLONG>(rest.Seconds * 1000ull, LeastRestMs);
        rests[rest.Service] = {now + ms, rest.Status};
        WriteLog("Leaving " + std::string(LookupServices[rest.Service].Host) + " alone for " +
                 std::to_string(ms / 1000) + " s");
    }
}

unsigned RestingServices() {
    unsigned resting = 0;
    for (int service = 0; service < LookupServiceCount; ++service)
        if (RestLeftMs(service)) resting |= 1u << service;
    return resting;
}

ULONGLONG RestLeftMs(int service) {
    if (service < 0 || service >= LookupServiceCount) return 0;
    ULONGLONG now = GetTickCount64();
    return rests[service].Until > now ? rests[service].Until - now : 0;
}

DWORD RestStatus(int service) {
    return RestLeftMs(service) ? rests[service].Status : 0;
}

void ForgetRests() {
    std::fill(std::begin(rests), std::end(rests), Rest{});
}
