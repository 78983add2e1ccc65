// The debug log: "VarnowLog.txt" beside the module, one line per step, only while the
// "debug" setting is on.
#include "FakeWindow.h"
#include "Log.h"
#include "Settings.h"
#include "TestHost.h"
#include "Varnow.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <utility>

namespace {

using namespace testhost;

constexpr DWORD FlushWaitMs = 5000;

// The stamp a line written now carries: the user's short date, a blank, the user's time.
std::string StampNow() {
    char date[64] = {};
    char time[64] = {};
    GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, sizeof date);
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, nullptr, nullptr, time, sizeof time);
    return std::string(date) + " " + time;
}

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override { DeleteLog(); }
    void TearDown() override {
        EnableLog(false);
        DeleteLog();
    }

    void ReadSettings(const std::string& text) {
        ini_.Write(text);
        ::Host = *shell_.Context();
        ReadConfig();
    }

    IniFile ini_;
    Shell shell_{ini_};
};

TEST_F(LogTest, DebugOffTouchesNoFile) {
    ini_.Write(Section({"debug=0", "Font=Tahoma,12,0,0"}));
    fake::Reset();
    InitGlobalModule(shell_.Context());
    fake::PumpMessages(200); // the get thread's lines and the window's, if any
    WriteLog("one more");
    DoneModule();
    EXPECT_FALSE(LogExists());
}

TEST_F(LogTest, FirstLineCreatesTheFileBesideTheModuleAndLaterStartsAppend) {
    // Not the current folder: the module's own.
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, folder);
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    SetCurrentDirectoryA(temp);
    DeleteFileA("VarnowLog.txt");

    ReadSettings(Section({"debug=1"}));
    WriteLog("first start");
    ReadSettings(Section({"debug=1"}));
    WriteLog("second start");
    EXPECT_EQ(GetFileAttributesA("VarnowLog.txt"), INVALID_FILE_ATTRIBUTES)
        << "in the current folder";
    SetCurrentDirectoryA(folder);

    EXPECT_EQ(LogMessages(),
              (std::vector<std::string>{"----------------", "ReadConfig begin", "ReadConfig end",
                                        "first start", "----------------", "ReadConfig begin",
                                        "ReadConfig end", "second start"}));
}

TEST_F(LogTest, LinesAreAppendedToWhatTheFileHeld) {
    {
        FILE* file = fopen(LogPath().c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fputs("kept from before\r\n", file);
        fclose(file);
    }
    EnableLog(true);
    WriteLog("added");
    std::vector<std::string> lines = LogMessages();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "kept from before");
    EXPECT_EQ(lines[1], "added");
}

TEST_F(LogTest, LineIsStampMessageAndLineEnd) {
    const char* messages[] = {
        "plain",
        "",                        // ends in ": "
        "Kestrune Version: 19200", // a colon of its own stays
        "100% %s %d \\ done",      // no formatting of the text
    };
    EnableLog(true);
    for (const char* message : messages) {
        SCOPED_TRACE(message);
        // A line whose second turns over while it is written is tried again.
        std::string before, after;
        for (int attempt = 0; attempt < 5; ++attempt) {
            DeleteLog();
            before = StampNow();
            WriteLog(message);
            after = StampNow();
            if (before == after) break;
        }
        ASSERT_EQ(before, after);
        EXPECT_EQ(ReadLog(), before + ": " + message + "\r\n");
    }
}

TEST_F(LogTest, LineThatCannotBeWrittenIsDroppedAndTheNextTriesAgain) {
    EnableLog(true);
    WriteLog("before");
    ASSERT_TRUE(FlushLog(FlushWaitMs));
    HANDLE held = CreateFileA(LogPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    WriteLog("lost while the file is held");
    ASSERT_TRUE(FlushLog(FlushWaitMs));
    CloseHandle(held);
    WriteLog("after");
    EXPECT_EQ(LogMessages(), (std::vector<std::string>{"before", "after"}));
}

// The log's writes wait for diskBack while it is set, as on a disk that takes nothing, and
// say so with writeHeld.
HANDLE diskBack;
HANDLE writeHeld;

BOOL WINAPI WriteWhenDiskIsBack(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                                LPOVERLAPPED overlapped) {
    if (diskBack) {
        SetEvent(writeHeld);
        WaitForSingleObject(diskBack, INFINITE);
    }
    return Real<decltype(&WriteFile)>("kernel32.dll", "WriteFile")(file, data, size, written,
                                                                   overlapped);
}

// Lines beyond what may wait for a disk that takes nothing are counted, and the count follows
// the lines that did wait, once the disk is back.
TEST_F(LogTest, LinesBeyondWhatMayWaitAreCounted) {
    constexpr int MayWait = 10000, Beyond = 5;
    ImportSwap writes("kernel32.dll", "WriteFile", reinterpret_cast<void*>(&WriteWhenDiskIsBack));
    ASSERT_TRUE(writes.Active());
    diskBack = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    writeHeld = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EnableLog(true);
    WriteLog("taken by the writer");
    ASSERT_EQ(WaitForSingleObject(writeHeld, FlushWaitMs), WAIT_OBJECT_0);
    for (int i = 0; i < MayWait + Beyond; ++i)
        WriteLog("waiting " + std::to_string(i));
    SetEvent(diskBack);
    ASSERT_TRUE(FlushLog(FlushWaitMs));
    CloseHandle(std::exchange(diskBack, nullptr));
    CloseHandle(writeHeld);

    std::vector<std::string> messages = LogMessages();
    ASSERT_EQ(messages.size(), size_t(1 + MayWait + 1));
    EXPECT_EQ(messages.front(), "taken by the writer");
    EXPECT_EQ(messages[MayWait], "waiting " + std::to_string(MayWait - 1));
    EXPECT_EQ(messages.back(), std::to_string(Beyond) + " log lines dropped");
}

TEST_F(LogTest, TwoThreadsWritingAtOnceLoseNoLineAndMixNone) {
    constexpr int LinesEach = 300;
    EnableLog(true);
    auto write = [](char name) {
        for (int i = 0; i < LinesEach; ++i)
            WriteLog(std::string("thread ") + name + " line " + std::to_string(i));
    };
    std::thread first(write, 'A');
    std::thread second(write, 'B');
    first.join();
    second.join();

    std::string text = ReadLog();
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u * LinesEach);
    std::set<std::string> seen;
    int next[2] = {};
    for (const std::string& line : lines) {
        size_t at = line.find(": thread ");
        ASSERT_NE(at, std::string::npos) << line;
        ASSERT_EQ(line.find("thread", at + 9), std::string::npos) << "two lines in one: " << line;
        std::string message = line.substr(at + 2);
        seen.insert(message);
        // Each thread's lines keep its order.
        int thread = message[7] - 'A';
        ASSERT_TRUE(thread == 0 || thread == 1) << line;
        EXPECT_EQ(message,
                  std::string("thread ") + message[7] + " line " + std::to_string(next[thread]++));
    }
    EXPECT_EQ(seen.size(), 2u * LinesEach);
}

} // namespace
