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
#include "ShellProcess.h"

namespace {

using shellrun::ShellProcess;
using shellrun::ShellRun;

constexpr char ProbeIni[] = "shell_probe.ini";
constexpr char ProbeDialog[] = "HostProbe Settings";
// The start of the settings file the shell makes for the probe.
constexpr char ProbeTemplate[] = "; Settings of HostProbe, written by kestrune-shell";

std::string FullPath(const std::string& path) {
    char full[MAX_PATH];
    DWORD length = GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
    return std::string(full, length);
}

ShellRun RunShell(const std::string& arguments) {
    return ShellProcess(arguments).Finish();
}

// The field after a setting's label in the shell's settings dialog.
HWND SettingField(HWND dialog, const std::string& caption) {
    HWND label = FindWindowExA(dialog, nullptr, nullptr, (caption + ":").c_str());
    return label ? GetWindow(label, GW_HWNDNEXT) : nullptr;
}

void PressButton(HWND dialog, int id) {
    SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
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
    ExpectInOrder(
        run.Output,
        {
            "loaded ",
            "Name: Varnow",
            "Description:",
            "  Varnow 2.0",
            "  Displays IP address on desktop",
            "Settings: 18 rows",
            // a page row has no key
            "-\tpage\tGeneral\t0\t0\t",
            // flag bit and the list's three labels
            "Lookup Method\tlist (flags 0x100)\tLookup Method\t0\t2\t" + lookupLabels,
            "Refresh Time (in minutes)\tint (flags 0x100)\tRefresh Time (in minutes)\t30\t0\t",
            "Z-Order\tlist\tZ-Order\t0\t2\tDesktop | Normal | Always on top",
            "Try Other Services\tbool\tTry Other Services\t0\t0\t",
            "Notify On Change\tbool\tNotify On Change\t0\t0\t",
            "Keep Last Address\tbool\tKeep Last Address\t0\t0\t",
            // colours as 0xRRGGBB
            "Shadow Color\tcolour\tShadow Color\t0xFFFFFF\t0\t",
            "Text Area\trect\tText Area\t0\t0\t",
            "unloaded",
        });
    int rows = 0;
    for (const std::string& line : Lines(run.Output))
        rows += std::count(line.begin(), line.end(), '\t') == 5;
    EXPECT_EQ(rows, 18) << run.Output;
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
        {"--info --settings", 2, "usage: kestrune-shell.exe"},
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
            "the plug-in shows a message box (modal depth 1)",
            "the plug-in's message box is closed (modal depth 0)",
            "the plug-in asks for its settings (\"/HostProbe.plg\")",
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
        std::string text = ReadFileText(ini);
        if (c.IniBefore)
            EXPECT_EQ(text, c.IniBefore);
        else
            EXPECT_EQ(text.rfind(ProbeTemplate, 0), 0u) << text;
    }
    DeleteFileA(ini.c_str());
}

// Runs the shell on the probe and a new settings file with an option, types 5 into the
// probe's "Retries" in the settings dialog and presses the button.
ShellRun EditProbeSettings(const std::string& option, int button) {
    DeleteFileA(FullPath(ProbeIni).c_str());
    SetEnvironmentVariableA("HOSTPROBE_STARTS", nullptr);
    ShellProcess shell(std::string("--plugin HostProbe.plg --ini ") + ProbeIni + " " + option);
    HWND dialog = shellrun::WaitForWindow(nullptr, ProbeDialog, shell.Id());
    EXPECT_TRUE(dialog) << "no settings dialog";
    SendMessageA(SettingField(dialog, "Retries"), WM_SETTEXT, 0, LPARAM("5"));
    PressButton(dialog, button);
    ShellRun run = shell.Finish();
    EXPECT_EQ(run.ExitCode, 0u) << run.Output;
    return run;
}

// Without --editor the configure request opens the settings dialog; its OK writes the
// change and restarts the plug-in once, from the shell's own loop.
TEST(ShellHost, OpensTheSettingsDialogAndRestartsOnceAfterOK) {
    std::string ini = FullPath(ProbeIni);
    ShellRun run = EditProbeSettings("--seconds 8", IDOK);
    ExpectInOrder(run.Output, {
                                  "created " + ini,
                                  "probe: start 1 ",
                                  "the plug-in asks for its settings (\"/HostProbe.plg\")",
                                  "settings dialog open",
                                  "1 setting(s) written to " + ini,
                                  "restarting the plug-in",
                                  "probe: start 2 ",
                                  "8 seconds are up",
                              });
    // The dialog's close is told before the restart or after it, as the OK comes while the
    // probe's start still runs its loop or later.
    EXPECT_EQ(shellrun::Count(run.Output, "settings dialog closed"), 1u) << run.Output;
    EXPECT_EQ(shellrun::Count(run.Output, "restarting the plug-in"), 1u) << run.Output;
    std::string text = ReadFileText(ini);
    EXPECT_EQ(text.rfind(ProbeTemplate, 0), 0u) << text;
    EXPECT_NE(text.find("\r\n;Retries=3\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nRetries=5\r\n"), std::string::npos) << text;
    DeleteFileA(ini.c_str());
}

// --settings: the dialog alone, on a settings file made for it; the plug-in never starts,
// and Cancel writes nothing.
TEST(ShellHost, SettingsOptionOpensTheDialogAlone) {
    std::string ini = FullPath(ProbeIni);
    ShellRun run = EditProbeSettings("--settings", IDCANCEL);
    ExpectInOrder(run.Output,
                  {"created " + ini, "settings dialog open", "settings dialog closed", "unloaded"});
    EXPECT_EQ(run.Output.find("probe:"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("written"), std::string::npos) << run.Output;
    EXPECT_EQ(ReadFileText(ini).rfind(ProbeTemplate, 0), 0u);
    DeleteFileA(ini.c_str());
}

} // namespace
