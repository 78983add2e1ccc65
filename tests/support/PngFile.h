// Skin images for tests: a PNG written by the system's encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// pixels: straight (not premultiplied) 0xAARRGGBB, top row first.
bool WritePng(const std::string& path, int width, int height, const std::vector<uint32_t>& pixels);
