// What the store gives for a font, point or rectangle that is missing or malformed: a first
// window that can be seen and read, whatever the section holds.
#pragma once

#include "ValueFormat.h"

#include <windows.h>
#include <string>
#include <vector>

// The desktop's own face at a size that reads well on any wallpaper.
FontDescription DefaultFont();
// Well inside the primary monitor's work area, towards its top right.
POINT DefaultPoint();
// The size of the image file at path, as the system's imaging components read it.
bool ImageSize(const std::string& path, SIZE& size);
// From the origin, room for the longest of the texts in the font, with a margin all round
// and never wider than the primary monitor's work area.
RECT AreaForTexts(HFONT font, const std::vector<std::string>& texts);
