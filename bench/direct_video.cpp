#include "direct_video.h"

namespace ostrel_bench {

DirectVideoLoop::DirectVideoLoop(int width, int height, const char* description)
    : width_(width), height_(height) {
  ok_ = Build(description);
}

bool DirectVideoLoop::Build(const char* description) {
  ostrel_direct::DirectGraph direct(LinkedFunctions());
  ostrel_direct::DirectStep failed;
  const int result = ostrel_direct::BuildDirectVideoGraph(LinkedFunctions(), width_, height_, description, &direct,
                                                          &failed);
  TakeDirectGraph(&direct, &graph_, &source_, &sink_);
  return result >= 0;
}

int DirectVideoLoop::Process(std::uint8_t* picture) {
  FramePtr input(av_frame_alloc());
  if (input == nullptr) return -1;
  if (av_image_fill_arrays(input->data, input->linesize, picture, AV_PIX_FMT_YUV420P, width_, height_, 1) <
      0) {
    return -1;
  }
  input->width = width_;
  input->height = height_;
  input->format = AV_PIX_FMT_YUV420P;
  FramePtr output(av_frame_alloc());
  if (output == nullptr) return -1;
  if (av_buffersrc_add_frame(source_, input.get()) < 0) return -1;
  const int pulled = av_buffersink_get_frame(sink_, output.get());
  if (pulled == AVERROR(EAGAIN)) return 0;
  if (pulled < 0) return -1;
  if (output->format != AV_PIX_FMT_YUV420P) return -1;

  // The same arrays describe the host's packed planes as destinations.
  std::uint8_t* planes[4];
  int linesizes[4];
  av_image_fill_arrays(planes, linesizes, picture, AV_PIX_FMT_YUV420P, width_, height_, 1);
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? height_ : height_ / 2;
    const int row_bytes = plane == 0 ? width_ : width_ / 2;
    av_image_copy_plane(planes[plane], linesizes[plane], output->data[plane], output->linesize[plane],
                        row_bytes, rows);
  }
  // A double-rate graph (w3fdif) gives two pictures a push: the surplus is
  // dropped, as the library drops it, so that none piles up in the sink.
  for (;;) {
    av_frame_unref(output.get());
    if (av_buffersink_get_frame(sink_, output.get()) < 0) break;
  }
  return 1;
}

}  // namespace ostrel_bench
