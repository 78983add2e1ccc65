// Exceptions and function-local statics on several threads, in two copies of one DLL at once:
// each copy's locks and conditions are its own and work under contention, and both copies
// unload cleanly afterwards. And the messages of the library's errors as Varnow.plg throws
// them.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

namespace {

constexpr char Probe[] = "ExceptionProbe.dll";
constexpr char ProbeCopy[] = "ExceptionProbeCopy.dll";
constexpr int Threads = 4;
constexpr int ThrowsEach = 2000;

using RunExceptionStress = long (*)(int threads, int throwsEach);

TEST(ThreadSupport, ExceptionsAndStaticsInTwoCopiesAtOnce) {
    ASSERT_TRUE(CopyFileA(Probe, ProbeCopy, FALSE));
    HMODULE copies[] = {LoadLibraryA(Probe), LoadLibraryA(ProbeCopy)};
    ASSERT_TRUE(copies[0] && copies[1]);
    ASSERT_NE(copies[0], copies[1]);

    long caught[2] = {};
    std::thread runs[2];
    for (int i = 0; i < 2; ++i) {
        auto run = reinterpret_cast<RunExceptionStress>(
            reinterpret_cast<void*>(GetProcAddress(copies[i], "RunExceptionStress")));
        ASSERT_TRUE(run);
        runs[i] = std::thread([&caught, i, run] { caught[i] = run(Threads, ThrowsEach); });
    }
    for (std::thread& run : runs)
        run.join();
    EXPECT_EQ(caught[0], Threads * ThrowsEach);
    EXPECT_EQ(caught[1], Threads * ThrowsEach);

    for (HMODULE copy : copies)
        FreeLibrary(copy);
    EXPECT_FALSE(GetModuleHandleA(Probe));
    EXPECT_FALSE(GetModuleHandleA(ProbeCopy));
    DeleteFileA(ProbeCopy);
}

} // namespace

// Our throwers of the library's string and container errors keep the library's messages.
TEST(LibraryErrors, CarryTheLibrarysMessages) {
    HMODULE probe = LoadLibraryA("LibraryErrorProbe.dll");
    ASSERT_TRUE(probe);
    auto describe = reinterpret_cast<void (*)(int, char*, int)>(
        reinterpret_cast<void*>(GetProcAddress(probe, "DescribeLibraryError")));
    ASSERT_TRUE(describe);
    const char* const expected[] = {
        "basic_string::substr: __pos (which is 5) > this->size() (which is 3)",
        "basic_string: construction from null is not valid",
        "vector::reserve",
    };
    for (int which = 0; which < 3; ++which) {
        char text[256] = {};
        describe(which, text, sizeof text);
        EXPECT_STREQ(text, expected[which]);
    }
    FreeLibrary(probe);
}
