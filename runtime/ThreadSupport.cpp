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

// The runtime's mutexes are slim locks made on first use, with an owner and a depth beside
// them, since the guard of function-local statics needs a recursive one. The unwinder takes
// one on every frame of every throw, so it must stay cheap with more throwing threads than
// cores. A critical section does not: once two threads wait, it hands itself to the one it
// wakes, and every taker queues behind a thread that first has to be scheduled; under Wine
// each such hand-over is also a server call, and exceptions on 8 threads of 2 cores fell to
// about 1% of the compiler's own library. A slim lock goes to whoever comes first.
// The runtime makes a handful (its static mutexes are never destroyed); each is freed at
// unload.
struct Lock {
    SRWLOCK Slim;
    volatile DWORD Owner; // the holder's thread id; 0 when free
    LONG Depth;
};
constexpr int LockSlots = 32;
constexpr int YieldTries = 4;
Lock* volatile locks[LockSlots];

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

// A mutex holds its static initializer (or nothing) until its lock is made, and the lock's
// address after: wherever the heap put it, above 2 GB too, where it is negative as a number.
bool Made(pthread_mutex_t value) {
    return value != 0 && value != PTHREAD_MUTEX_INITIALIZER &&
           value != PTHREAD_RECURSIVE_MUTEX_INITIALIZER &&
           value != PTHREAD_ERRORCHECK_MUTEX_INITIALIZER;
}

void Remember(Lock* lock) {
    for (Lock* volatile& slot : locks)
        if (!InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&slot), lock,
                                               nullptr))
            return;
    // Full: the lock still works, only its memory outlives the module.
}

void Forget(Lock* lock) {
    for (Lock* volatile& slot : locks)
        if (InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&slot), nullptr,
                                              lock) == lock)
            return;
}

Lock* MakeLock() {
    return static_cast<Lock*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Lock)));
}

void FreeLock(Lock* lock) {
    HeapFree(GetProcessHeap(), 0, lock);
}

// A holder that the scheduler has set aside, when threads outnumber cores, gets the core a
// few times before this thread sleeps: a sleeper woken later costs every thread behind it.
void TakeSlim(SRWLOCK& slim) {
    for (int tries = 0; tries < YieldTries; ++tries) {
        if (TryAcquireSRWLockExclusive(&slim)) return;
        SwitchToThread();
    }
    AcquireSRWLockExclusive(&slim);
}

void Enter(Lock* lock) {
    DWORD self = GetCurrentThreadId();
    // Only this thread ever writes its own id there.
    if (lock->Owner != self) {
        TakeSlim(lock->Slim);
        lock->Owner = self;
    }
    ++lock->Depth;
}

void Leave(Lock* lock) {
    if (--lock->Depth) return;
    lock->Owner = 0;
    ReleaseSRWLockExclusive(&lock->Slim);
}

// The lock behind m, made on first use.
Lock* LockOf(pthread_mutex_t* m) {
    intptr_t current = *reinterpret_cast<volatile intptr_t*>(m);
    if (Made(current)) return reinterpret_cast<Lock*>(current);
    Lock* made = MakeLock();
    if (!made) return nullptr;
    PVOID previous = InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(m), made,
                                                       reinterpret_cast<PVOID>(current));
    if (previous != reinterpret_cast<PVOID>(current)) {
        FreeLock(made);
        return static_cast<Lock*>(previous);
    }
    Remember(made);
    return made;
}

// A condition is a condition variable in place, which holds nothing to give back; its static
// initializer becomes the variable's own on first use.
PCONDITION_VARIABLE ConditionOf(pthread_cond_t* condition) {
    InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(condition), nullptr,
                                      reinterpret_cast<PVOID>(PTHREAD_COND_INITIALIZER));
    static_assert(sizeof(pthread_cond_t) == sizeof(CONDITION_VARIABLE));
    return reinterpret_cast<PCONDITION_VARIABLE>(condition);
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
    for (Lock* volatile& slot : locks)
        if (PVOID lock =
                InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&slot), nullptr))
            FreeLock(static_cast<Lock*>(lock));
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
    if (Made(*m)) {
        Forget(reinterpret_cast<Lock*>(*m));
        FreeLock(reinterpret_cast<Lock*>(*m));
    }
    *m = PTHREAD_MUTEX_INITIALIZER;
    return 0;
}

int pthread_mutex_lock(pthread_mutex_t* m) {
    Lock* lock = LockOf(m);
    if (!lock) return ENOMEM;
    Enter(lock);
    return 0;
}

int pthread_mutex_unlock(pthread_mutex_t* m) {
    if (!Made(*m)) return EPERM;
    Leave(reinterpret_cast<Lock*>(*m));
    return 0;
}

// The runtime waits on a condition only while another thread runs the same static's
// initializer.
int pthread_cond_broadcast(pthread_cond_t* condition) {
    WakeAllConditionVariable(ConditionOf(condition));
    return 0;
}

int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* m) {
    Lock* lock = LockOf(m);
    if (!lock) return ENOMEM;
    // The wait lets go of the lock however deep this thread holds it, and takes it back as deep.
    LONG depth = lock->Depth;
    lock->Depth = 0;
    lock->Owner = 0;
    BOOL woken = SleepConditionVariableSRW(ConditionOf(condition), &lock->Slim, INFINITE, 0);
    lock->Owner = GetCurrentThreadId();
    lock->Depth = depth;
    return woken ? 0 : EINVAL;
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
