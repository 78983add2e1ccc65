// A balloon at the display window that tells of a change of address for a while.
// Window thread only.
#pragma once

#include <windows.h>
#include <string>

constexpr UINT_PTR BalloonTimerId = 5; // beside the schedule's timers on the window
constexpr UINT BalloonMs = 10000;

void ShowChangeBalloon(HWND window, const std::string& from, const std::string& to);
void HideBalloon();
void CALLBACK BalloonTimerProc(HWND window, UINT message, UINT_PTR timer, DWORD time);
