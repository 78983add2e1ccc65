// The texts of the store's value kinds. Every parser takes the value as stored, without
// surrounding blanks, and fails on anything but its own format.
#pragma once

#include <windows.h>
#include <string>

// 1/0, true/false, yes/no, on/off, in any case.
bool ParseBool(const std::string& text, BOOL& value);
// Signed decimal within 32 bits.
bool ParseInt(const std::string& text, int& value);
// One to eight hex digits after an optional "#" or "0x": colours as 0xRRGGBB.
bool ParseHex(const std::string& text, DWORD& value);
// Exactly count signed decimals separated by commas, blanks allowed around each.
bool ParseInts(const std::string& text, int* values, size_t count);

constexpr int MaxPointSize = 1000;

// "Face,PointSize,Bold,Italic"; the face may hold commas of its own.
struct FontDescription {
    std::string Face;
    int PointSize;
    BOOL Bold;
    BOOL Italic;
};
bool ParseFont(const std::string& text, FontDescription& font);
// A point size as a GDI font height (negative: the character height) at the screen's pixels
// per inch, and a font height back in points.
int FontHeightOf(int pointSize);
int PointSizeOfHeight(LONG height);

// The texts that read back as the value: "1"/"0", decimal, RRGGBB, and the forms above.
std::string FormatBool(BOOL value);
std::string FormatColor(DWORD value);
std::string FormatFont(const FontDescription& font);
std::string FormatPoint(const POINT& point);
std::string FormatRect(const RECT& rect);
