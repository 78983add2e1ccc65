// A short balloon at the display window that says what a double click copied: the beep
// alone is silent on many desktops. Window thread only.
#pragma once

#include <windows.h>
#include <string>

// Apart from the ids of the refresh's timers on the same window.
constexpr UINT_PTR BalloonTimerId = 0x100;
constexpr UINT BalloonShowMs = 2000;

void ShowCopiedBalloon(HWND window, const std::string& text);
// Hides the balloon for good and ends its timer, at stop or unload.
void DestroyBalloon();
