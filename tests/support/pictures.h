// I420 test pictures made inside the tests.
#pragma once

#include <cstdint>
#include <vector>

#include "ostrel.h"

namespace ostrel_test {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bytes;  // Y, then U, then V, packed

  Picture(int w, int h) : width(w), height(h), bytes(std::size_t(w) * h * 3 / 2) {}

  std::uint8_t* plane(int index) {
    const std::size_t luma = std::size_t(width) * height;
    return bytes.data() + (index == 0 ? 0 : index == 1 ? luma : luma + luma / 4);
  }
  const std::uint8_t* plane(int index) const { return const_cast<Picture*>(this)->plane(index); }
  int plane_width(int index) const { return index == 0 ? width : width / 2; }
  int plane_height(int index) const { return index == 0 ? height : height / 2; }
  std::uint8_t at(int index, int x, int y) const { return plane(index)[std::size_t(y) * plane_width(index) + x]; }

  VideoFrameInfo info() {
    VideoFrameInfo frame{};
    frame.width = width;
    frame.height = height;
    frame.data = bytes.data();
    return frame;
  }
};

// A picture in which no two neighbouring pixels of a plane are alike and the
// planes differ from each other; `seed` makes successive frames differ.
inline Picture PatternPicture(int width, int height, int seed = 0) {
  Picture picture(width, height);
  for (int index = 0; index < 3; ++index) {
    std::uint8_t* plane = picture.plane(index);
    for (int y = 0; y < picture.plane_height(index); ++y) {
      for (int x = 0; x < picture.plane_width(index); ++x) {
        plane[std::size_t(y) * picture.plane_width(index) + x] =
            static_cast<std::uint8_t>(16 + (x * 7 + y * 13 + index * 50 + seed * 29) % 220);
      }
    }
  }
  return picture;
}

// Pseudo-random samples (xorshift32 from `seed`): a picture of about as
// many colours as pixels, for filters whose tables grow with the colours seen.
inline Picture NoisePicture(int width, int height, std::uint32_t seed = 1) {
  Picture picture(width, height);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& sample : picture.bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    sample = static_cast<std::uint8_t>(16 + (state >> 8) % 220);
  }
  return picture;
}

// The picture flipped left to right, plane by plane: what hflip gives.
inline Picture Mirrored(const Picture& source) {
  Picture mirrored = source;
  for (int index = 0; index < 3; ++index) {
    const int width = source.plane_width(index);
    for (int y = 0; y < source.plane_height(index); ++y) {
      for (int x = 0; x < width; ++x) {
        mirrored.plane(index)[std::size_t(y) * width + x] = source.at(index, width - 1 - x, y);
      }
    }
  }
  return mirrored;
}

}  // namespace ostrel_test
