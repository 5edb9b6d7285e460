// PNG output for the demo's summary picture. One implementation per build:
// libpng (png_file_libpng.cpp), or none where libpng is not available
// (png_file_none.cpp, the Windows build).
#pragma once

#include <filesystem>
#include <string>

#include "image.h"

namespace ostrel_host {

bool PngSupported();

// Writes `image` as an 8-bit RGB PNG to `file`.
bool WritePng(const std::filesystem::path& file, const RgbImage& image, std::string* error);

}  // namespace ostrel_host
