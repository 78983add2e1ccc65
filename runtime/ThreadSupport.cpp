// The thread primitives that the statically linked C++ runtime calls (the unwinder, emulated
// thread-local storage, the exception pool, function-local statics), written on Win32 so that
// an unload gives back everything they made. The POSIX thread library that the compiler would
// link otherwise keeps a thread handle, an event and a TLS index for every load, two
// semaphores for every load that throws, and per-thread records of threads that outlive the
// module; a DLL that the shell loads again and again must leave nothing behind.
//
// Only the calls the runtime makes are here; should it ever need another, linking pulls in the
// library's own module, whose duplicates of these names stop the build.
#include <windows.h>

#include <errno.h>
#include <pthread.h>

namespace __gnu_cxx {
void __freeres() noexcept; // frees the runtime's emergency exception pool
}

extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE module, DWORD reason, LPVOID reserved);

namespace {

// Kernel mutexes: recursive, and a mutex whose owner was stopped by force is handed to the
// next taker as abandoned instead of blocking it for good. The runtime creates a handful
// (its static mutexes are never destroyed); each is closed at unload.
constexpr int MutexSlots = 32;
HANDLE volatile mutexes[MutexSlots];

// Emulated thread-local storage needs one key; each key is a fiber-local slot, whose callback
// runs the key's destructor at thread exit and, when the slot is freed at unload, for every
// thread that still has a value.
constexpr int KeySlots = 4;
struct Key {
    DWORD Slot;
    void (*Destructor)(void*);
};
Key keys[KeySlots];
volatile LONG keysMade;

// A thread waiting on a condition looks at its count this often.
constexpr DWORD ConditionPollMs = 1;

bool HoldsHandle(intptr_t value) {
    return value > 0; // the static initializers are -1..-3
}

void Remember(HANDLE mutex) {
    for (HANDLE volatile& slot : mutexes)
        if (!InterlockedCompareExchangePointer(&slot, mutex, nullptr)) return;
    // Full: the mutex still works, only its handle outlives the module.
}

void Forget(HANDLE mutex) {
    for (HANDLE volatile& slot : mutexes)
        if (InterlockedCompareExchangePointer(&slot, nullptr, mutex) == mutex) return;
}

// The kernel mutex behind m, made on first use.
HANDLE MutexOf(pthread_mutex_t* m) {
    intptr_t current = *reinterpret_cast<volatile intptr_t*>(m);
    if (HoldsHandle(current)) return reinterpret_cast<HANDLE>(current);
    HANDLE made = CreateMutexA(nullptr, FALSE, nullptr);
    if (!made) return nullptr;
    PVOID previous = InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(m), made,
                                                       reinterpret_cast<PVOID>(current));
    if (previous != reinterpret_cast<PVOID>(current)) {
        CloseHandle(made);
        return previous;
    }
    Remember(made);
    return made;
}

template <int N> void WINAPI RunDestructor(void* value) {
    if (value) keys[N].Destructor(value);
}
const PFLS_CALLBACK_FUNCTION destructorCalls[KeySlots] = {RunDestructor<0>, RunDestructor<1>,
                                                          RunDestructor<2>, RunDestructor<3>};

BOOL CALLBACK RunOnce(PINIT_ONCE, PVOID routine, PVOID*) {
    reinterpret_cast<void (*)()>(routine)();
    return TRUE;
}

// After the runtime's own clean-up, which still takes its mutexes.
void GiveBackThreadSupport() {
    LONG made = keysMade < KeySlots ? keysMade : KeySlots;
    for (LONG key = 0; key < made; ++key)
        if (keys[key].Slot != FLS_OUT_OF_INDEXES) FlsFree(keys[key].Slot);
    for (HANDLE volatile& slot : mutexes)
        if (HANDLE mutex = InterlockedExchangePointer(&slot, nullptr)) CloseHandle(mutex);
    __gnu_cxx::__freeres();
}

} // namespace

extern "C" {

int pthread_once(pthread_once_t* once, void (*routine)(void)) {
    // PTHREAD_ONCE_INIT is 0, as is a fresh INIT_ONCE of the same size.
    static_assert(sizeof(pthread_once_t) == sizeof(INIT_ONCE));
    return InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(once), RunOnce,
                               reinterpret_cast<PVOID>(routine), nullptr)
               ? 0
               : EINVAL;
}

int pthread_mutex_init(pthread_mutex_t* m, const pthread_mutexattr_t*) {
    *m = PTHREAD_MUTEX_INITIALIZER;
    return 0;
}

int pthread_mutex_destroy(pthread_mutex_t* m) {
    if (HoldsHandle(*m)) {
        Forget(reinterpret_cast<HANDLE>(*m));
        CloseHandle(reinterpret_cast<HANDLE>(*m));
    }
    *m = PTHREAD_MUTEX_INITIALIZER;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* m) {
    HANDLE mutex = MutexOf(m);
    if (!mutex) return ENOMEM;
    DWORD waited = WaitForSingleObject(mutex, INFINITE);
    return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED ? 0 : EINVAL;
}

int pthread_mutex_unlock(pthread_mutex_t* m) {
    HANDLE mutex = MutexOf(m);
    return mutex && ReleaseMutex(mutex) ? 0 : EPERM;
}

// The runtime waits on a condition only while another thread runs the same static's
// initializer. The condition is a count that each broadcast moves on: the waiter, which read
// it under the mutex, wakes once it has moved.
int pthread_cond_broadcast(pthread_cond_t* condition) {
    InterlockedIncrement(reinterpret_cast<volatile LONG*>(condition));
    return 0;
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* m) {
    auto* count = reinterpret_cast<volatile LONG*>(condition);
    LONG seen = *count;
    pthread_mutex_unlock(m);
    while (*count == seen)
        Sleep(ConditionPollMs);
    return pthread_mutex_lock(m);
}

int pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    LONG index = InterlockedIncrement(&keysMade) - 1;
    if (index >= KeySlots) return EAGAIN;
    keys[index].Destructor = destructor;
    keys[index].Slot = FlsAlloc(destructor ? destructorCalls[index] : nullptr);
    if (keys[index].Slot == FLS_OUT_OF_INDEXES) return EAGAIN;
    *key = static_cast<pthread_key_t>(index);
    return 0;
}

void* pthread_getspecific(pthread_key_t key) {
    // Callers may be between a failed call and their GetLastError.
    DWORD error = GetLastError();
    void* value = FlsGetValue(keys[key].Slot);
    SetLastError(error);
    return value;
}

int pthread_setspecific(pthread_key_t key, const void* value) {
    return FlsSetValue(keys[key].Slot, const_cast<void*>(value)) ? 0 : ENOMEM;
}

// The DLL's entry (see the top CMakeLists): the runtime's own, then, once the module's
// clean-up and the runtime's have run, what the thread support made goes too. At process exit
// other threads are already gone, possibly inside the heap, so nothing is freed then.
BOOL WINAPI RuntimeEntry(HANDLE module, DWORD reason, LPVOID reserved) {
    BOOL result = DllMainCRTStartup(module, reason, reserved);
    if (reason == DLL_PROCESS_DETACH && !reserved) GiveBackThreadSupport();
    return result;
}

} // extern "C"
