#include "case_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "address_squeeze.h"
#include "codec_folder.h"
#include "inputs.h"
#include "audio/chain_text.h"
#include "context/ostrel_context.h"
#include "host/library.h"

namespace census {

void Put(std::FILE* out, const char* key, const std::string& value) {
  std::string clean = value;
  for (char& c : clean) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(out, "%s=%s\n", key, clean.c_str());
  std::fflush(out);
}
void Put(std::FILE* out, const char* key, long long value) { Put(out, key, std::to_string(value)); }
void Put(std::FILE* out, const char* key, double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  Put(out, key, std::string(text));
}

namespace {

using Clock = std::chrono::steady_clock;

// A block whose peak stays at or below this (about -50 dBFS) counts as silence.
constexpr int kSilencePeak = 100;

long ResidentKib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}


int Peak(const std::int16_t* block) {
  int peak = 0;
  for (int i = 0; i < kBlockSamples * kChannels; ++i) peak = std::max(peak, std::abs(int{block[i]}));
  return peak;
}

bool Uniform(const std::uint8_t* plane, std::size_t size) {
  for (std::size_t i = 1; i < size; ++i) {
    if (plane[i] != plane[0]) return false;
  }
  return true;
}

class Progress {
 public:
  explicit Progress(const fs::path& file) {
    if (!file.empty()) fd_ = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  ~Progress() {
    if (fd_ >= 0) close(fd_);
  }
  void At(int call) {
    if (fd_ < 0) return;
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%10d\n", call);
    if (pwrite(fd_, text, static_cast<std::size_t>(length), 0) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
};

struct GraphDeleter {
  const CodecFunctions* f;
  void operator()(AVFilterGraph* graph) const { f->avfilter_graph_free(&graph); }
};
using GraphPtr = std::unique_ptr<AVFilterGraph, GraphDeleter>;

struct FrameDeleter {
  const CodecFunctions* f;
  void operator()(AVFrame* frame) const { f->av_frame_free(&frame); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// The census's own build of a case's graph, as the library builds it.
struct ProbeGraph {
  GraphPtr graph{nullptr, GraphDeleter{nullptr}};
  AVFilterContext* source = nullptr;
  AVFilterContext* sink = nullptr;
  bool built = false;
  std::string error;
  std::string step;  // where it failed: "init" (a filter's options) or "configuration"
};

std::string ErrorText(const CodecFunctions& f, const LogCapture& log, int code, const char* step) {
  std::string message = log.reason();
  if (message.empty()) {
    char reason[128] = "";
    f.av_strerror(code, reason, sizeof reason);
    message = std::string(step) + " failed: " + reason;
  }
  return message;
}

// The graph a direct build left, kept by the probe.
void TakeGraph(const CodecFunctions& f, ostrel_direct::DirectGraph* direct, ProbeGraph* probe) {
  probe->graph = GraphPtr(direct->graph, GraphDeleter{&f});
  probe->source = direct->source;
  probe->sink = direct->sink;
  direct->graph = nullptr;
}

ProbeGraph BuildVideoProbe(const CodecFunctions& f, const std::string& description) {
  ProbeGraph probe;
  LogCapture log(f);
  ostrel_direct::DirectGraph direct(f);
  ostrel_direct::DirectStep failed;
  const int result =
      ostrel_direct::BuildDirectVideoGraph(f, kWidth, kHeight, description.c_str(), &direct, &failed);
  TakeGraph(f, &direct, &probe);
  if (result < 0) {
    switch (failed) {
      case ostrel_direct::DirectStep::ends:
        probe.error = ErrorText(f, log, result, "buffer");
        break;
      case ostrel_direct::DirectStep::parse:
        // The parser creates and initialises each filter with its options.
        probe.error = ErrorText(f, log, result, "parse");
        probe.step = "init";
        break;
      default:
        probe.error = ErrorText(f, log, result, "configuration");
        probe.step = "configuration";
    }
    return probe;
  }
  probe.built = true;
  return probe;
}

// abuffer -> the chain's items -> aformat -> atempo -> abuffersink, as the
// library builds it at tempo 100; an item the library would skip is
// reported and left out, as the library leaves it out. `chain_end` is the
// last item's instance (null without items).
ProbeGraph BuildAudioProbe(const CodecFunctions& f, const std::string& chain, std::string* skipped,
                           int* items_used, AVFilterContext** chain_end) {
  ProbeGraph probe;
  *items_used = 0;
  *chain_end = nullptr;
  const ostrel_direct::DirectAudioFormat format{AV_SAMPLE_FMT_S16, kChannels, kSampleRate};
  LogCapture log(f);
  ostrel_direct::DirectGraph direct(f);
  AVFilterContext* tempo = nullptr;
  // The probe holds what was built on every way out.
  auto built = [&]() {
    TakeGraph(f, &direct, &probe);
    return std::move(probe);
  };
  const int result = ostrel_direct::CreateTempoGraphEnds(f, format, 1.0, &direct, &tempo);
  if (result < 0) {
    probe.error = ErrorText(f, log, result, "abuffer");
    return built();
  }
  AVFilterContext* previous = direct.source;
  const auto known = [&f](const char* name) { return f.avfilter_get_by_name(name) != nullptr; };
  const auto skip = [skipped](const ostrel::ChainItem& item, const std::string& reason) {
    if (!skipped->empty()) *skipped += "; ";
    *skipped += item.name + (": " + reason);
    return 0;
  };
  // The library's own split and skip rules, item by item.
  const int split = ostrel::SplitChain(chain.c_str(), kMaxChainFilters, known, [&](const ostrel::ChainItem& item) {
    if (item.skip == ostrel::ChainSkip::kUnknownFilter) return skip(item, "unknown in this bundle");
    if (item.skip != ostrel::ChainSkip::kNone) return skip(item, ostrel::ChainSkipText(item.skip));
    const AVFilter* filter = f.avfilter_get_by_name(item.name);
    // The library hands the options to a filter without any, which refuses them.
    if (filter->priv_class == nullptr) return skip(item, "it takes no options, and a chain item is name=options");
    AVFilterContext* instance = f.avfilter_graph_alloc_filter(direct.graph, filter, item.name);
    const int init = instance != nullptr ? f.avfilter_init_str(instance, item.options) : -1;
    if (init < 0) return skip(item, "options rejected: " + ErrorText(f, log, init, "init"));
    ++*items_used;
    if (f.avfilter_link(previous, 0, instance, 0) < 0) {
      probe.error = std::string(item.name) + " has no input to link";
      return -1;
    }
    previous = instance;
    *chain_end = instance;
    return 1;
  });
  if (split < 0) return built();
  ostrel_direct::DirectStep failed;
  const int finished = ostrel_direct::FinishTempoGraph(f, format, &direct, previous, tempo, &failed);
  if (finished < 0) {
    switch (failed) {
      case ostrel_direct::DirectStep::aformat:
        probe.error = previous->filter->name + std::string(" has no output to link");
        break;
      case ostrel_direct::DirectStep::link:
        probe.error = "atempo does not link";
        break;
      default:
        probe.error = ErrorText(f, log, finished, "configuration");
        probe.step = "configuration";
    }
    return built();
  }
  probe.built = true;
  return built();
}

bool OpenCodecFolder(const fs::path& library, const fs::path& given, CodecFolder* codec,
                     std::FILE* out) {
  const fs::path folder = given.empty() ? FindCodecFolder(library) : given;
  std::string error = "no lostrel-N folder beside " + library.string();
  if (folder.empty() || !codec->Open(folder, &error)) {
    Put(out, "error", error);
    return false;
  }
  return true;
}

// Writes the probe's findings; the probe's graph is kept for a direct run.
ProbeGraph Probe(const CodecFunctions& f, const CaseSettings& settings, std::FILE* out) {
  if (settings.path == Path::video) {
    ProbeGraph probe = BuildVideoProbe(f, settings.text);
    Put(out, "probe_built", probe.built ? 1LL : 0LL);
    if (!probe.built) {
      Put(out, "probe_error", probe.error);
      Put(out, "probe_step", probe.step);
    } else {
      const AVFilterLink* link = probe.sink->inputs[0];
      const char* format = f.av_get_pix_fmt_name(static_cast<AVPixelFormat>(link->format));
      Put(out, "out_format", format != nullptr ? format : "?");
      Put(out, "out_size", std::to_string(link->w) + "x" + std::to_string(link->h));
    }
    return probe;
  }
  std::string skipped;
  int items_used = 0;
  AVFilterContext* chain_end = nullptr;
  ProbeGraph probe = BuildAudioProbe(f, settings.text, &skipped, &items_used, &chain_end);
  Put(out, "probe_built", probe.built ? 1LL : 0LL);
  Put(out, "items_used", static_cast<long long>(items_used));
  if (!skipped.empty()) Put(out, "items_skipped", skipped);
  if (!probe.built) {
    Put(out, "probe_error", probe.error);
    Put(out, "probe_step", probe.step);
  } else if (chain_end != nullptr && chain_end->nb_outputs > 0) {
    // What the chain itself hands on, before the library converts it back.
    const AVFilterLink* link = chain_end->outputs[0];
    const char* format = f.av_get_sample_fmt_name(static_cast<AVSampleFormat>(link->format));
    Put(out, "out_format", format != nullptr ? format : "?");
    Put(out, "out_rate", static_cast<long long>(link->sample_rate));
    Put(out, "out_channels", static_cast<long long>(link->channels));
  }
  return probe;
}

// The calling thread's CPU time, as the Windows timing program reads it
// under Wine (win32_timing_main.cpp): the census's time per call on both
// platforms, so their ratio compares like with like.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// What one reading of that clock adds to a call, taken off each call: the
// median of back-to-back readings.
double ClockCost() {
  static const double cost = MedianClockCost(ThreadCpuSeconds);
  return cost;
}

// The CPU time of the library's call alone, without the input's making.
struct CallCpu {
  double seconds = 0;  // the last call's
  template <typename F>
  int Time(F f) {
    const double start = ThreadCpuSeconds();
    const int result = f();
    seconds = std::max(0.0, ThreadCpuSeconds() - start - ClockCost());
    return result;
  }
};

// What the calls of one run came to.
struct Tally {
  int calls = 0, measured = 0;
  int ones = 0, unchanged = 0, repeats = 0, blank = 0, silent = 0;
  int emitted = 0;  // real output over every call, the warm-up's too
  int first_one = 0, last_one = 0;
  int first_real = 0;            // the first call whose output was real
  int unchanged_after_real = 0;  // measured unchanged outputs after it
  long rss_warm = 0, rss_mid = 0, rss_end = 0;
  double seconds_measured = 0;
  double cpu_seconds_measured = 0;  // the calling thread's CPU time in the measured calls
  std::string stopped = "none";
};

void PutTally(std::FILE* out, const Tally& t) {
  Put(out, "calls", static_cast<long long>(t.calls));
  Put(out, "measured", static_cast<long long>(t.measured));
  Put(out, "ones", static_cast<long long>(t.ones));
  Put(out, "unchanged", static_cast<long long>(t.unchanged));
  Put(out, "repeats", static_cast<long long>(t.repeats));
  Put(out, "blank", static_cast<long long>(t.blank));
  Put(out, "silent", static_cast<long long>(t.silent));
  Put(out, "emitted", static_cast<long long>(t.emitted));
  Put(out, "first_one", static_cast<long long>(t.first_one));
  Put(out, "last_one", static_cast<long long>(t.last_one));
  Put(out, "first_real", static_cast<long long>(t.first_real));
  Put(out, "unchanged_after_real", static_cast<long long>(t.unchanged_after_real));
  Put(out, "rss_warm_kib", static_cast<long long>(t.rss_warm));
  Put(out, "rss_end_kib", static_cast<long long>(t.rss_end));
  Put(out, "growth_kib", static_cast<long long>(t.rss_end - t.rss_warm));
  // The second half alone: a filter's own look-ahead fills up and stops,
  // a leak or a backlog keeps going.
  Put(out, "late_growth_kib", static_cast<long long>(t.rss_end - (t.rss_mid > 0 ? t.rss_mid : t.rss_warm)));
  Put(out, "us_per_call", t.measured > 0 ? t.seconds_measured * 1e6 / t.measured : 0.0);
  Put(out, "cpu_us_per_call", t.measured > 0 ? t.cpu_seconds_measured * 1e6 / t.measured : 0.0);
  Put(out, "stopped", t.stopped);
}

// Drives `call(index)` (1 when it produced output) through the warm-up and
// the measured calls; `look(measured, tally)` reads the output of a call that
// gave 1, counts it when measured, and says whether it is real output (a
// picture that is not one flat colour, a block changed and not silent).
// `cpu`, when given, holds the CPU time `call` measured of its last call.
template <typename Call, typename Look>
Tally Drive(const CaseSettings& settings, Progress& progress, Call call, Look look,
            const CallCpu* cpu = nullptr) {
  Tally t;
  const Clock::time_point start = Clock::now();
  const int total = settings.warmup + settings.calls;
  // The suites' squeeze (tests/squeeze/address_squeeze.h): from that call on,
  // the address space is limited to the process's size then plus the MiB.
  std::unique_ptr<ostrel_test::AddressSqueeze> squeeze;
  for (int i = 1; i <= total; ++i) {
    progress.At(i);
    if (settings.squeeze_mib > 0 && i == settings.squeeze_from) {
      squeeze = std::make_unique<ostrel_test::AddressSqueeze>(settings.squeeze_mib);
    }
    const Clock::time_point before = Clock::now();
    const int result = call(i);
    const Clock::time_point after = Clock::now();
    t.calls = i;
    const bool measured = i > settings.warmup;
    if (result == 1) {
      if (t.first_one == 0) t.first_one = i;
      t.last_one = i;
      if (measured) ++t.ones;
      if (look(measured, t)) {
        ++t.emitted;
        if (t.first_real == 0) t.first_real = i;
      }
    }
    if (measured) {
      ++t.measured;
      t.seconds_measured += std::chrono::duration<double>(after - before).count();
      if (cpu != nullptr) t.cpu_seconds_measured += cpu->seconds;
    }
    // Under pressure the resident set is not read: the stream it takes
    // could be the allocation that fails.
    const bool squeezed = squeeze != nullptr;
    if (!squeezed && (i == settings.warmup || (settings.warmup == 0 && i == 1))) t.rss_warm = ResidentKib();
    if (!squeezed && i == settings.warmup + settings.calls / 2) t.rss_mid = ResidentKib();
    if (!squeezed && i > settings.warmup && i % 10 == 0) {
      t.rss_end = ResidentKib();
      if (t.rss_end - t.rss_warm > settings.growth_cap_kib) {
        t.stopped = "growth";
        break;
      }
    }
    if (std::chrono::duration<double>(after - start).count() > settings.budget_seconds) {
      t.stopped = "budget";
      break;
    }
  }
  squeeze.reset();
  t.rss_end = ResidentKib();
  return t;
}

}  // namespace

const char* PathName(Path path) { return path == Path::video ? "video" : "audio"; }

int RunCase(const fs::path& library, const CaseSettings& settings, std::FILE* out) {
  Progress progress(settings.progress_file);
  {
    // The probe's libraries are the codec folder's own files, so the
    // library's loads below share them.
    static CodecFolder codec;
    if (!OpenCodecFolder(library, {}, &codec, out)) return 2;
    // Under memory pressure only the library's answers matter.
    if (settings.squeeze_mib <= 0) Probe(codec.f(), settings, out);
  }

  std::string error;
  std::unique_ptr<ostrel_host::OstrelLibrary> loaded = ostrel_host::OstrelLibrary::Load(library, &error);
  if (loaded == nullptr) {
    Put(out, "error", library.string() + ": " + error);
    return 2;
  }
  const ostrel_host::OstrelApi& api = loaded->api();
  if (api.InitOstrel() != 1) {
    Put(out, "error", "InitOstrel returned 0");
    return 2;
  }
  OstrelContext* context = api.CreateOstrelContext();
  if (context == nullptr) {
    Put(out, "error", "CreateOstrelContext returned NULL");
    return 2;
  }

  Tally tally;
  CallCpu cpu;
  if (settings.path == Path::video) {
    const auto pictures = MakePictures();
    std::vector<std::uint8_t> frame_data(kFrameBytes), previous(kFrameBytes);
    bool have_previous = false;
    VideoFrameInfo frame{};
    frame.width = kWidth;
    frame.height = kHeight;
    frame.data = frame_data.data();
    const std::vector<std::uint8_t>* input = nullptr;
    tally = Drive(
        settings, progress,
        [&](int i) {
          input = &pictures[static_cast<std::size_t>((i - 1) % kPictureCycle)];
          std::memcpy(frame_data.data(), input->data(), kFrameBytes);
          const int result =
              cpu.Time([&] { return api.ProcessVideo(context, &frame, settings.text.c_str()); });
          if (result != 1) have_previous = false;
          return result;
        },
        [&](bool measured, Tally& t) {
          const bool blank = Uniform(frame_data.data(), std::size_t{kWidth} * kHeight);
          if (measured) {
            if (std::memcmp(frame_data.data(), input->data(), kFrameBytes) == 0) {
              ++t.unchanged;
            } else if (have_previous &&
                       std::memcmp(frame_data.data(), previous.data(), kFrameBytes) == 0) {
              ++t.repeats;
            }
            if (blank) ++t.blank;
          }
          std::memcpy(previous.data(), frame_data.data(), kFrameBytes);
          have_previous = true;
          return !blank;
        },
        &cpu);
  } else {
    std::vector<std::int16_t> samples(kBlockSamples * kChannels), input(samples.size()),
        previous(samples.size());
    bool have_previous = false;
    AudioBlockInfo block{kChannels, 16, 0, kBlockSamples, samples.data()};
    tally = Drive(
        settings, progress,
        [&](int i) {
          FillTone(input.data(), std::int64_t{i - 1} * kBlockSamples);
          std::memcpy(samples.data(), input.data(), kBlockBytes);
          const int result = cpu.Time(
              [&] { return api.ProcessAudio(context, &block, kSampleRate, 100, settings.text.c_str()); });
          if (result != 1) have_previous = false;
          return result;
        },
        [&](bool measured, Tally& t) {
          const bool unchanged = std::memcmp(samples.data(), input.data(), kBlockBytes) == 0;
          const bool silent = !unchanged && Peak(samples.data()) <= kSilencePeak;
          if (measured) {
            if (unchanged) ++t.unchanged;
            if (unchanged && t.first_real > 0) ++t.unchanged_after_real;
            if (!unchanged && have_previous &&
                std::memcmp(samples.data(), previous.data(), kBlockBytes) == 0) {
              ++t.repeats;
            }
            if (silent) ++t.silent;
          }
          std::memcpy(previous.data(), samples.data(), kBlockBytes);
          have_previous = true;
          return !unchanged && !silent;
        },
        &cpu);
  }
  PutTally(out, tally);
  api.DestroyOstrelContext(context);
  api.UninitOstrel();
  Put(out, "status", "done");
  return 0;
}

int RunDirect(const fs::path& library, const CaseSettings& settings, std::FILE* out) {
  Progress progress(settings.progress_file);
  CodecFolder codec;
  if (!OpenCodecFolder(library, settings.codec_folder, &codec, out)) return 2;
  const CodecFunctions& f = codec.f();
  ProbeGraph probe = Probe(f, settings, out);
  if (!probe.built) return 1;

  FramePtr input(f.av_frame_alloc(), FrameDeleter{&f});
  FramePtr output(f.av_frame_alloc(), FrameDeleter{&f});
  const auto pictures = settings.path == Path::video ? MakePictures() : decltype(MakePictures()){};
  int failures = 0;
  const Tally tally = Drive(
      settings, progress,
      [&](int i) {
        input->format = settings.path == Path::video ? int{AV_PIX_FMT_YUV420P} : int{AV_SAMPLE_FMT_S16};
        if (settings.path == Path::video) {
          input->width = kWidth;
          input->height = kHeight;
          input->pts = i - 1;
        } else {
          input->nb_samples = kBlockSamples;
          input->channels = kChannels;
          input->channel_layout = static_cast<std::uint64_t>(f.av_get_default_channel_layout(kChannels));
          input->sample_rate = kSampleRate;
          input->pts = std::int64_t{i - 1} * kBlockSamples;
        }
        if (f.av_frame_get_buffer(input.get(), 0) < 0) return ++failures, 0;
        if (settings.path == Path::video) {
          const std::uint8_t* picture = pictures[static_cast<std::size_t>((i - 1) % kPictureCycle)].data();
          const int widths[3] = {kWidth, kWidth / 2, kWidth / 2};
          const int heights[3] = {kHeight, kHeight / 2, kHeight / 2};
          for (int plane = 0; plane < 3; ++plane) {
            for (int row = 0; row < heights[plane]; ++row) {
              std::memcpy(input->data[plane] + row * input->linesize[plane], picture, widths[plane]);
              picture += widths[plane];
            }
          }
        } else {
          FillTone(reinterpret_cast<std::int16_t*>(input->data[0]), input->pts);
        }
        // The source takes the frame's buffer and leaves `input` blank.
        if (f.av_buffersrc_add_frame(probe.source, input.get()) < 0) return ++failures, 0;
        int pulled = 0;
        while (f.av_buffersink_get_frame(probe.sink, output.get()) >= 0) {
          ++pulled;
          // The sink moves its frame into `output` without releasing what
          // was there.
          f.av_frame_unref(output.get());
        }
        return pulled > 0 ? 1 : 0;
      },
      [](bool, Tally&) { return true; });
  PutTally(out, tally);
  Put(out, "status", "done");
  return failures > 0 ? 1 : 0;
}

}  // namespace census
