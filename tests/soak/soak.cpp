// Soak: the call pattern of a player over a long session. Several streams,
// each on its own context, audio or video, call the library round after
// round; every few hundred calls a stream changes its parameters (tempo,
// chain, rate, format, picture size, description), a quarter of the audio
// streams drag their tempo a step every 4 calls, now and then one passes
// something the library must refuse, and every few thousand calls it is
// destroyed and created anew. The library is loaded like a host loads it:
// dlopen of the shipped file with its lostrel-N folder beside it.
//
// Checks: every result is one the interface allows (ProcessAudio 1/0/-1,
// ProcessVideo 1/0), audio calls with valid parameters complete (1, or 0
// once a chain that ends the stream has ended), and nothing stays behind:
// the resident set with every context destroyed and the heap trimmed, at the
// end of the run, may exceed the same measure taken at the end of warm-up by
// the tolerance and no more. Peaks while streams run are printed, not
// checked: which parameter sets happen to run at once decides them (a
// loudnorm beside a 640x360 loop holds tens of MiB for a moment), so a run
// that lasts longer or runs faster sees higher ones without anything leaking.
//
// Usage: ostrel_soak --library PATH [--seconds N] [--streams N] [--seed N]
//                    [--tolerance-mib N] [--inject-leak BYTES] [--trace SECONDS]
// --trace prints the resident set every that many seconds.
// --inject-leak leaks that many bytes per call on purpose, to see the
// resident-set check fire.
#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ostrel.h"

namespace {

struct Exports {
  PFN_InitOstrel InitOstrel;
  PFN_UninitOstrel UninitOstrel;
  PFN_CreateOstrelContext CreateOstrelContext;
  PFN_DestroyOstrelContext DestroyOstrelContext;
  PFN_ProcessAudio ProcessAudio;
  PFN_ProcessVideo ProcessVideo;
};

struct Options {
  std::string library;
  double seconds = 60;
  int streams = 8;
  unsigned seed = 1;
  double tolerance_mib = 8;
  std::size_t inject_leak = 0;
  double trace = 0;
};

long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// The resident set of what is still allocated: glibc keeps freed heap pages
// and, once a large block was freed, raises its mmap threshold so that later
// ones stay in the heap too; with the threshold pinned and the heap trimmed
// the figure follows what is live.
long LiveResidentKib() {
  malloc_trim(0);
  return ResidentKib();
}

[[noreturn]] void Fail(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "soak: FAIL: %s\n", message.c_str());
  std::exit(1);
}

// What a player's streams carry. The valid sets are what hosts pass day to
// day; the bad ones are the occasional input the library must refuse or
// skip (an unknown chain item still leaves a valid chain).
struct AudioParameters {
  int bits, is_float, channels, nb_samples, rate, tempo;
  const char* chain;
};
const int kAudioFormats[][2] = {{16, 0}, {32, 1}, {32, 0}};
const int kAudioChannels[] = {2, 1, 6};
const int kAudioSamples[] = {1024, 2048, 4096, 1152};
const int kAudioRates[] = {44100, 48000, 22050};
const int kAudioTempos[] = {100, 150, 75, 125, 200, 50, 110};
const char* const kAudioChains[] = {"",
                                    "volume=0.8",
                                    "highpass=f=120,lowpass=f=8000",
                                    "aformat=sample_fmts=dbl,volume=1.5",
                                    "aresample=32000",
                                    "equalizer=f=1000:t=q:w=1:g=3",
                                    "VOLUME=0.8",
                                    "atrim=end_sample=8192",
                                    "aloop=loop=-1:size=4096",
                                    "afade=t=in:d=1",
                                    "dynaudnorm=p=0.9",
                                    "loudnorm=I=-16:TP=-1.5:LRA=11"};
// A tempo slider being dragged: while a stream drags, its tempo takes the
// next of these every few calls (sent to the running graph, or a rebuild
// across 6).
const int kDraggedTempos[] = {100, 150, 76, 100, 125, 90, 700, 110};
// Chains that end the stream: after the end a valid block returns 0.
bool ChainEnds(const char* chain) { return std::strncmp(chain, "atrim=", 6) == 0; }
const AudioParameters kBadAudio[] = {
    {24, 0, 2, 1024, 44100, 100, ""},            // a depth the library does not take
    {16, 0, 2, 441, 44100, 100, ""},             // a byte count FFmpeg's fill refuses
    {16, 0, 2, 1024, 44100, 10, ""},             // a tempo atempo rejects
    {16, 0, 9, 1024, 44100, 100, ""},            // a channel count without a layout
    {16, 0, 2, 1024, 44100, 100, "nosuchfilter=1"},  // skipped item: still valid
};

