// Fitting a picture of another size into the host's frame as a player fits
// one into its window: scaled with its display aspect kept, centred, black
// around it. Either as filters at the end of the half's graph, for a
// description whose picture has another size from configuration on, or
// picture by picture, for one whose picture changes size while it runs.
#pragma once

#include <cstdint>

struct AVFilterContext;
struct AVFilterGraph;
struct AVFrame;

namespace ostrel {

// Where the picture goes in the frame: scaled to `width`x`height` at
// `x`,`y`.
struct PictureFit {
  int width;
  int height;
  int x;
  int y;
};

// Whether pixels of sample aspect `sar_num`/`sar_den` are square; an
// unknown aspect (0/1, or anything not positive) counts as square, as the
// host's frames, which carry none, are.
inline bool SquarePixels(int sar_num, int sar_den) {
  return sar_num <= 0 || sar_den <= 0 || sar_num == sar_den;
}

// Whether two sample aspects are the same, an unknown one being square.
inline bool SameSampleAspect(int a_num, int a_den, int b_num, int b_den) {
  if (SquarePixels(a_num, a_den) || SquarePixels(b_num, b_den)) {
    return SquarePixels(a_num, a_den) && SquarePixels(b_num, b_den);
  }
  return static_cast<long long>(a_num) * b_den == static_cast<long long>(b_num) * a_den;
}

// The fit of a `picture_width`x`picture_height` picture of sample aspect
// `sar_num`/`sar_den` (none or invalid: square) into a frame of
// `frame_width`x`frame_height`. One side fills the frame; a picture whose
// side already fills it keeps its own size along the other.
PictureFit FitInto(int frame_width, int frame_height, int picture_width, int picture_height, int sar_num,
                   int sar_den);

// Creates the fitting scaler and pad in `graph`, the pad feeding `sink`, and
// returns the scaler, which the picture is to be linked to; null on failure
// with `*error` set (AVERROR(ENOMEM) when memory ran out).
AVFilterContext* AddFittingFilters(AVFilterGraph* graph, const PictureFit& fit, int frame_width,
                                   int frame_height, AVFilterContext* sink, int* error);

struct PictureFitter;

// Fits `picture` (YUV420P, of any size) into a frame of `frame_width`x
// `frame_height`, leaving the result in `fitted`; `picture` is left empty.
// The fitter is made, or remade for a picture of another size or sample
// aspect than the last, or for another count of slice `threads`, in
// `*fitter`. 0, or a negative AVERROR: then `fitted` holds nothing.
int FitPicture(PictureFitter** fitter, AVFrame* picture, int frame_width, int frame_height, int threads,
               AVFrame* fitted);

// Frees the fitter and its graph through the libraries loaded now.
void ReleasePictureFitter(PictureFitter* fitter);

// Frees the fitter's own record only, for one whose graph belongs to
// libraries no longer loaded: that graph is never called or freed.
void ForgetPictureFitter(PictureFitter* fitter);

}  // namespace ostrel
