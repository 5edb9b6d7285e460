// A host's frame of a test picture in a GuardedBuffer: exactly the picture's
// bytes, then an inaccessible page, so a read or write past the frame faults.
#pragma once

#include <cstring>

#include "guarded_buffer.h"
#include "pictures.h"

namespace ostrel_test {

class GuardedFrame {
 public:
  explicit GuardedFrame(const Picture& picture) : buffer_(picture.bytes.size()) {
    std::memcpy(buffer_.data(), picture.bytes.data(), picture.bytes.size());
    info_.width = picture.width;
    info_.height = picture.height;
    info_.data = buffer_.data();
  }

  VideoFrameInfo* info() { return &info_; }
  std::uint8_t* data() const { return buffer_.data(); }
  // Whether the frame still holds `picture`'s bytes.
  bool Holds(const Picture& picture) const {
    return std::memcmp(buffer_.data(), picture.bytes.data(), picture.bytes.size()) == 0;
  }

 private:
  GuardedBuffer buffer_;
  VideoFrameInfo info_{};
};

}  // namespace ostrel_test
