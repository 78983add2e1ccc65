// COM for the stand-in libraries' use of the system's imaging components: a reference
// released at scope end, and COM initialised for one call.
#pragma once

#include <objbase.h>

template <typename T> struct ComRef {
    T* Ptr = nullptr;
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (Ptr) Ptr->Release();
    }
    T** Out() { return &Ptr; }
    T* operator->() const { return Ptr; }
};

// A thread already in the other model keeps it, which the imaging components accept too.
struct ComScope {
    HRESULT Result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    ~ComScope() {
        if (SUCCEEDED(Result)) CoUninitialize();
    }
};
