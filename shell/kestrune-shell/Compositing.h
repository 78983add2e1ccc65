// Whether the desktop blends layered windows with what lies behind them. Windows always does;
// on an X display under Wine that takes a compositing manager, which the desktop helper
// beside the shell (xdesktop.py) looks for.
#pragma once

#include <string>

enum class Compositing { On, Off, Unknown };

// folder: the shell's own, ending in a path separator.
Compositing DesktopCompositing(const std::string& folder);
