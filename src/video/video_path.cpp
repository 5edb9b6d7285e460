#include "video/video_path.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "context/graph_account.h"
#include "context/half_retry.h"
#include "context/ostrel_context.h"
#include "context/text.h"
#include "runtime/codec_log.h"
#include "runtime/codec_objects.h"
#include "runtime/codec_runtime.h"
#include "video/picture_fit.h"
#include "video/video_frames.h"
#include "video/video_graph.h"

namespace ostrel {
namespace {

// A graph may make several pictures of one input frame (yadif=mode=1,
// fps=50) or make them without end (loop once full). The host takes one per
// call; after it, up to this many more that the graph makes without new
// input are pulled and dropped, so what waits stays bounded.
constexpr int kMostSurplusFrames = 3;

// Whether the call can be served at all: a frame with pixels, of a size the
// host's I420 layout describes, and a loaded run-time.
bool CallAccepted(const VideoFrameInfo* frame, const char* description) {
  return frame != nullptr && description != nullptr && CodecReady() && frame->data != nullptr &&
         FrameSizeAccepted(*frame);
}

// Why a frame is not taken, or null when it is.
const char* FrameRefusal(const VideoFrameInfo* frame, const char* description) {
  if (frame == nullptr) return "no frame";
  if (description == nullptr) return "no description";
  if (!CodecReady()) return "the codec libraries are not loaded";
  if (frame->data == nullptr) return "no picture data";
  if (!FrameSizeAccepted(*frame)) return "size not even, negative or too large";
  return nullptr;
}

// Whether the call brings other parameters than the graph, or the failure
// or end in its place, was built from; a half with no graph has nothing to
// compare against and builds. FFmpeg's graph syntax tells letter case apart
// ("hue=h" is in degrees, "hue=H" in radians), so the comparison does too.
bool ParametersChanged(const VideoHalf& half, const VideoFrameInfo& frame, const char* description) {
  return half.state == HalfState::kNoGraph || half.width != frame.width || half.height != frame.height ||
         half.graph_threads != half.slice_threads() || half.video_filters == nullptr ||
         std::strcmp(half.video_filters, description) != 0;
}

// Stores the call's size, description and the slice threads set now as the
// ones of the next build. False when the text cannot be copied: the half
// then has no graph and builds on the next call, since without the text it
// could not tell a change.
bool StoreVideoParameters(VideoHalf& half, const VideoFrameInfo& frame, const char* description) {
  half.width = frame.width;
  half.height = frame.height;
  half.graph_threads = half.slice_threads();
  half.fit_each_picture = false;
  std::free(half.video_filters);
  half.video_filters = CopyText(description);
  if (half.video_filters == nullptr) {
    EndGraph(half, HalfState::kNoGraph);
    return false;
  }
  return true;
}

// Whether this call's frame goes into the graph. A graph that stops taking
// input without ending (loop=loop=-1 once its frames are gathered) never
// asks the source for more; pushing anyway would queue every host frame in
// front of it. So after the first frame one is pushed only once the graph
// has asked for it, and only while what the graph holds of the host's frames
// stays within its budget: a graph that asks for every frame and keeps it
// (reverse) gets no more once full, and more again once it lets go.
bool FrameWanted(const VideoHalf& half) {
  return (!half.counts.pushed || Codec().av_buffersrc_get_nb_failed_requests(half.video_src) > 0) &&
         WithinHeldInputBudget(half);
}

// Copies the host's frame into the graph, stamped with its index; false
// when no buffer can be had, the graph left as it was, or when the source
// refuses the frame: the graph has then lost a frame of the stream and is
// released to be built again.
bool PushFrame(VideoHalf& half, const VideoFrameInfo& frame, std::int64_t pts) {
  FramePtr frame_in = PooledInputFrame(half, frame);
  if (frame_in == nullptr) return false;
  frame_in->pts = pts;
  // The source takes the frame's reference to the pooled buffer.
  if (Codec().av_buffersrc_add_frame(half.video_src, frame_in.get()) < 0) {
    frame_in.reset();
    EndGraph(half, HalfState::kRetrying);
    return false;
  }
  half.counts.pushed = true;
  ++half.counts.frames_pushed;
  half.counts.newest_pushed = pts;
  return true;
}

// Notes that the host got `picture`: the source frame it stands for is read
// from its stamp in the sink's time base, so that a filter that makes two
// pictures of a frame (yadif=mode=1, fps=50) or one of two (framestep=2)
// counts by the frames it took, not by the pictures it made.
void NotePictureGiven(VideoHalf& half, const AVFrame& picture) {
  ++half.counts.pictures_given;
  const AVRational time_base = half.video_sink->inputs[0]->time_base;
  if (picture.pts == AV_NOPTS_VALUE || time_base.num <= 0 || time_base.den <= 0) {
    half.counts.given_through = -1;
    return;
  }
  const double source_frame = static_cast<double>(picture.pts) * time_base.num * kSourceFrameRate / time_base.den;
  // A stamp between two source frames stands for the earlier one; the
  // margin keeps an exact one from rounding down below itself.
  half.counts.given_through = static_cast<std::int64_t>(std::floor(source_frame + 1e-6));
}

// Pulls and drops what the graph makes beyond the picture the host got, up
// to kMostSurplusFrames, reusing `frame_out`. True when the sink reported
// the end of the stream meanwhile. Its last pull, when it finds nothing
// more, is also what makes the graph ask its source for the next frame: the
// failed request FrameWanted waits for before the next call pushes.
bool DropSurplusFrames(VideoHalf& half, AVFrame* frame_out) {
  const CodecEntryPoints& codec = Codec();
  for (int i = 0; i < kMostSurplusFrames; ++i) {
    codec.av_frame_unref(frame_out);
    const int surplus = codec.av_buffersink_get_frame(half.video_sink, frame_out);
    if (surplus == AVERROR_EOF) return true;
    if (surplus < 0) break;
  }
  return false;
}

// What a pull came to: a picture written, none, or a picture that changed
// size while the graph ran, which the fitting filters at the graph's end
// made nothing right of.
enum class Pulled { kWritten, kNone, kResized };

// Whether the fitting filters of the graph were handed a picture of another
// size or sample aspect than they were made for. A scale with eval=frame
// resizes its output link for each picture, and the fitting scaler, which
// takes the link's size and sample aspect from each picture, keeps the
// output size it was made for and so stretches it. The host's frames carry
// no sample aspect (0/1), and pictures made of them by a scale none either:
// that says nothing new, so only a known one that differs counts.
bool PictureResized(const VideoHalf& half) {
  if (half.fit_scaler == nullptr) return false;
  const AVFilterLink& input = *half.fit_scaler->inputs[0];
  const AVRational sar = input.sample_aspect_ratio;
  return input.w != half.fitted.width || input.h != half.fitted.height ||
         (sar.num > 0 && !SameSampleAspect(sar.num, sar.den, half.fitted.sar_num, half.fitted.sar_den));
}

// Takes the graph's next picture into `frame_out` and writes it over the
// host's frame. A half whose sink reports the end is left ended; one whose
// sink reports an error (out of memory, which libavfilter keeps as the
// link's status, so that every later pull would fail the same way) is
// released to be built again.
Pulled PullAndWriteBack(VideoHalf& half, const VideoFrameInfo& frame, bool pushed, FramePtr frame_out) {
  const int pulled = Codec().av_buffersink_get_frame(half.video_sink, frame_out.get());
  if (pulled == AVERROR_EOF) {
    EndGraph(half, HalfState::kEnded);
    return Pulled::kNone;
  }
  if (pulled == AVERROR(EAGAIN)) return Pulled::kNone;
  if (pulled < 0) {
    frame_out.reset();
    EndGraph(half, HalfState::kRetrying);
    return Pulled::kNone;
  }
  if (PictureResized(half)) return Pulled::kResized;
  const bool written = WritePicture(half, frame_out.get(), frame);
  if (written) NotePictureGiven(half, *frame_out);

  // A graph that took no frame this call is not drained: one that repeats
  // frames of its own hands them out one per call.
  const bool ended = pushed && DropSurplusFrames(half, frame_out.get());
  frame_out.reset();
  if (ended) EndGraph(half, HalfState::kEnded);
  return written ? Pulled::kWritten : Pulled::kNone;
}

// Brings the half to a graph for the call: a build when the parameters
// changed, and for a half waiting to retry once its wait has run out. False
// when the half takes no frame this call.
bool FollowParameters(VideoHalf& half, const VideoFrameInfo& frame, const char* description) {
  if (ParametersChanged(half, frame, description)) {
    return StoreVideoParameters(half, frame, description) && BuildVideoGraph(half);
  }
  if (half.state == HalfState::kRetrying && TakeRetry(half, kSourceFrameRate)) return BuildVideoGraph(half);
  return half.ready();
}

// One push and one pull of the call's frame, stamped `pts`.
Pulled PushAndPull(VideoHalf& half, const VideoFrameInfo& frame, std::int64_t pts) {
  const bool push = FrameWanted(half);
  if (!push && !half.budget_logged && !WithinHeldInputBudget(half)) {
    half.budget_logged = true;
    LogReason(kLogWarning, "video graph \"%.200s\" holds its budget of frames: no more are pushed until it lets go",
              half.video_filters);
  }
  // Had before the push, so that a frame pushed is always pulled.
  FramePtr frame_out = AllocateFrame();
  if (frame_out == nullptr) return Pulled::kNone;
  if (push && !PushFrame(half, frame, pts)) return Pulled::kNone;
  return PullAndWriteBack(half, frame, push, std::move(frame_out));
}

}  // namespace

int ProcessVideo(OstrelContext* context, VideoFrameInfo* frame, const char* description) {
  if (context == nullptr) return 0;
  if (!CallAccepted(frame, description)) {
    if (LogSet()) {
      LogReasonOnChange(&context->video.refusal_logged, kLogWarning, "ProcessVideo refused a %dx%d frame: %s",
                        frame != nullptr ? frame->width : 0, frame != nullptr ? frame->height : 0,
                        FrameRefusal(frame, description));
    }
    return 0;
  }
  VideoHalf& half = context->video;
  half.refusal_logged = 0;
  if (half.load != CurrentLoad()) {
    // A graph of an earlier load is forgotten before anything else.
    EndGraph(half, HalfState::kNoGraph);
    half.load = CurrentLoad();
  }
  NoteMediaPassed(half, 1);
  if (!FollowParameters(half, *frame, description)) return 0;
  // What libavutil allocates while the graph runs is the graph's.
  if (half.account == nullptr) half.account = OpenGraphAccount();
  const AccountSelection selection(half.account);
  const std::int64_t pts = half.counts.frame_index++;
  Pulled pulled = PushAndPull(half, *frame, pts);
  if (pulled == Pulled::kResized) {
    // From now on the graph ends in the description's own picture and each
    // one is fitted as it comes. The rebuilt graph takes the call's frame
    // again, at the same stamp, so the stream's timing goes on unbroken.
    half.fit_each_picture = true;
    if (!BuildVideoGraph(half)) return 0;
    half.counts.frame_index = pts + 1;
    pulled = PushAndPull(half, *frame, pts);
  }
  return pulled == Pulled::kWritten ? 1 : 0;
}

int VideoFramesHeld(const OstrelContext& context) {
  const VideoHalf& half = context.video;
  if (!half.ready() || half.counts.frames_pushed == 0) return 0;
  std::int64_t held = half.counts.frames_pushed;
  if (half.counts.pictures_given > 0) {
    // By stamp, the frames pushed after the one the last picture stands for;
    // without a stamp, by count, which a filter that drops or repeats
    // pictures skews.
    held = half.counts.given_through >= 0 ? half.counts.newest_pushed - half.counts.given_through
                                   : half.counts.frames_pushed - half.counts.pictures_given;
  }
  return static_cast<int>(std::clamp<std::int64_t>(held, 0, std::min<std::int64_t>(half.counts.frames_pushed, INT32_MAX)));
}

void ResetVideoHalf(OstrelContext* context) {
  VideoHalf& half = context->video;
  EndGraph(half, HalfState::kNoGraph);
  // Nothing learnt from the stream before stays: a failed build is tried at
  // once, and the graph is built with the fitting filters again.
  half.retry_wait = 0;
  half.fit_each_picture = false;
  half.fitted = {};
}

void DestroyVideoHalf(OstrelContext* context) {
  ResetVideoHalf(context);
  std::free(context->video.video_filters);
  context->video.video_filters = nullptr;
}

void PrepareScaler() {
  // libswscale fills its shared conversion tables, unguarded, when it sets
  // up its first scaler; doing that here, once per load, leaves two graph
  // builds on two threads nothing to race on.
  constexpr int kSide = 16;
  std::uint8_t pixels[kSide * kSide * 3 / 2] = {};
  VideoFrameInfo frame{};
  frame.width = kSide;
  frame.height = kSide;
  frame.data = pixels;
  OstrelContext context{};
  ostrel::ProcessVideo(&context, &frame, "scale=8:8");
  DestroyVideoHalf(&context);
}

}  // namespace ostrel
