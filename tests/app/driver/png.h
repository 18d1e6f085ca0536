// A minimal PNG writer (8-bit RGB, uncompressed deflate) for the driver's screenshots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumo::gui_test {

// `rgb` holds height rows of width pixels, three bytes each, top row first.
// Returns false when the file cannot be written.
bool WritePng(const std::wstring& path, int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace lumo::gui_test
