// Services that asked to be left alone, with a 429 or 403 or a Retry-After: they rest for
// the time they asked, and never less than five minutes. Window thread only.
#pragma once

#include "Lookup.h"

#include <vector>

constexpr ULONGLONG LeastRestMs = 300000;

void NoteRests(const std::vector<ServiceRest>& rests);
// Bit i is set while service i rests.
unsigned RestingServices();
// How much longer service rests, in milliseconds; 0 when it does not.
ULONGLONG RestLeftMs(int service);
// The refusal that sent service to rest.
DWORD RestStatus(int service);
void ForgetRests();
