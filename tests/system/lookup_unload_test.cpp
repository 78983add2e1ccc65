// The real Varnow.plg, loaded as the shell loads it beside the real KestruneEx.dll and
// starter.dll: stopped while its lookup hangs and unloaded at once, then loaded and started
// again. The abandoned fetch must neither crash nor hang the process, nor keep a reload from
// working, and once it ends the module really goes.
#include "HttpFixture.h"
#include "KestruneSDK.h"
#include "LookupSupport.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr char PluginFile[] = "Varnow.plg";
constexpr char Address[] = "203.0.113.7";
constexpr DWORD WaitMs = 10000;

typedef void(KESTRUNE_API* InitGlobalModuleFn)(const HostContext* host);
typedef void(KESTRUNE_API* DoneModuleFn)();

struct Plugin {
    HMODULE Module = nullptr;
    InitGlobalModuleFn Init = nullptr;
    DoneModuleFn Done = nullptr;
};

Plugin Load() {
    Plugin plugin;
    plugin.Module = LoadLibraryA(PluginFile);
    if (!plugin.Module) return plugin;
    plugin.Init = reinterpret_cast<InitGlobalModuleFn>(
        reinterpret_cast<void*>(GetProcAddress(plugin.Module, "InitGlobalModule")));
    plugin.Done = reinterpret_cast<DoneModuleFn>(
        reinterpret_cast<void*>(GetProcAddress(plugin.Module, "DoneModule")));
    return plugin;
}

// Dispatches this thread's messages until done() holds or ms pass; returns done().
template <typename Done> bool PumpUntil(Done done, DWORD ms) {
    DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        if (done()) return true;
        if (GetTickCount() - start > ms) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

void Pump(DWORD ms) {
    PumpUntil([] { return false; }, ms);
}

bool Loaded() {
    return GetModuleHandleA(PluginFile) != nullptr;
}

// Starts the plug-in and waits for its first lookup to show the address.
void StartAndLookUp(const Plugin& plugin, const testhost::Shell& shell) {
    testhost::DeleteLog();
    plugin.Init(shell.Context());
    EXPECT_TRUE(PumpUntil([] { return HasLine(std::string("IPText: ") + Address); }, WaitMs));
    plugin.Done();
    FreeLibrary(plugin.Module);
}

TEST(LookupUnload, UnloadRightAfterStopWhileTheLookupHangs) {
    ASSERT_NE(ProxyPort(), 0) << "http_proxy must name the fixture's port";
    testhost::IniFile settings(testhost::Section({"debug=1"}));
    testhost::Shell shell(settings);
    std::optional<http::HttpFixture> server(std::in_place, ProxyPort(), http::Silent());
    testhost::DeleteLog();

    Plugin first = Load();
    ASSERT_TRUE(first.Init && first.Done) << "cannot load " << PluginFile;
    first.Init(shell.Context());
    ASSERT_TRUE(PumpUntil([&] { return server->Requests().size() == 1; }, WaitMs));
    first.Done();
    FreeLibrary(first.Module);
    std::vector<std::string> lines = testhost::LogMessages();
    // The abandoned fetch still runs in the module's code, and holds it.
    EXPECT_TRUE(Loaded());

    Pump(1000);
    EXPECT_EQ(testhost::LogMessages(), lines);

    // A start while the old fetch still hangs.
    server->SetAnswer(http::Reply("HTTP/1.1 200 OK", Address));
    Plugin second = Load();
    ASSERT_TRUE(second.Init && second.Done);
    StartAndLookUp(second, shell);

    // The hanging connection closes: the old fetch ends and lets the module go.
    server.reset();
    EXPECT_TRUE(PumpUntil([] { return !Loaded(); }, WaitMs));

    // And a fresh load works as the first did.
    server.emplace(ProxyPort(), http::Reply("HTTP/1.1 200 OK", Address));
    Plugin third = Load();
    ASSERT_TRUE(third.Init && third.Done);
    StartAndLookUp(third, shell);
    EXPECT_TRUE(PumpUntil([] { return !Loaded(); }, WaitMs));
}

} // namespace
