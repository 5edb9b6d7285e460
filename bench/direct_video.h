// The video job done straight on libavfilter: buffer -> description ->
// buffersink on one thread, the host's I420 frame pushed and copied back.
#pragma once

#include <cstdint>

#include "ffmpeg.h"

namespace ostrel_bench {

class DirectVideoLoop {
 public:
  DirectVideoLoop(int width, int height, const char* description);

  bool ok() const { return ok_; }

  // Runs one packed I420 picture through the graph and copies the output's
  // three planes back over it. 1 when copied back, 0 when no output came, -1
  // on failure.
  int Process(std::uint8_t* picture);

 private:
  bool Build(const char* description);

  int width_;
  int height_;
  GraphPtr graph_;
  AVFilterContext* source_ = nullptr;
  AVFilterContext* sink_ = nullptr;
  bool ok_ = false;
};

}  // namespace ostrel_bench
