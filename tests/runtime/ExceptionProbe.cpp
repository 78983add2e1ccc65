// A DLL that throws, and initializes function-local statics, on several threads at once: as
// many exceptions as asked for on each thread, and statics whose initializers fail on their
// first try, so that other threads wait for them and then try again. Built twice: with our
// thread support, and with the compiler's own thread library, to compare the two.
#include <windows.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr int StaticCount = 8;
volatile LONG attempts[StaticCount];

// Throws on a static's first try, after a moment in which other threads come to wait for it.
int Initial(int n) {
    bool first = InterlockedIncrement(&attempts[n]) == 1;
    Sleep(1);
    if (first) throw std::runtime_error("first try");
    return n + 1;
}

template <int N> int Static() {
    static const int value = Initial(N);
    return value;
}

template <size_t... N> constexpr auto MakeStatics(std::index_sequence<N...>) {
    return std::vector<int (*)()>{Static<N>...};
}

struct Stress {
    int Throws;
    volatile LONG Caught;
    volatile LONG Wrong; // statics that came out with another value than their own
};

int ReadStatic(int n) {
    static const std::vector<int (*)()> statics =
        MakeStatics(std::make_index_sequence<StaticCount>());
    for (;;) {
        try {
            return statics[n]();
        } catch (const std::runtime_error&) {
            // Its initializer failed on this thread; the next try runs it again.
        }
    }
}

DWORD WINAPI Throw(LPVOID parameter) {
    auto* stress = static_cast<Stress*>(parameter);
    for (int i = 0; i < stress->Throws; ++i) {
        try {
            throw std::runtime_error("stress");
        } catch (const std::exception&) {
            InterlockedIncrement(&stress->Caught);
        }
        int n = i % StaticCount;
        if (ReadStatic(n) != n + 1) InterlockedIncrement(&stress->Wrong);
    }
    return 0;
}

} // namespace

// The exceptions caught on threads threads throwing throwsEach each; -1 when a static came
// out wrong or a thread could not start.
extern "C" __declspec(dllexport) long RunExceptionStress(int threads, int throwsEach) {
    Stress stress{throwsEach, 0, 0};
    std::vector<HANDLE> running;
    for (int i = 0; i < threads; ++i)
        if (HANDLE thread = CreateThread(nullptr, 0, Throw, &stress, 0, nullptr))
            running.push_back(thread);
    WaitForMultipleObjects(DWORD(running.size()), running.data(), TRUE, INFINITE);
    for (HANDLE thread : running)
        CloseHandle(thread);
    bool whole = running.size() == size_t(threads) && stress.Wrong == 0;
    return whole ? stress.Caught : -1;
}