struct VideoParameters {
  int width, height;
  const char* description;
};
const int kVideoSizes[][2] = {{320, 240}, {176, 144}, {640, 360}, {64, 64}};
const char* const kVideoDescriptions[] = {"null",
                                          "hflip",
                                          "scale=iw/2:ih/2",
                                          "pad=iw+32:ih+32:16:16",
                                          "crop=iw-16:ih-16",
                                          "format=rgb24",
                                          "tblend=all_expr=B",
                                          "fps=12",
                                          "boxblur=2",
                                          "transpose=1",
                                          "yadif",
                                          "HFLIP",
                                          // Graphs that make more pictures than frames, end, stop
                                          // taking input or read the frames' time.
                                          "yadif=mode=1",
                                          "tinterlace=mode=interlacex2",
                                          "separatefields",
                                          "fps=50",
                                          "trim=end_frame=5",
                                          "loop=loop=-1:size=10",
                                          "fade=in:0:25",
                                          // Another pixel format, converted back; another size,
                                          // fitted into the frame.
                                          "edgedetect",
                                          "crop=iw/2:ih/3",
                                          // Graphs that keep every frame they are given.
                                          "reverse",
                                          "split[a][b];[a][b]concat"};
// A holder keeps a frame a call until its budget (128 MiB): at a size of its
// own, small enough that what a few streams gather at once stays inside the
// tolerance, the check still sees whether it all goes back.
bool HoldsEveryFrame(const char* description) {
  return std::strcmp(description, "reverse") == 0 || std::strncmp(description, "split[a][b];", 12) == 0;
}
const int kHolderSize[2] = {64, 64};
const VideoParameters kBadVideo[] = {
    {321, 240, "null"},       // odd width
    {320, 240, "nosuchfilter"},
    {320, 240, "hflip[x]"},   // an open output
    {0, 0, "null"},
};

struct Tally {
  std::uint64_t calls = 0, audio_calls = 0, video_calls = 0;
  std::uint64_t audio_results[3] = {0, 0, 0};  // -1, 0, 1
  std::uint64_t video_results[2] = {0, 0};     // 0, 1
  std::uint64_t contexts_created = 0, parameter_changes = 0, bad_input_calls = 0;
};

