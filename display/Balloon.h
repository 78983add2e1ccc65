// A balloon at the display window that tells for a while of a change of address, or of
// what a double click copied (the beep alone is silent on many desktops). Window thread
// only.
#pragma once

#include <windows.h>
#include <string>

constexpr UINT_PTR BalloonTimerId = 5; // beside the schedule's timers on the window
constexpr UINT BalloonMs = 10000;
constexpr UINT CopiedBalloonMs = 2000;

void ShowChangeBalloon(HWND window, const std::string& from, const std::string& to);
void ShowCopiedBalloon(HWND window, const std::string& text);
void HideBalloon();
void CALLBACK BalloonTimerProc(HWND window, UINT message, UINT_PTR timer, DWORD time);
