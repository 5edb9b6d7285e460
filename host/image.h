// RGB pictures for the demo: drawing, a 5x7 bitmap font for labels, and
// conversion from and to the I420 frames the library takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel_host {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

struct RgbImage {
  RgbImage(int width, int height, Rgb fill = {});
  int width;
  int height;
  std::vector<std::uint8_t> pixels;  // rows top to bottom, 3 bytes per pixel

  void Set(int x, int y, Rgb colour);
  Rgb Get(int x, int y) const;
  void FillRect(int x, int y, int w, int h, Rgb colour);
  void FillCircle(int cx, int cy, int radius, Rgb colour);
  void Paste(const RgbImage& source, int x, int y);
  // Upper-case 5x7 glyphs, `scale` pixels per dot, 6 dots per character.
  void DrawText(int x, int y, const std::string& text, Rgb colour, int scale = 1);
};

int TextWidth(const std::string& text, int scale = 1);

// BT.601 limited range, chroma averaged over each 2x2 block. Even sizes.
std::vector<std::uint8_t> RgbToI420(const RgbImage& image);
RgbImage I420ToRgb(const std::vector<std::uint8_t>& planes, int width, int height);

}  // namespace ostrel_host