class Stream {
 public:
  Stream(const Exports& api, std::mt19937& random, bool audio) : api_(api), random_(random), audio_(audio) {
    Recreate();
  }
  ~Stream() { api_.DestroyOstrelContext(context_); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  void Call(Tally& tally) {
    if (--calls_until_recreate_ <= 0) {
      Recreate();
      ++tally.contexts_created;
    }
    bool bad_input = false;
    if (--calls_until_change_ <= 0) {
      ChangeParameters();
      ++tally.parameter_changes;
    } else if (audio_ && dragging_ && calls_until_change_ % 4 == 0) {
      audio_parameters_.tempo = kDraggedTempos[drag_step_++ % std::size(kDraggedTempos)];
      ++tally.parameter_changes;
    } else if (Uniform(0, 499) == 0) {
      bad_input = true;  // one bad call in a while, then back to the stream's own
      ++tally.bad_input_calls;
    }
    ++tally.calls;
    if (audio_) {
      CallAudio(bad_input ? Pick(kBadAudio) : audio_parameters_, bad_input, tally);
    } else {
      CallVideo(bad_input ? Pick(kBadVideo) : video_parameters_, tally);
    }
  }

 private:
  int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  template <typename T, std::size_t N>
  const T& Pick(const T (&table)[N]) {
    return table[Uniform(0, static_cast<int>(N) - 1)];
  }

  void Recreate() {
    api_.DestroyOstrelContext(context_);
    context_ = api_.CreateOstrelContext();
    if (context_ == nullptr) Fail("CreateOstrelContext returned null");
    calls_until_recreate_ = Uniform(1000, 5000);
    ChangeParameters();
  }

  void ChangeParameters() {
    calls_until_change_ = Uniform(200, 500);
    if (audio_) {
      const auto& format = Pick(kAudioFormats);
      audio_parameters_ = {format[0],          format[1],          Pick(kAudioChannels), Pick(kAudioSamples),
                           Pick(kAudioRates),  Pick(kAudioTempos), Pick(kAudioChains)};
      dragging_ = Uniform(0, 3) == 0;
    } else {
      const auto& size = Pick(kVideoSizes);
      const char* description = Pick(kVideoDescriptions);
      const int* held_size = HoldsEveryFrame(description) ? kHolderSize : size;
      video_parameters_ = {held_size[0], held_size[1], description};
    }
  }

  void CallAudio(const AudioParameters& p, bool bad_input, Tally& tally) {
    const std::size_t bytes = std::size_t(p.nb_samples) * p.channels * p.bits / 8;
    samples_.resize(bytes);
    FillSine(p);
    AudioBlockInfo block{p.channels, p.bits, p.is_float, p.nb_samples, samples_.data()};
    const int result = api_.ProcessAudio(context_, &block, p.rate, p.tempo, p.chain);
    ++tally.audio_calls;
    if (result < -1 || result > 1) Fail("ProcessAudio returned " + std::to_string(result));
    ++tally.audio_results[result + 1];
    if (!bad_input && result != 1 && !(result == 0 && ChainEnds(p.chain))) {
      Fail("ProcessAudio returned " + std::to_string(result) + " for a valid block (chain \"" + p.chain +
           "\", tempo " + std::to_string(p.tempo) + ")");
    }
  }

  void CallVideo(const VideoParameters& p, Tally& tally) {
    pixels_.resize(std::size_t(p.width) * p.height * 3 / 2);
    for (std::size_t i = 0; i < pixels_.size(); i += 61) pixels_[i] = static_cast<std::uint8_t>(i + frame_++);
    VideoFrameInfo frame{};
    frame.width = p.width;
    frame.height = p.height;
    frame.data = pixels_.data();
    const int result = api_.ProcessVideo(context_, &frame, p.description);
    ++tally.video_calls;
    if (result != 0 && result != 1) Fail("ProcessVideo returned " + std::to_string(result));
    ++tally.video_results[result];
  }

  // A continuing sine, so atempo and the chain see a real signal.
  void FillSine(const AudioParameters& p) {
    const double step = 2 * 3.14159265358979 * 440.0 / p.rate;
    const std::size_t frames = std::size_t(p.nb_samples);
    for (std::size_t i = 0; i < frames; ++i, phase_ += step) {
      const double value = 0.4 * std::sin(phase_);
      for (int c = 0; c < p.channels; ++c) {
        std::uint8_t* at = samples_.data() + (i * p.channels + c) * (p.bits / 8);
        if (p.bits == 16) {
          const auto sample = static_cast<std::int16_t>(value * 32767);
          std::memcpy(at, &sample, 2);
        } else if (p.bits == 32 && p.is_float) {
          const auto sample = static_cast<float>(value);
          std::memcpy(at, &sample, 4);
        } else if (p.bits == 32) {
          const auto sample = static_cast<std::int32_t>(value * 2147483647.0);
          std::memcpy(at, &sample, 4);
        }
      }
    }
  }

  const Exports& api_;
  std::mt19937& random_;
  bool audio_;
  OstrelContext* context_ = nullptr;
  int calls_until_change_ = 0;
  int calls_until_recreate_ = 0;
  bool dragging_ = false;  // audio only
  unsigned drag_step_ = 0;
  AudioParameters audio_parameters_{};
  VideoParameters video_parameters_{};
  std::vector<std::uint8_t> samples_;
  std::vector<std::uint8_t> pixels_;
  double phase_ = 0;
  unsigned frame_ = 0;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  if (const char* seconds = std::getenv("SOAK_SECONDS")) options.seconds = std::atof(seconds);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--library") options.library = value;
    else if (name == "--seconds") options.seconds = std::atof(value);
    else if (name == "--streams") options.streams = std::atoi(value);
    else if (name == "--seed") options.seed = static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    else if (name == "--tolerance-mib") options.tolerance_mib = std::atof(value);
    else if (name == "--inject-leak") options.inject_leak = std::strtoul(value, nullptr, 10);
    else if (name == "--trace") options.trace = std::atof(value);
    else Fail("unknown option " + name);
  }
  if (options.library.empty()) Fail("usage: ostrel_soak --library PATH [--seconds N] [--streams N]");
  if (options.seconds <= 0 || options.streams <= 0) Fail("--seconds and --streams must be positive");
  return options;
}

Exports Load(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) Fail(std::string("cannot load the library: ") + dlerror());
  Exports api{};
  api.InitOstrel = reinterpret_cast<PFN_InitOstrel>(dlsym(handle, "InitOstrel"));
  api.UninitOstrel = reinterpret_cast<PFN_UninitOstrel>(dlsym(handle, "UninitOstrel"));
  api.CreateOstrelContext = reinterpret_cast<PFN_CreateOstrelContext>(dlsym(handle, "CreateOstrelContext"));
  api.DestroyOstrelContext = reinterpret_cast<PFN_DestroyOstrelContext>(dlsym(handle, "DestroyOstrelContext"));
  api.ProcessAudio = reinterpret_cast<PFN_ProcessAudio>(dlsym(handle, "ProcessAudio"));
  api.ProcessVideo = reinterpret_cast<PFN_ProcessVideo>(dlsym(handle, "ProcessVideo"));
  if (!api.InitOstrel || !api.UninitOstrel || !api.CreateOstrelContext || !api.DestroyOstrelContext ||
      !api.ProcessAudio || !api.ProcessVideo) {
    Fail("an export is missing");
  }
  if (api.InitOstrel() != 1) Fail("InitOstrel did not return 1 (is lostrel-4 beside the library?)");
  // FFmpeg's own warnings for the bad calls would flood the log; the
  // library leaves logging alone, so the soak, as host, keeps only the
  // messages of its assertions (AV_LOG_PANIC).
  if (void* avutil = dlopen("libavutil-ostrel.so.56", RTLD_NOW | RTLD_NOLOAD)) {
    if (auto set_level = reinterpret_cast<void (*)(int)>(dlsym(avutil, "av_log_set_level"))) set_level(0);
    dlclose(avutil);
  }
  return api;
}

