// Runs kestrune-shell.exe as a person would and reads what it prints.
#include <gtest/gtest.h>

#include <windows.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Services.h"

namespace {

constexpr DWORD ShellTimeoutMs = 60000;
constexpr char ProbeIni[] = "shell_probe.ini";
constexpr char NewIniText[] = "[Varnow]\r\n";

struct ShellRun {
    DWORD ExitCode;
    std::string Output; // stdout and stderr, line ends as "\n"
};

std::string BinFolder() {
    char path[MAX_PATH];
    std::string exe(path, GetModuleFileNameA(nullptr, path, MAX_PATH));
    return exe.substr(0, exe.find_last_of('\\') + 1);
}

std::string FullPath(const std::string& path) {
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    return std::string(full, length);
}

std::string ReadAll(HANDLE file) {
    std::string text;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got)
        text.append(buffer, got);
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Output goes to a file rather than a pipe, so that a chatty shell can never block.
ShellRun RunShell(const std::string& arguments) {
    std::string outputPath = BinFolder() + "shell_test_output.txt";
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output = CreateFileA(outputPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(output, INVALID_HANDLE_VALUE);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process{};
    std::string command = "\"" + BinFolder() + "kestrune-shell.exe\" " + arguments;
    ShellRun run{~0u, ""};
    if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process)) {
        if (WaitForSingleObject(process.hProcess, ShellTimeoutMs) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "kestrune-shell " << arguments << " did not end";
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, ShellTimeoutMs);
        }
        GetExitCodeProcess(process.hProcess, &run.ExitCode);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    } else {
        ADD_FAILURE() << "cannot start " << command << " (error " << GetLastError() << ")";
    }
    run.Output = ReadAll(output);
    CloseHandle(output);
    DeleteFileA(outputPath.c_str());
    return run;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// Each expected piece must show up in a later line than the one before it.
void ExpectInOrder(const std::string& output, const std::vector<std::string>& expected) {
    std::vector<std::string> lines = Lines(output);
    size_t next = 0;
    for (const std::string& piece : expected) {
        while (next < lines.size() && lines[next].find(piece) == std::string::npos)
            ++next;
        if (next == lines.size()) {
            ADD_FAILURE() << "missing, or out of order: \"" << piece << "\" in\n" << output;
            return;
        }
        ++next;
    }
}

std::string ReadFileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

void WriteFileText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ShellInfo, PrintsTheSchemaOfVarnow) {
    ShellRun run = RunShell("--info");
    ASSERT_EQ(run.ExitCode, 0u) << run.Output;
    std::string lookupLabels = std::string(LookupServices[0].Host) + " | " +
                               LookupServices[1].Host + " | " + LookupServices[2].Host;
    ExpectInOrder(run.Output,
                  {
                      "loaded ",
                      "Name: Varnow",
                      "Description:",
                      "  Varnow 2.0",
                      "  Displays IP address on desktop",
                      "Settings: 15 rows",
                      // a page row has no key
                      "-\t0x01A\tGeneral\t0\t0\t",
                      // flag bit and the list's three labels
                      "Lookup Method\t0x110\tLookup Method\t0\t2\t" + lookupLabels,
                      "Refresh Time (in minutes)\t0x102\tRefresh Time (in minutes)\t30\t0\t",
                      "Z-Order\t0x010\tZ-Order\t0\t2\tDesktop | Normal | Always on top",
                      // colours as 0xRRGGBB
                      "Shadow Color\t0x006\tShadow Color\t0xFFFFFF\t0\t",
                      "Text Area\t0x016\tText Area\t0\t0\t",
                      "unloaded",
                  });
    int rows = 0;
    for (const std::string& line : Lines(run.Output))
        rows += line.find("\t0x") != std::string::npos;
    EXPECT_EQ(rows, 15) << run.Output;
}

TEST(ShellErrors, FailsWithAClearMessage) {
    struct Case {
        const char* Arguments;
        DWORD ExitCode;
        const char* Message;
    } cases[] = {
        // no such file, with and without a window
        {"--plugin NoSuchPlugin.plg --info", 1, "cannot load "},
        {"--plugin NoSuchPlugin.plg --seconds 1", 1, "NoSuchPlugin.plg (error 126)"},
        // a DLL, but no plug-in
        {"--plugin C:\\windows\\system32\\version.dll --seconds 1", 1,
         "does not export GetPluginInfo"},
        {"--seconds 0", 2, "usage: kestrune-shell.exe"},
        {"--seconds 5x", 2, "usage: kestrune-shell.exe"},
        {"--bogus", 2, "usage: kestrune-shell.exe"},
        // an option without its value
        {"--info --ini", 2, "usage: kestrune-shell.exe"},
    };
    for (const Case& c : cases) {
        ShellRun run = RunShell(c.Arguments);
        EXPECT_EQ(run.ExitCode, c.ExitCode) << c.Arguments << "\n" << run.Output;
        EXPECT_NE(run.Output.find(c.Message), std::string::npos) << c.Arguments << "\n"
                                                                 << run.Output;
        EXPECT_EQ(run.Output.find("started"), std::string::npos) << run.Output;
    }
}

// The probe plug-in asks to be configured on its first start; the shell opens the
// settings and then restarts it, never from inside the probe's own message loop.
TEST(ShellHost, ServesTheProbeAndRestartsItAfterConfigure) {
    struct Case {
        const char* Editor;
        const char* IniBefore;    // nullptr: no file yet
        const char* OpenedLine;   // while the probe's InitGlobalModule runs
        const char* ReopenedLine; // before the restart, nullptr: none
    } cases[] = {
        {"none", nullptr, "no editor; ", nullptr},
        // an editor that closes at once; the user's settings stay as they are
        {"\"cmd.exe /c rem\"", "[Varnow]\r\nDefaultText=mine\r\n", "editing with cmd.exe /c rem",
         "the editor has closed"},
    };
    std::string ini = FullPath(ProbeIni);
    for (const Case& c : cases) {
        DeleteFileA(ini.c_str());
        if (c.IniBefore) WriteFileText(ini, c.IniBefore);
        SetEnvironmentVariableA("HOSTPROBE_STARTS", nullptr);
        ShellRun run = RunShell(std::string("--plugin HostProbe.plg --ini ") + ProbeIni +
                                " --seconds 5 --editor " + c.Editor);
        EXPECT_EQ(run.ExitCode, 0u) << run.Output;
        std::string host =
            "entry=HostProbe.plg config=" + ini + " os=ok wnd=own param=exe reserved=zero";
        std::vector<std::string> expected = {
            "loaded " + FullPath("HostProbe.plg"),
            "probe: start 1 " + host,
            "HM_BEGINMODAL (depth 1)",
            "HM_ENDMODAL (depth 0)",
            "HM_CONFIGURE \"/HostProbe.plg\"",
            c.OpenedLine,
            "probe: init end",
            "started",
        };
        if (c.ReopenedLine) expected.push_back(c.ReopenedLine);
        expected.insert(expected.end(), {
                                            "restarting the plug-in",
                                            "probe: done",
                                            "stopped",
                                            "unloaded",
                                            "loaded ",
                                            "probe: start 2 " + host,
                                            "started",
                                            "5 seconds are up",
                                            "probe: done",
                                            "stopped",
                                            "unloaded",
                                        });
        ExpectInOrder(run.Output, expected);
        EXPECT_EQ(ReadFileText(ini), c.IniBefore ? c.IniBefore : NewIniText);
    }
    DeleteFileA(ini.c_str());
}

} // namespace
