/*
 * Draws simple labelled pictures in memory and converts them to and from planar I420 frames.
 * Drawing comes down to Set, which drops pixels outside the picture, so shapes, pasted images and
 * text may hang over an edge. DrawText looks up each character in the font table and paints its
 * dots as small rectangles. Both converters share one plane layout, Y then U then V with no
 * padding between rows, so a frame from one can be handed to the other.
 */
#include "image.h"

#include <algorithm>
#include <cctype>

namespace ostrel_host {
namespace {

// One character, its rows stored top to bottom. Only the low five bits of a row are drawn;
// DrawText never tests the upper three.
struct Glyph {
  char character;
  std::uint8_t rows[7];  // five dots a row, most significant bit on the left
};

// Searched from the front, so order does not matter. '?' has to stay in the table: GlyphFor falls
// back on it by calling itself and would recurse without end if it were gone. Letters need
// upper-case entries only.
constexpr Glyph kFont[] = {
    {' ', {0, 0, 0, 0, 0, 0, 0}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x11, 0x1F, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'.', {0, 0, 0, 0, 0, 0x0C, 0x0C}},
    {',', {0, 0, 0, 0, 0x0C, 0x04, 0x08}},
    {':', {0, 0x0C, 0x0C, 0, 0x0C, 0x0C, 0}},
    {';', {0, 0x0C, 0x0C, 0, 0x0C, 0x04, 0x08}},
    {'%', {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03}},
    {'=', {0, 0, 0x1F, 0, 0x1F, 0, 0}},
    {'-', {0, 0, 0, 0x1F, 0, 0, 0}},
    {'+', {0, 0x04, 0x04, 0x1F, 0x04, 0x04, 0}},
    {'(', {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}},
    {')', {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08}},
    {'/', {0, 0x01, 0x02, 0x04, 0x08, 0x10, 0}},
    {'"', {0x0A, 0x0A, 0x0A, 0, 0, 0, 0}},
    {'\'', {0x0C, 0x04, 0x08, 0, 0, 0, 0}},
    {'<', {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}},
    {'>', {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}},
    {'_', {0, 0, 0, 0, 0, 0, 0x1F}},
    {'!', {0x04, 0x04, 0x04, 0x04, 0, 0, 0x04}},
    {'?', {0x0E, 0x11, 0x01, 0x02, 0x04, 0, 0x04}},
};

const Glyph& GlyphFor(char c) {
  // The cast to unsigned char matters because toupper is undefined for negative values other than
  // EOF, which a signed char can hold.
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const Glyph& glyph : kFont) {
    if (glyph.character == upper) return glyph;
  }
  return GlyphFor('?');
}

// Adding 0.5 before the truncating cast rounds to nearest, and clamping comes before the cast
// because an out-of-range double has no defined conversion: 234.6 gives 235, -20 gives 0, 300
// gives 255.
std::uint8_t Clamp8(double value) { return static_cast<std::uint8_t>(std::clamp(value + 0.5, 0.0, 255.0)); }

}  // namespace

RgbImage::RgbImage(int w, int h, Rgb fill)
    : width(w), height(h), pixels(static_cast<std::size_t>(w) * h * 3) {
  FillRect(0, 0, w, h, fill);
}

void RgbImage::Set(int x, int y, Rgb colour) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
  p[0] = colour.r;
  p[1] = colour.g;
  p[2] = colour.b;
}

// Unlike Set this does not check its coordinates; the caller must keep them inside the picture.
Rgb RgbImage::Get(int x, int y) const {
  const std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

void RgbImage::FillRect(int x, int y, int w, int h, Rgb colour) {
  // The rectangle is clipped to the picture before looping: x = -3 with w = 5 fills columns 0 and
  // 1. A zero or negative size fills nothing.
  for (int row = std::max(y, 0); row < std::min(y + h, height); ++row) {
    for (int column = std::max(x, 0); column < std::min(x + w, width); ++column) Set(column, row, colour);
  }
}

void RgbImage::FillCircle(int cx, int cy, int radius, Rgb colour) {
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      // Compares squared distances, so no root is needed. With radius 2 the offset (1, 1) is
      // painted, as 2 <= 4, but (2, 1) is not, as 5 > 4. Radius 0 paints the centre pixel alone.
      if (dx * dx + dy * dy <= radius * radius) Set(cx + dx, cy + dy, colour);
    }
  }
}

