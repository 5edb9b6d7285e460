#include "png_file.h"

namespace ostrel_host {

bool PngSupported() { return false; }

bool WritePng(const std::filesystem::path&, const RgbImage&, std::string* error) {
  *error = "this build writes no PNG files (it has no libpng)";
  return false;
}

}  // namespace ostrel_host