double Mib(long kib) { return kib / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const Exports api = Load(options.library);
  std::mt19937 random(options.seed);

  // Warm-up: a quarter of the run, between 10 s and 2 min. By then every
  // stream has gone through several parameter sets and contexts, so the
  // allocator's pools and FFmpeg's per-graph buffers have reached their size.
  const double warm_up = std::clamp(options.seconds / 4, 10.0, 120.0);
  const long tolerance_kib = static_cast<long>(options.tolerance_mib * 1024);

  // Large blocks always mapped on their own, so that their release returns
  // them (see LiveResidentKib).
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);

  Tally tally;
  long warm_up_peak = 0, later_peak = 0, warm_up_live = 0;
  std::vector<std::unique_ptr<Stream>> streams;
  const auto create_streams = [&] {
    for (int i = 0; i < options.streams; ++i) streams.push_back(std::make_unique<Stream>(api, random, i % 2 == 0));
    tally.contexts_created += streams.size();
  };
  create_streams();

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto next_sample = start;
  bool warming = true;
  double next_trace = 0;
  for (;;) {
    for (auto& stream : streams) {
      stream->Call(tally);
      if (options.inject_leak > 0) std::memset(std::malloc(options.inject_leak), 1, options.inject_leak);
    }
    const auto now = Clock::now();
    if (now < next_sample) continue;
    next_sample = now + std::chrono::milliseconds(250);
    const double elapsed = std::chrono::duration<double>(now - start).count();
    const long rss = ResidentKib();
    long& peak = warming ? warm_up_peak : later_peak;
    peak = std::max(peak, rss);
    if (options.trace > 0 && elapsed >= next_trace) {
      std::fprintf(stderr, "soak: %6.0f s %8llu calls %7.1f MiB\n", elapsed,
                   static_cast<unsigned long long>(tally.calls), Mib(rss));
      next_trace = elapsed + options.trace;
    }
    if (warming && elapsed >= warm_up) {
      // Every stream starts afresh from here, as a player's do when it opens
      // other files.
      warming = false;
      streams.clear();
      warm_up_live = LiveResidentKib();
      create_streams();
    }
    if (elapsed >= options.seconds) break;
  }
  streams.clear();
  const long after_destroy = LiveResidentKib();
  api.UninitOstrel();

  std::printf("soak: %llu calls (%llu audio, %llu video) on %d streams, %llu contexts created, "
              "%llu parameter changes, %llu bad-input calls\n",
              static_cast<unsigned long long>(tally.calls), static_cast<unsigned long long>(tally.audio_calls),
              static_cast<unsigned long long>(tally.video_calls), options.streams,
              static_cast<unsigned long long>(tally.contexts_created),
              static_cast<unsigned long long>(tally.parameter_changes),
              static_cast<unsigned long long>(tally.bad_input_calls));
  std::printf("soak: ProcessAudio 1:%llu 0:%llu -1:%llu; ProcessVideo 1:%llu 0:%llu\n",
              static_cast<unsigned long long>(tally.audio_results[2]),
              static_cast<unsigned long long>(tally.audio_results[1]),
              static_cast<unsigned long long>(tally.audio_results[0]),
              static_cast<unsigned long long>(tally.video_results[1]),
              static_cast<unsigned long long>(tally.video_results[0]));
  std::printf("soak: resident set: peak %.1f MiB in warm-up (%.0f s), %.1f MiB after it; with no context "
              "alive %.1f MiB after warm-up and %.1f MiB at the end (tolerance +%.1f MiB)\n",
              Mib(warm_up_peak), warm_up, Mib(later_peak), Mib(warm_up_live), Mib(after_destroy),
              options.tolerance_mib);
  if (later_peak == 0) Fail("the run ended before warm-up did");
  if (after_destroy > warm_up_live + tolerance_kib) {
    Fail("the resident set with no context alive grew after warm-up: " +
         std::to_string(Mib(after_destroy - warm_up_live)) + " MiB");
  }
  std::printf("soak: PASS\n");
  return 0;
}