void RgbImage::Paste(const RgbImage& source, int x, int y) {
  for (int row = 0; row < source.height; ++row) {
    for (int column = 0; column < source.width; ++column) Set(x + column, y + row, source.Get(column, row));
  }
}

void RgbImage::DrawText(int x, int y, const std::string& text, Rgb colour, int scale) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const Glyph& glyph = GlyphFor(text[i]);
    // Each character advances by six dots, five drawn and one left as a gap. At scale 2 the third
    // character starts 24 pixels right of x. Unset dots are not painted, so the background shows
    // through.
    const int left = x + static_cast<int>(i) * 6 * scale;
    for (int row = 0; row < 7; ++row) {
      for (int dot = 0; dot < 5; ++dot) {
        if ((glyph.rows[row] >> (4 - dot)) & 1)
          FillRect(left + dot * scale, y + row * scale, scale, scale, colour);
      }
    }
  }
}

// The gap after the last character is not counted: three characters at scale 2 are (3 * 6 - 1) * 2
// = 34 pixels wide. The empty case is separate because the formula would turn negative.
int TextWidth(const std::string& text, int scale) {
  return text.empty() ? 0 : (static_cast<int>(text.size()) * 6 - 1) * scale;
}

std::vector<std::uint8_t> RgbToI420(const RgbImage& image) {
  const int w = image.width, h = image.height;
  // One byte of Y per pixel plus a quarter as many of U and of V: a 4x2 picture takes 8 + 2 + 2 =
  // 12 bytes.
  std::vector<std::uint8_t> planes(static_cast<std::size_t>(w) * h * 3 / 2);
  std::uint8_t* y_plane = planes.data();
  std::uint8_t* u_plane = y_plane + static_cast<std::size_t>(w) * h;
  std::uint8_t* v_plane = u_plane + static_cast<std::size_t>(w / 2) * (h / 2);
  for (int row = 0; row < h; ++row) {
    for (int column = 0; column < w; ++column) {
      const Rgb p = image.Get(column, row);
      // Black maps to 16 and white to 235, the ends of the limited range.
      y_plane[static_cast<std::size_t>(row) * w + column] =
          Clamp8(16 + 0.257 * p.r + 0.504 * p.g + 0.098 * p.b);
    }
  }
  for (int row = 0; row < h / 2; ++row) {
    for (int column = 0; column < w / 2; ++column) {
      double r = 0, g = 0, b = 0;
      for (int k = 0; k < 4; ++k) {
        // The bits of k walk the 2x2 block: the low bit picks the column, the high bit the row.
        const Rgb p = image.Get(column * 2 + (k & 1), row * 2 + (k >> 1));
        r += p.r / 4.0;
        g += p.g / 4.0;
        b += p.b / 4.0;
      }
      const std::size_t at = static_cast<std::size_t>(row) * (w / 2) + column;
      // The weights in each chroma line add up to zero, so any grey gives 128 in both planes.
      u_plane[at] = Clamp8(128 - 0.148 * r - 0.291 * g + 0.439 * b);
      v_plane[at] = Clamp8(128 + 0.439 * r - 0.368 * g - 0.071 * b);
    }
  }
  return planes;
}

// Expects `planes` to hold width * height * 3 / 2 bytes in the layout RgbToI420 writes; the size
// is not checked.
RgbImage I420ToRgb(const std::vector<std::uint8_t>& planes, int width, int height) {
  RgbImage image(width, height);
  const std::uint8_t* y_plane = planes.data();
  const std::uint8_t* u_plane = y_plane + static_cast<std::size_t>(width) * height;
  const std::uint8_t* v_plane = u_plane + static_cast<std::size_t>(width / 2) * (height / 2);
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      // The four pixels of a 2x2 block read the same chroma sample. At width 4, pixels (2, 2) and
      // (3, 3) both use index 1 * 2 + 1 = 3.
      const std::size_t chroma = static_cast<std::size_t>(row / 2) * (width / 2) + column / 2;
      const double y = 1.164 * (y_plane[static_cast<std::size_t>(row) * width + column] - 16);
      const double u = u_plane[chroma] - 128.0;
      const double v = v_plane[chroma] - 128.0;
      // Clamp8 is needed here because Y, U and V values can combine to a colour outside 0 to 255;
      // Y below 16 would otherwise go negative.
      image.Set(column, row,
                {Clamp8(y + 1.596 * v), Clamp8(y - 0.392 * u - 0.813 * v), Clamp8(y + 2.017 * u)});
    }
  }
  return image;
}

}  // namespace ostrel_host
