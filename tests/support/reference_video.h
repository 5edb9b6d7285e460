// A video graph built directly with the FFmpeg libraries the shared run-time
// loaded and driven as FFmpeg's own tools drive one: every frame in its own
// buffer, stamped with its index in the time base of 1/25 at 25 frames per
// second, and every picture the graph has pulled after each push.
#pragma once

#include <vector>

#include "pictures.h"

namespace ostrel_test {

class ReferenceVideoGraph {
 public:
  ReferenceVideoGraph(int width, int height, const char* description);
  ~ReferenceVideoGraph();
  ReferenceVideoGraph(const ReferenceVideoGraph&) = delete;
  ReferenceVideoGraph& operator=(const ReferenceVideoGraph&) = delete;

  bool ok() const { return ok_; }

  // Pushes the next frame and returns the YUV420P pictures the graph then
  // hands out, in order (none while a filter holds its input back).
  std::vector<Picture> Process(const Picture& picture);

 private:
  struct Impl;
  Impl* impl_;
  bool ok_ = false;
};

}  // namespace ostrel_test
