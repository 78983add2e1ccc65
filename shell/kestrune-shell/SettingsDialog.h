// The settings dialog the shell builds from a plug-in's schema: a tab per page, a labelled
// control per setting chosen by its kind. OK and Apply check every changed value, then
// write those alone into the settings file; Cancel writes nothing. One dialog at a time,
// modeless, on the thread that runs the shell's message loop.
#pragma once

#include "Schema.h"

#include <windows.h>
#include <string>

struct SettingsDialogSetup {
    HWND Owner;
    UINT WrittenMessage; // posted to Owner after a write; wParam: the number of keys written
    UINT ClosedMessage;  // posted to Owner once the dialog has gone
    std::string IniPath;
};

// The dialog's window, or nullptr when it could not be made. An open dialog comes to the
// front instead.
HWND OpenSettingsDialog(const Schema& schema, const SettingsDialogSetup& setup);
HWND SettingsDialog();
// For the message loop: true when the message was the dialog's (keyboard navigation).
bool IsSettingsDialogMessage(MSG& message);
