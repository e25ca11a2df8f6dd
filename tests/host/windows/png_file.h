#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::host::test {

// Writes 8-bit RGB pixels, row by row from the top, as a PNG file (stored, not compressed:
// screenshots are written rarely and looked at by people). Whether it was written.
bool writePng(const std::wstring& path, int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace ostrel::host::test
