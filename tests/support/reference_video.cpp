#include "reference_video.h"

#include <cstring>
#include <stdexcept>

#include "shared_direct.h"

namespace ostrel_test {

struct ReferenceVideoGraph::Impl {
  const ostrel_direct::DirectFunctions& f = SharedDirectFunctions();
  ostrel_direct::DirectGraph graph{f};
  int width = 0;
  int height = 0;
  long long next_pts = 0;
};

ReferenceVideoGraph::ReferenceVideoGraph(int width, int height, const char* description)
    : impl_(new Impl) {
  impl_->width = width;
  impl_->height = height;
  ostrel_direct::DirectStep failed;
  ok_ = ostrel_direct::BuildDirectVideoGraph(impl_->f, width, height, description, &impl_->graph, &failed) >= 0;
}

ReferenceVideoGraph::~ReferenceVideoGraph() { delete impl_; }

std::vector<Picture> ReferenceVideoGraph::Process(const Picture& picture) {
  Impl& g = *impl_;
  const ostrel_direct::DirectFunctions& f = g.f;
  AVFrame* in = f.av_frame_alloc();
  in->width = g.width;
  in->height = g.height;
  in->format = AV_PIX_FMT_YUV420P;
  if (f.av_frame_get_buffer(in, 0) < 0) throw std::runtime_error("reference graph: no frame buffer");
  for (int index = 0; index < 3; ++index) {
    for (int y = 0; y < picture.plane_height(index); ++y) {
      std::memcpy(in->data[index] + static_cast<std::ptrdiff_t>(y) * in->linesize[index],
                  picture.plane(index) + static_cast<std::size_t>(y) * picture.plane_width(index),
                  static_cast<std::size_t>(picture.plane_width(index)));
    }
  }
  in->pts = g.next_pts++;
  if (f.av_buffersrc_add_frame(g.graph.source, in) < 0) throw std::runtime_error("reference graph: push failed");
  f.av_frame_free(&in);

  std::vector<Picture> pictures;
  AVFrame* out = f.av_frame_alloc();
  // Bounded, for graphs that make pictures without end.
  while (pictures.size() < 64 && f.av_buffersink_get_frame(g.graph.sink, out) >= 0) {
    if (out->format == AV_PIX_FMT_YUV420P) {
      Picture result(out->width, out->height);
      for (int index = 0; index < 3; ++index) {
        for (int y = 0; y < result.plane_height(index); ++y) {
          std::memcpy(result.plane(index) + static_cast<std::size_t>(y) * result.plane_width(index),
                      out->data[index] + static_cast<std::ptrdiff_t>(y) * out->linesize[index],
                      static_cast<std::size_t>(result.plane_width(index)));
        }
      }
      pictures.push_back(std::move(result));
    }
    f.av_frame_unref(out);
  }
  f.av_frame_free(&out);
  return pictures;
}

}  // namespace ostrel_test
