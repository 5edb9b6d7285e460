#include "video/graph_limits.h"

#include <cmath>
#include <cstring>

#include "runtime/codec_runtime.h"

namespace ostrel {
namespace {

constexpr std::int64_t kMebibyte = std::int64_t{1} << 20;

// A 32-bit Windows process has 2 GiB of address space (4 GiB only when the
// player is built large-address-aware), which its own code, its decoders (a
// 4K decoder's reference pictures alone come to 200-400 MiB), its renderer
// and the codec libraries share, fragmented: a graph that holds more than a
// quarter of it leaves the player too little. A 64-bit process is not short
// of address space, but a graph past 1 GiB is no post-processing of a stream
// either (600 hflips at 1080p hold 1.84 GB).
constexpr std::int64_t kBudget32 = 512 * kMebibyte;
constexpr std::int64_t kBudget64 = 1024 * kMebibyte;
constexpr std::int64_t kBudget = sizeof(void*) == 4 ? kBudget32 : kBudget64;


// Every filter but the last is followed by a ',' or ';', so a description
// makes at most one filter more than it has of those (fewer when quoted
// options hold some). Parsing time grows with the filters made, faster than
// linearly on win32 (20 000 nulls: 0.8 s, against 0.1 s on x86_64), so a
// description with many times the filters allowed is not parsed at all.
constexpr std::size_t kMostSeparators = 8 * kMostVideoFilters;

// A description can make pictures far larger than any real stream's
// ("scale=-95:116k" turns a 32x242 frame into 15295x116000, 2.6 GB a frame,
// which a 32-bit process cannot even map); a graph with any link beyond
// 16384x16384 pixels is refused before a frame is made.
constexpr std::int64_t kLargestPicturePixels = std::int64_t{16384} * 16384;

bool Named(const AVFilterContext& filter, const char* name) {
  return filter.filter != nullptr && std::strcmp(filter.filter->name, name) == 0;
}

std::int64_t IntOption(const AVFilterContext& filter, const char* name) {
  std::int64_t value = 0;
  if (filter.priv == nullptr || Codec().av_opt_get_int(filter.priv, name, 0, &value) < 0) return 0;
  return value;
}

double DoubleOption(const AVFilterContext& filter, const char* name) {
  double value = 0;
  if (filter.priv == nullptr || Codec().av_opt_get_double(filter.priv, name, 0, &value) < 0) return 0;
  return value;
}

std::int64_t AlignTo8(std::int64_t value) { return (value + 7) / 8 * 8; }
std::int64_t CeilShift(std::int64_t value, int shift) { return (value + (1 << shift) - 1) >> shift; }

// v360 keeps, for every output pixel of each distinct plane size, where it
// samples the input (two int16 per kernel tap) and, but for the nearest
// neighbour, a weight per tap; the taps are 1, 4, 9 or 16 by its "interp"
// (near, line, lagrange9, the 4x4 kernels). Rows are padded to 8 entries.
// With `chroma_shift_w` < 0 only the luma plane's tables are counted, a lower
// bound for a format not known yet.
std::int64_t V360TableBytes(std::int64_t width, std::int64_t height, std::int64_t interp,
                            int chroma_shift_w, int chroma_shift_h) {
  static constexpr int kTaps[] = {1, 4, 9, 16, 16, 16, 16};
  const int taps = interp >= 0 && interp < 7 ? kTaps[interp] : 16;
  const std::int64_t entry_bytes = std::int64_t{taps} * 2 * 2 + (interp == 0 ? 0 : taps * 2);
  std::int64_t entries = AlignTo8(width) * height;
  if (chroma_shift_w > 0 || chroma_shift_h > 0) {
    entries += AlignTo8(CeilShift(width, chroma_shift_w)) * CeilShift(height, chroma_shift_h);
  }
  return entries * entry_bytes;
}

// v360's projection number for a flat (rectilinear) output.
constexpr std::int64_t kV360Flat = 4;
constexpr double kPi = 3.14159265358979323846;

// The output size v360 will take from its options alone, before any link
// exists: w and h, or for a flat output one of them and the other derived
// from the fields of view, in single precision as v360 computes it (the
// tangents' quotient; a side past 32767 is refused by the bundle's v360).
// False when the options leave the size to the input.
bool V360SizeFromOptions(const AVFilterContext& filter, std::int64_t* width,
                         std::int64_t* height) {
  *width = IntOption(filter, "w");
  *height = IntOption(filter, "h");
  if (*width > 0 && *height > 0) return true;
  if ((*width > 0) == (*height > 0)) return false;
  const float h_fov = static_cast<float>(DoubleOption(filter, "h_fov"));
  const float v_fov = static_cast<float>(DoubleOption(filter, "v_fov"));
  if (IntOption(filter, "output") != kV360Flat || DoubleOption(filter, "d_fov") != 0 ||
      !(h_fov > 0.f) || !(v_fov > 0.f)) {
    return false;
  }
  const float h_tan = std::tan(static_cast<float>(h_fov * kPi / 360.f));
  const float v_tan = std::tan(static_cast<float>(v_fov * kPi / 360.f));
  // A side that is no number, below 1 or past 32767 fails in v360 itself.
  if (*width > 0) {
    const float side = static_cast<float>(*width) / h_tan * v_tan;
    *height = side >= 1.f && side <= 32767.f ? static_cast<std::int64_t>(side) : 0;
  } else {
    const float side = static_cast<float>(*height) / v_tan * h_tan;
    *width = side >= 1.f && side <= 32767.f ? static_cast<std::int64_t>(side) : 0;
  }
  return true;
}

std::int64_t PictureBytes(const AVFilterLink& link) {
  const int size = Codec().av_image_get_buffer_size(static_cast<AVPixelFormat>(link.format),
                                                    link.w, link.h, 1);
  // A format without a fixed layout (hardware, bitstream) counts as four
  // bytes a pixel, the most of any 8-bit format.
  return size >= 0 ? size : std::int64_t{link.w} * link.h * 4;
}

// What a filter allocates beyond the pictures on its links, for the filters
// whose tables grow with the picture.
std::int64_t FilterTableBytes(const AVFilterContext& filter) {
  if (filter.nb_inputs < 1 || filter.inputs[0] == nullptr) return 0;
  const AVFilterLink& input = *filter.inputs[0];
  const AVPixFmtDescriptor* format =
      Codec().av_pix_fmt_desc_get(static_cast<AVPixelFormat>(input.format));
  if (format == nullptr) return 0;
  if (Named(filter, "v360") && filter.nb_outputs >= 1 && filter.outputs[0] != nullptr) {
    std::int64_t width = filter.outputs[0]->w;
    std::int64_t height = filter.outputs[0]->h;
    // Side-by-side and top-bottom output is two views of one table's size.
    const std::int64_t stereo = IntOption(filter, "out_stereo");
    if (stereo == 1) width /= 2;
    if (stereo == 2) height /= 2;
    const bool subsampled = format->log2_chroma_w != 0 || format->log2_chroma_h != 0;
    return V360TableBytes(width, height, IntOption(filter, "interp"),
                          subsampled ? format->log2_chroma_w : 0,
                          subsampled ? format->log2_chroma_h : 0);
  }
  if (Named(filter, "hqdn3d")) {
    // The previous frame, 16 bits a sample, made at the first frame.
    const int sample_bytes = format->comp[0].depth > 8 ? 2 : 1;
    return PictureBytes(input) * 2 / sample_bytes;
  }
  return 0;
}

std::int64_t ConfiguredGraphBytes(const AVFilterGraph& graph) {
  std::int64_t bytes = 0;
  for (unsigned i = 0; i < graph.nb_filters; ++i) {
    const AVFilterContext& filter = *graph.filters[i];
    for (unsigned j = 0; j < filter.nb_outputs; ++j) {
      const AVFilterLink* link = filter.outputs[j];
      if (link != nullptr && link->type == AVMEDIA_TYPE_VIDEO) bytes += PictureBytes(*link);
    }
    bytes += FilterTableBytes(filter);
  }
  return bytes;
}

}  // namespace

bool DescriptionWithinLimits(const char* description) {
  std::size_t separators = 0;
  for (const char* c = description; *c != '\0'; ++c) {
    if (*c == ',' || *c == ';') ++separators;
    if (separators > kMostSeparators) return false;
  }
  return true;
}

bool ParsedGraphWithinLimits(const AVFilterGraph& graph, unsigned own_filters) {
  if (graph.nb_filters > kMostVideoFilters + own_filters) return false;
  for (unsigned i = 0; i < graph.nb_filters; ++i) {
    const AVFilterContext& filter = *graph.filters[i];
    // v360 allocates its tables while the graph is configured, from an
    // output size its options give before any link exists.
    if (!Named(filter, "v360")) continue;
    std::int64_t width = 0;
    std::int64_t height = 0;
    if (!V360SizeFromOptions(filter, &width, &height) || width <= 0 || height <= 0) continue;
    if (V360TableBytes(width, height, IntOption(filter, "interp"), 0, 0) > kBudget) return false;
  }
  return true;
}

bool ConfiguredGraphWithinLimits(const AVFilterGraph& graph) {
  for (unsigned i = 0; i < graph.nb_filters; ++i) {
    const AVFilterContext& filter = *graph.filters[i];
    for (unsigned j = 0; j < filter.nb_outputs; ++j) {
      const AVFilterLink* link = filter.outputs[j];
      if (link == nullptr || link->type != AVMEDIA_TYPE_VIDEO) continue;
      if (std::int64_t{link->w} * link->h > kLargestPicturePixels) return false;
    }
  }
  return ConfiguredGraphBytes(graph) <= kBudget;
}

}  // namespace ostrel
