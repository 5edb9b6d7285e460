#include "video/picture_fit.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "runtime/codec_objects.h"

namespace ostrel {
namespace {

constexpr int kArgsSize = 256;

// The scaler flags of the fitting step only; the conversion libavfilter
// inserts for another pixel format keeps its own. Bicubic is sharper than
// scale's bilinear default at about the same cost (1.5 ms for a 1440x810
// picture scaled to 1080p, measured); lanczos costs 40 % more and rings at
// sharp edges, spline over twice as much.
constexpr const char* kFitScalerFlags = "bicubic";

// Even numbers nearest to `value`, within [2, limit]: I420 planes of the
// host's frame halve exactly only at even offsets and sizes.
int EvenWithin(double value, int limit) {
  const double even = 2.0 * static_cast<double>(static_cast<std::int64_t>(value / 2.0 + 0.5));
  return static_cast<int>(std::max(2.0, std::min(even, static_cast<double>(limit))));
}

int ErrorOf(int result) { return result < 0 ? result : AVERROR(ENOMEM); }

}  // namespace

PictureFit FitInto(int frame_width, int frame_height, int picture_width, int picture_height, int sar_num,
                   int sar_den) {
  if (SquarePixels(sar_num, sar_den)) sar_num = sar_den = 1;
  const double display_width = static_cast<double>(picture_width) * sar_num / sar_den;
  PictureFit fit{};
  if (display_width * frame_height >= static_cast<double>(frame_width) * picture_height) {
    fit.width = frame_width;
    fit.height = EvenWithin(static_cast<double>(frame_width) * picture_height / display_width, frame_height);
  } else {
    fit.height = frame_height;
    fit.width = EvenWithin(static_cast<double>(frame_height) * display_width / picture_height, frame_width);
  }
  fit.x = (frame_width - fit.width) / 4 * 2;
  fit.y = (frame_height - fit.height) / 4 * 2;
  return fit;
}

AVFilterContext* AddFittingFilters(AVFilterGraph* graph, const PictureFit& fit, int frame_width,
                                   int frame_height, AVFilterContext* sink, int* error) {
  const CodecEntryPoints& codec = Codec();
  *error = AVERROR_FILTER_NOT_FOUND;
  const AVFilter* scale = codec.avfilter_get_by_name("scale");
  const AVFilter* pad = codec.avfilter_get_by_name("pad");
  if (scale == nullptr || pad == nullptr) return nullptr;
  char args[kArgsSize];
  AVFilterContext* scaler = nullptr;
  std::snprintf(args, sizeof args, "w=%d:h=%d:flags=%s", fit.width, fit.height, kFitScalerFlags);
  int result = codec.avfilter_graph_create_filter(&scaler, scale, "fit_scale", args, nullptr, graph);
  if (result < 0) return *error = result, nullptr;
  AVFilterContext* padder = nullptr;
  std::snprintf(args, sizeof args, "w=%d:h=%d:x=%d:y=%d:color=black", frame_width, frame_height, fit.x, fit.y);
  result = codec.avfilter_graph_create_filter(&padder, pad, "fit_pad", args, nullptr, graph);
  if (result < 0) return *error = result, nullptr;
  if ((result = codec.avfilter_link(scaler, 0, padder, 0)) < 0) return *error = result, nullptr;
  if ((result = codec.avfilter_link(padder, 0, sink, 0)) < 0) return *error = result, nullptr;
  *error = 0;
  return scaler;
}

// A graph of its own, buffer -> fitting scaler -> pad -> buffersink, for
// pictures of one size and sample aspect. A scaler inside the half's graph
// cannot do this job: a scale with eval=frame resizes its output link for
// each picture, so the scaler after it sees its input link already at the
// picture's size, never notices the change, and runs its old set-up on the
// new picture, which libswscale refuses; the pooled output buffer then goes
// out with the picture before it.
struct PictureFitter {
  AVFilterGraph* graph = nullptr;
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  int picture_width = 0, picture_height = 0, sar_num = 0, sar_den = 0;
  int frame_width = 0, frame_height = 0;
  int threads = 1;
};

namespace {

void FreeFitterGraph(PictureFitter& fitter) {
  if (fitter.graph != nullptr) Codec().avfilter_graph_free(&fitter.graph);
  fitter.source = fitter.sink = nullptr;
}

bool FitterMatches(const PictureFitter& fitter, const AVFrame& picture, int frame_width, int frame_height,
                   int threads) {
  return fitter.graph != nullptr && fitter.threads == threads && fitter.picture_width == picture.width &&
         fitter.picture_height == picture.height && SameSampleAspect(fitter.sar_num, fitter.sar_den, picture.sample_aspect_ratio.num,
                                          picture.sample_aspect_ratio.den) &&
         fitter.frame_width == frame_width &&
         fitter.frame_height == frame_height;
}

// Creates the source for `picture`, the fitting filters and the sink in
// the fitter's graph, and links them; 0 or a negative AVERROR.
int CreateFitterFilters(PictureFitter& fitter, const AVFrame& picture, int frame_width, int frame_height) {
  const CodecEntryPoints& codec = Codec();
  const AVFilter* buffer = codec.avfilter_get_by_name("buffer");
  const AVFilter* buffersink = codec.avfilter_get_by_name("buffersink");
  if (buffer == nullptr || buffersink == nullptr) return AVERROR_FILTER_NOT_FOUND;
  const int sar_num = picture.sample_aspect_ratio.num > 0 ? picture.sample_aspect_ratio.num : 1;
  const int sar_den = picture.sample_aspect_ratio.den > 0 ? picture.sample_aspect_ratio.den : 1;
  char args[kArgsSize];
  std::snprintf(args, sizeof args, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=%d/%d",
                picture.width, picture.height, static_cast<int>(AV_PIX_FMT_YUV420P), sar_num, sar_den);
  int result = codec.avfilter_graph_create_filter(&fitter.source, buffer, "in", args, nullptr, fitter.graph);
  if (result < 0) return result;
  // The pad makes YUV420P of YUV420P, so the sink needs no format list.
  result = codec.avfilter_graph_create_filter(&fitter.sink, buffersink, "out", nullptr, nullptr, fitter.graph);
  if (result < 0) return result;
  const PictureFit fit = FitInto(frame_width, frame_height, picture.width, picture.height,
                                 picture.sample_aspect_ratio.num, picture.sample_aspect_ratio.den);
  AVFilterContext* scaler = AddFittingFilters(fitter.graph, fit, frame_width, frame_height, fitter.sink, &result);
  return scaler != nullptr ? codec.avfilter_link(fitter.source, 0, scaler, 0) : result;
}

// Builds the fitter's graph for `picture`; 0 or a negative AVERROR, with
// nothing left built on failure.
int BuildFitter(PictureFitter& fitter, const AVFrame& picture, int frame_width, int frame_height, int threads) {
  FreeFitterGraph(fitter);
  fitter.graph = Codec().avfilter_graph_alloc();
  if (fitter.graph == nullptr) return AVERROR(ENOMEM);
  // Set before the first filter, where libavfilter starts the graph's pool.
  fitter.graph->nb_threads = threads;
  fitter.graph->thread_type = threads > 1 ? AVFILTER_THREAD_SLICE : 0;
  int result = CreateFitterFilters(fitter, picture, frame_width, frame_height);
  if (result >= 0) result = Codec().avfilter_graph_config(fitter.graph, nullptr);
  if (result < 0) {
    FreeFitterGraph(fitter);
    return result;
  }
  fitter.picture_width = picture.width;
  fitter.picture_height = picture.height;
  fitter.sar_num = picture.sample_aspect_ratio.num;
  fitter.sar_den = picture.sample_aspect_ratio.den;
  fitter.frame_width = frame_width;
  fitter.frame_height = frame_height;
  fitter.threads = threads;
  return 0;
}

}  // namespace

int FitPicture(PictureFitter** fitter, AVFrame* picture, int frame_width, int frame_height, int threads,
               AVFrame* fitted) {
  const CodecEntryPoints& codec = Codec();
  if (*fitter == nullptr) {
    *fitter = new (std::nothrow) PictureFitter;
    if (*fitter == nullptr) return AVERROR(ENOMEM);
  }
  PictureFitter& f = **fitter;
  if (!FitterMatches(f, *picture, frame_width, frame_height, threads)) {
    const int built = BuildFitter(f, *picture, frame_width, frame_height, threads);
    if (built < 0) return built;
  }
  // One picture in, one out: the scaler and the pad keep nothing, so the
  // fitter never holds a picture between calls. A graph that refused one is
  // built again for the next.
  int result = codec.av_buffersrc_add_frame(f.source, picture);
  if (result >= 0) result = codec.av_buffersink_get_frame(f.sink, fitted);
  if (result < 0) {
    codec.av_frame_unref(picture);
    FreeFitterGraph(f);
    return ErrorOf(result);
  }
  return 0;
}

void ReleasePictureFitter(PictureFitter* fitter) {
  if (fitter == nullptr) return;
  FreeFitterGraph(*fitter);
  delete fitter;
}

void ForgetPictureFitter(PictureFitter* fitter) { delete fitter; }

}  // namespace ostrel
