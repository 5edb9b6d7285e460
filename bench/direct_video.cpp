#include "direct_video.h"

#include <cstdio>

namespace ostrel_bench {

DirectVideoLoop::DirectVideoLoop(int width, int height, const char* description)
    : width_(width), height_(height) {
  ok_ = Build(description);
}

bool DirectVideoLoop::Build(const char* description) {
  graph_.reset(avfilter_graph_alloc());
  if (graph_ == nullptr) return false;
  graph_->nb_threads = 1;
  char args[256];
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=0:time_base=1/25:pixel_aspect=1/1", width_,
                height_);
  if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args, nullptr,
                                   graph_.get()) < 0) {
    return false;
  }
  if (avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                   graph_.get()) < 0) {
    return false;
  }
  InOutPtr outputs(avfilter_inout_alloc());
  InOutPtr inputs(avfilter_inout_alloc());
  if (outputs == nullptr || inputs == nullptr) return false;
  outputs->name = av_strdup("in");
  outputs->filter_ctx = source_;
  inputs->name = av_strdup("out");
  inputs->filter_ctx = sink_;
  AVFilterInOut* open_inputs = inputs.release();
  AVFilterInOut* open_outputs = outputs.release();
  const int parsed =
      avfilter_graph_parse_ptr(graph_.get(), description, &open_inputs, &open_outputs, nullptr);
  inputs.reset(open_inputs);
  outputs.reset(open_outputs);
  if (parsed < 0) return false;
  return avfilter_graph_config(graph_.get(), nullptr) >= 0;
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
  return 1;
}

}  // namespace ostrel_bench
