#include "reference_run.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <vector>

#include "audio_compare.h"
#include "codec_folder.h"
#include "inputs.h"
#include "host/library.h"

namespace census {
namespace {

constexpr int kBlockValues = kBlockSamples * kChannels;
// ffmpeg's own bounds, for a graph that never ends its stream (a loop, a
// source without end): frames written and seconds of processor time.
constexpr int kMostFfmpegFrames = 4 * kReferenceVideoCalls;
constexpr int kFfmpegCpuSeconds = 120;
// Frames of ffmpeg's output tried either side of the library's when pairing
// them: a filter's delay may differ between versions by a frame or two.
constexpr int kMostOffset = 3;
// How far past the picture paired before the next one is looked for when the
// host saw a subsequence of ffmpeg's frames: a graph that makes many pictures
// at once (tpad=start=10) is drained over several calls, and the host's frames
// of those calls are not pushed, so its stream goes on some frames later. Half
// the input's cycle of kPictureCycle frames: a picture cannot be paired with
// its repeat a cycle later.
constexpr int kMostSkip = kPictureCycle / 2;

// Within these the two versions agree: libswscale's conversions to and from
// RGB and its dither move a level here and there, float code compiled for
// another processor rounds the last bit of a sample otherwise.
constexpr int kMatchMaxLevels = 3;
constexpr double kMatchMeanLevels = 0.5;
constexpr double kMatchSnrDb = 60;


// A folder of its own under TMPDIR, removed with everything in it.
class WorkFolder {
 public:
  WorkFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ostrel-ref-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~WorkFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

bool WriteFile(const fs::path& file, const void* data, std::size_t size) {
  std::ofstream out(file, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

std::vector<std::uint8_t> ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first line of a file that is not empty (ffmpeg says why first, then
// what failed because of it), without its "[name @ address] " prefix.
std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const std::size_t bracket = line.find("] ");
    if (line[0] == '[' && bracket != std::string::npos) line = line.substr(bracket + 2);
    return line.size() > 200 ? line.substr(0, 200) : line;
  }
  return "";
}

// Runs `program` with `arguments`, stderr to `log`; the exit code, or -1
// when it did not exit by itself. It dies with this process, and its
// processor time is bounded.
int RunProgram(const fs::path& program, const std::vector<std::string>& arguments, const fs::path& log) {
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  std::vector<std::string> copies = arguments;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    rlimit cpu{kFfmpegCpuSeconds, kFfmpegCpuSeconds + 5};
    setrlimit(RLIMIT_CPU, &cpu);
    const int null_fd = open("/dev/null", O_RDWR);
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null_fd >= 0) {
      dup2(null_fd, 0);
      dup2(null_fd, 1);
    }
    if (log_fd >= 0) dup2(log_fd, 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The fitting the library applies to a picture of another size: scaled with
// its display aspect kept into the host's frame, centred on black, at even
// sizes and offsets (src/video/picture_fit.cpp).
std::string FitFilters(int width, int height, int sar_num, int sar_den) {
  if (sar_num <= 0 || sar_den <= 0) sar_num = sar_den = 1;
  auto even_within = [](double value, int limit) {
    const double even = 2.0 * static_cast<double>(static_cast<std::int64_t>(value / 2.0 + 0.5));
    return static_cast<int>(std::max(2.0, std::min(even, static_cast<double>(limit))));
  };
  const double display_width = static_cast<double>(width) * sar_num / sar_den;
  int fit_w = kWidth, fit_h = kHeight;
  if (display_width * kHeight >= static_cast<double>(kWidth) * height) {
    fit_h = even_within(static_cast<double>(kWidth) * height / display_width, kHeight);
  } else {
    fit_w = even_within(static_cast<double>(kHeight) * display_width / height, kWidth);
  }
  char text[160];
  std::snprintf(text, sizeof text, "scale=w=%d:h=%d:flags=bicubic,pad=w=%d:h=%d:x=%d:y=%d:color=black", fit_w,
                fit_h, kWidth, kHeight, (kWidth - fit_w) / 4 * 2, (kHeight - fit_h) / 4 * 2);
  return text;
}

// The description as ffmpeg's -vf takes it: the source's sample aspect of
// 1:1 first (the library's buffer declares it; raw input has none), the
// fitting last when the output is of another size.
std::string VideoFilterText(const std::string& description, const std::string& fit) {
  std::string text = description;
  const bool labelled = text.find("[in]") != std::string::npos;
  text = labelled ? "setsar=1[in];" + text : "setsar=1," + text;
  if (fit.empty()) return text;
  const std::size_t out = text.find("[out]");
  if (out == std::string::npos) return text + "," + fit;
  text.replace(out, 5, "[fit]");
  return text + ";[fit]" + fit;
}

// The chain's items as the library keeps them (name=options, 259 characters
// at most; an item without options, of a filter the bundle lacks, of one
// that takes no options or whose options it rejects left out), then what
// the library adds.
std::string AudioFilterText(const CodecFunctions& f, const std::string& chain) {
  AVFilterGraph* graph = f.avfilter_graph_alloc();
  std::string text;
  std::size_t start = 0;
  while (start < chain.size() && graph != nullptr) {
    std::size_t end = chain.find(',', start);
    if (end == std::string::npos) end = chain.size();
    const std::string item = chain.substr(start, std::min<std::size_t>(end - start, 259));
    start = end + 1;
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == item.size()) continue;
    const std::string name = item.substr(0, equals), options = item.substr(equals + 1);
    const AVFilter* filter = f.avfilter_get_by_name(name.c_str());
    if (filter == nullptr || filter->priv_class == nullptr) continue;
    AVFilterContext* instance = f.avfilter_graph_alloc_filter(graph, filter, name.c_str());
    if (instance == nullptr || f.avfilter_init_str(instance, options.c_str()) < 0) continue;
    // The census gives a filter its defaults as name=threads=1 (a chain item
    // is always name=options); 5.1 refuses options on a filter that has none.
    text += (options == "threads=1" ? name : item) + ",";
  }
  if (graph != nullptr) f.avfilter_graph_free(&graph);
  return text + "aformat=sample_fmts=s16:sample_rates=44100:channel_layouts=stereo,atempo=tempo=1";
}

struct LibraryRun {
  std::vector<std::vector<std::uint8_t>> pictures;  // video: each output picture
  std::vector<std::int16_t> samples;                // audio: every block as it came back
  int leading_unchanged = 0;                        // audio: blocks before the first changed one
  std::vector<std::int16_t> changed;                // audio: the blocks that came back changed, in order
  int unchanged = 0;                                // audio: blocks that came back as they went in
  int outputs = 0;
};

bool RunLibrary(const ostrel_host::OstrelApi& api, const CaseSettings& settings, int calls, LibraryRun* run) {
  OstrelContext* context = api.CreateOstrelContext();
  if (context == nullptr) return false;
  if (settings.path == Path::video) {
    const auto pictures = MakePictures();
    std::vector<std::uint8_t> data(kFrameBytes);
    VideoFrameInfo frame{};
    frame.width = kWidth;
    frame.height = kHeight;
    frame.data = data.data();
    for (int i = 0; i < calls; ++i) {
      std::memcpy(data.data(), pictures[static_cast<std::size_t>(i % kPictureCycle)].data(), kFrameBytes);
      if (api.ProcessVideo(context, &frame, settings.text.c_str()) == 1) {
        run->pictures.push_back(data);
        ++run->outputs;
      }
    }
  } else {
    std::vector<std::int16_t> input(kBlockValues), block(kBlockValues);
    AudioBlockInfo info{kChannels, 16, 0, kBlockSamples, block.data()};
    bool changed_yet = false;
    for (int i = 0; i < calls; ++i) {
      FillTone(input.data(), std::int64_t{i} * kBlockSamples);
      block = input;
      const int result = api.ProcessAudio(context, &info, kSampleRate, 100, settings.text.c_str());
      const bool changed = result == 1 && block != input;
      if (result == 1) ++run->outputs;
      if (!changed && !changed_yet) ++run->leading_unchanged;
      changed_yet = changed_yet || changed;
      run->samples.insert(run->samples.end(), block.begin(), block.end());
      if (changed) run->changed.insert(run->changed.end(), block.begin(), block.end());
      else ++run->unchanged;
    }
  }
  api.DestroyOstrelContext(context);
  return true;
}

struct PlaneDifference {
  int max[3] = {0, 0, 0};
  double mean[3] = {0, 0, 0};
  double library_luma = 0, reference_luma = 0;
  int pairs = 0;
};

// Library output k against ffmpeg's output pairing[k] (none when negative
// or past ffmpeg's last).
PlaneDifference ComparePictures(const LibraryRun& run, const std::vector<std::uint8_t>& reference,
                                const std::vector<int>& pairing) {
  PlaneDifference d;
  const int reference_frames = static_cast<int>(reference.size() / kFrameBytes);
  const std::size_t plane_start[4] = {0, std::size_t{kWidth} * kHeight, std::size_t{kWidth} * kHeight * 5 / 4,
                                      std::size_t{kFrameBytes}};
  double sums[3] = {0, 0, 0};
  for (int k = 0; k < static_cast<int>(run.pictures.size()); ++k) {
    const int r = pairing[static_cast<std::size_t>(k)];
    if (r < 0 || r >= reference_frames) continue;
    const std::uint8_t* a = run.pictures[static_cast<std::size_t>(k)].data();
    const std::uint8_t* b = reference.data() + std::size_t(r) * kFrameBytes;
    for (int plane = 0; plane < 3; ++plane) {
      for (std::size_t i = plane_start[plane]; i < plane_start[plane + 1]; ++i) {
        const int diff = std::abs(int{a[i]} - int{b[i]});
        d.max[plane] = std::max(d.max[plane], diff);
        sums[plane] += diff;
        if (plane == 0) {
          d.library_luma += a[i];
          d.reference_luma += b[i];
        }
      }
    }
    ++d.pairs;
  }
  if (d.pairs > 0) {
    for (int plane = 0; plane < 3; ++plane) {
      sums[plane] /= static_cast<double>(plane_start[plane + 1] - plane_start[plane]) * d.pairs;
      d.mean[plane] = sums[plane];
    }
    d.library_luma /= double{kWidth} * kHeight * d.pairs;
    d.reference_luma /= double{kWidth} * kHeight * d.pairs;
  }
  return d;
}

std::vector<int> InStep(std::size_t outputs, int offset) {
  std::vector<int> pairing(outputs);
  for (std::size_t k = 0; k < outputs; ++k) pairing[k] = static_cast<int>(k) + offset;
  return pairing;
}

double LumaDistance(const std::uint8_t* a, const std::uint8_t* b) {
  long long sum = 0;
  for (int i = 0; i < kWidth * kHeight; ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return static_cast<double>(sum);
}

// The library hands the host one picture per call and drops up to three more
// that the graph made meanwhile (docs/behaviour.md, "Graph flow"): of a
// graph that makes more pictures than frames, the host sees a subsequence of
// ffmpeg's. Each output is paired with the closest of ffmpeg's next
// kMostSkip frames after the one paired before.
std::vector<int> Subsequence(const LibraryRun& run, const std::vector<std::uint8_t>& reference) {
  const int reference_frames = static_cast<int>(reference.size() / kFrameBytes);
  std::vector<int> pairing(run.pictures.size(), -1);
  int previous = -1;
  for (std::size_t k = 0; k < run.pictures.size(); ++k) {
    const int from = previous + 1;
    const int to = std::min(reference_frames - 1, k == 0 ? kMostOffset + 4 : previous + kMostSkip);
    double best = INFINITY;
    for (int r = from; r <= to; ++r) {
      const double distance =
          LumaDistance(run.pictures[k].data(), reference.data() + std::size_t(r) * kFrameBytes);
      if (distance < best) {
        best = distance;
        pairing[k] = r;
      }
    }
    if (pairing[k] < 0) break;
    previous = pairing[k];
  }
  return pairing;
}

// No level off by more than one (conversions to RGB above 8 bits round
// otherwise in 5.1, by one level on about half the pixels), or a few levels
// here and there.
bool LevelsMatch(const int max[3], const double mean[3]) {
  bool within_one = true, few = true;
  for (int plane = 0; plane < 3; ++plane) {
    within_one = within_one && max[plane] <= 1;
    few = few && max[plane] <= kMatchMaxLevels && mean[plane] <= kMatchMeanLevels;
  }
  return within_one || few;
}

bool PicturesMatch(const PlaneDifference& d) { return d.pairs > 0 && LevelsMatch(d.max, d.mean); }

}  // namespace

int RunReference(const fs::path& library, const fs::path& ffmpeg, const CaseSettings& settings, std::FILE* out) {
  const bool video = settings.path == Path::video;
  const int calls = settings.calls;
  WorkFolder work;
  if (work.path().empty()) {
    Put(out, "ref_state", "census error");
    Put(out, "ref_error", "no temporary folder");
    return 2;
  }

  std::string error;
  std::unique_ptr<ostrel_host::OstrelLibrary> loaded = ostrel_host::OstrelLibrary::Load(library, &error);
  if (loaded == nullptr || loaded->api().InitOstrel() != 1) {
    Put(out, "ref_state", "census error");
    Put(out, "ref_error", library.string() + ": " + (loaded == nullptr ? error : "InitOstrel returned 0"));
    return 2;
  }
  const ostrel_host::OstrelApi& api = loaded->api();
  LibraryRun first, second;
  const bool ran = RunLibrary(api, settings, calls, &first) && RunLibrary(api, settings, calls, &second);
  // What the library's graph hands on, for the fitting.
  int out_w = kWidth, out_h = kHeight, sar_num = 1, sar_den = 1;
  std::string filters;
  CodecFolder codec;
  const fs::path folder = FindCodecFolder(library);
  if (folder.empty() || !codec.Open(folder, &error)) {
    Put(out, "ref_state", "census error");
    Put(out, "ref_error", "no codec folder beside " + library.string());
    return 2;
  }
  if (!video) filters = AudioFilterText(codec.f(), settings.text);
  if (video) {
    {
      const CodecFunctions& f = codec.f();
      ostrel_direct::DirectGraph direct(f);
      ostrel_direct::DirectStep failed;
      if (ostrel_direct::BuildDirectVideoGraph(f, kWidth, kHeight, settings.text.c_str(), &direct, &failed) >= 0) {
        const AVFilterLink* link = direct.sink->inputs[0];
        out_w = link->w;
        out_h = link->h;
        sar_num = link->sample_aspect_ratio.num;
        sar_den = link->sample_aspect_ratio.den;
      }
    }
  }
  api.UninitOstrel();
  if (!ran) {
    Put(out, "ref_state", "census error");
    Put(out, "ref_error", "CreateOstrelContext returned NULL");
    return 2;
  }
  Put(out, "ref_library_outputs", static_cast<long long>(first.outputs));
  const bool library_random = video ? first.pictures != second.pictures : first.samples != second.samples;

  // The same input, as raw files.
  const fs::path input = work.path() / (video ? "in.yuv" : "in.raw");
  bool written = true;
  if (video) {
    const auto pictures = MakePictures();
    std::ofstream file(input, std::ios::binary);
    for (int i = 0; i < calls; ++i) {
      file.write(reinterpret_cast<const char*>(pictures[static_cast<std::size_t>(i % kPictureCycle)].data()),
                 kFrameBytes);
    }
    written = static_cast<bool>(file);
  } else {
    std::vector<std::int16_t> tone(std::size_t(calls) * kBlockValues);
    for (int i = 0; i < calls; ++i) FillTone(tone.data() + std::size_t(i) * kBlockValues, std::int64_t{i} * kBlockSamples);
    written = WriteFile(input, tone.data(), tone.size() * sizeof(std::int16_t));
  }
  if (!written) {
    Put(out, "ref_state", "census error");
    Put(out, "ref_error", "could not write " + input.string());
    return 2;
  }

  // The library fits a picture of the host's size too when its pixels are
  // not square (scale=640:360 after hstack: 2:1), as src/video/video_path.cpp
  // does.
  const bool square = sar_num <= 0 || sar_den <= 0 || sar_num == sar_den;
  const std::string fit = video && (out_w != kWidth || out_h != kHeight || !square)
                              ? FitFilters(out_w, out_h, sar_num, sar_den)
                              : "";
  if (video) filters = VideoFilterText(settings.text, fit);
  Put(out, "ref_filters", filters);
  // The library sets no scaler flags for the conversions libavfilter inserts,
  // so they scale as libavfilter 7's scale does by default (bilinear); ffmpeg
  // would give them its own bicubic default, and 5.1's scale filter takes
  // the same default for a scale without flags. (An output option: before
  // -i it would be the input's.)
  std::vector<std::string> arguments = {"-nostdin", "-hide_banner", "-loglevel", "error"};
  if (video) {
    arguments.insert(arguments.end(), {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                                       std::to_string(kWidth) + "x" + std::to_string(kHeight), "-r", "25", "-i",
                                       input.string(), "-sws_flags", "bilinear", "-filter_threads", "1", "-vf", filters, "-fps_mode",
                                       "passthrough", "-frames:v", std::to_string(kMostFfmpegFrames), "-pix_fmt",
                                       "yuv420p", "-f", "rawvideo"});
  } else {
    arguments.insert(arguments.end(), {"-f", "s16le", "-ar", std::to_string(kSampleRate), "-ac",
                                       std::to_string(kChannels), "-i", input.string(), "-filter_threads", "1",
                                       "-af", filters, "-t", "30", "-f", "s16le"});
  }
  std::vector<std::uint8_t> outputs[2];
  for (int run = 0; run < 2; ++run) {
    const fs::path output = work.path() / ("out" + std::to_string(run));
    const fs::path log = work.path() / "ffmpeg.log";
    std::vector<std::string> full = arguments;
    full.push_back(output.string());
    const int code = RunProgram(ffmpeg, full, log);
    if (code != 0) {
      Put(out, "ref_state", "ffmpeg failed");
      const std::string said = FirstLine(log);
      Put(out, "ref_error", said.empty() ? "exit " + std::to_string(code) : said);
      return 0;
    }
    outputs[run] = ReadFile(output);
  }
  const bool reference_random = outputs[0] != outputs[1];
  const std::vector<std::uint8_t>& reference = outputs[0];

  if (video) {
    const long long reference_frames = static_cast<long long>(reference.size() / kFrameBytes);
    Put(out, "ref_reference_outputs", reference_frames);
    if (first.pictures.empty() || reference_frames == 0) {
      Put(out, "ref_state", first.pictures.empty() ? "no library output" : "no ffmpeg output");
      return 0;
    }
    PlaneDifference best;
    int best_offset = 0;
    double best_score = INFINITY;
    for (int offset = -kMostOffset; offset <= kMostOffset; ++offset) {
      const PlaneDifference d = ComparePictures(first, reference, InStep(first.pictures.size(), offset));
      // Pairs at the same position first: another only when it is clearly closer.
      const double score = d.pairs == 0 ? INFINITY : d.mean[0] + d.mean[1] + d.mean[2] + (offset == 0 ? 0 : 0.5);
      if (score < best_score) {
        best_score = score;
        best = d;
        best_offset = offset;
      }
    }
    // Frame by frame it differs: perhaps the host saw a subsequence.
    if (!PicturesMatch(best)) {
      const PlaneDifference d = ComparePictures(first, reference, Subsequence(first, reference));
      if (d.pairs > 0 && d.mean[0] + d.mean[1] + d.mean[2] < best_score) {
        best = d;
        best_offset = 0;
        Put(out, "ref_pairing", "subsequence");
      }
    }
    Put(out, "ref_pairs", static_cast<long long>(best.pairs));
    Put(out, "ref_offset", static_cast<long long>(best_offset));
    const char* names[3] = {"y", "u", "v"};
    for (int plane = 0; plane < 3; ++plane) {
      Put(out, (std::string("ref_max_") + names[plane]).c_str(), static_cast<long long>(best.max[plane]));
      Put(out, (std::string("ref_mean_") + names[plane]).c_str(), best.mean[plane]);
    }
    Put(out, "ref_library_luma", best.library_luma);
    Put(out, "ref_reference_luma", best.reference_luma);
  } else {
    std::vector<std::int16_t> samples(reference.size() / sizeof(std::int16_t));
    std::memcpy(samples.data(), reference.data(), samples.size() * sizeof(std::int16_t));
    Put(out, "ref_reference_outputs", static_cast<long long>(samples.size() / kChannels));
    if (samples.empty()) {
      Put(out, "ref_state", "no ffmpeg output");
      return 0;
    }
    const AudioComparison best = CompareAudio(first.samples, first.leading_unchanged, first.changed,
                                              first.unchanged, samples);
    Put(out, "ref_left_out_blocks", static_cast<long long>(best.left_out_blocks));
    Put(out, "ref_lag_samples", static_cast<long long>(best.lag / kChannels));
    Put(out, "ref_pairs", static_cast<long long>(best.compared / kChannels));
    Put(out, "ref_snr_db", std::isinf(best.snr_db) ? (best.snr_db > 0 ? std::string("inf") : std::string("-inf"))
                                                   : std::to_string(best.snr_db));
  }
  Put(out, "ref_state", reference_random ? "random" : library_random ? "library random" : "compared");
  return 0;
}

namespace {

// Differences between FFmpeg 4.3.7 and 5.1 that the census has looked into:
// the case's text, or a filter's name (every case of it), and what it is.
enum class Kind {
  patched,  // a 4.3.7 fault the bundle mends (`why` names the patch)
  version,  // 5.1 computes otherwise on purpose
  flow,     // the library hands the host another stream than ffmpeg writes
};

struct Explanation {
  Path path;
  const char* match;  // the whole text, or a filter's name for every case of it
  Kind kind;
  const char* why;
};

const Explanation kExplanations[] = {
    {Path::video, "colorbalance", Kind::patched, "0100: 4.3.7 added half the range to every component"},
    {Path::video, "normalize", Kind::patched,
     "0101: 4.3.7 doubled blackpt and whitept at 8 bits, stretching onto 0..510"},
    {Path::video, "lenscorrection", Kind::patched,
     "0102: 4.3.7 blacked out pixels whose source lies on the picture's border"},
    {Path::audio, "vibrato", Kind::version,
     "patch 0103 clears 4.3.7's delay line, which it read before writing; what remains: 5.1 sizes "
     "the 5 ms line as lrint(rate * 0.005 + 0.5), 221 samples at 44.1 kHz, where 4.3 truncates to "
     "220 (a model of each matches its own version within one level)"},
    {Path::audio, "allpass", Kind::version,
     "5.1's default width is a Q of 0.707 (width_type q), 4.3's 707.1 Hz (width_type h); with "
     "either width given, the two are the same byte for byte"},
    {Path::audio, "asubboost", Kind::version,
     "5.1's asubboost is another algorithm, with a boost option (2) and other defaults (dry 1, wet 1, "
     "decay 0, feedback 0.9; 4.3: 0.5, 0.8, 0.7, 0.5): given 5.1's defaults, 4.3 still differs (34.4 dB)"},
    {Path::audio, "surround", Kind::version,
     "5.1 spreads every channel by 0.5 by default (4.3: 1) and reworked the upmix: with spreads of "
     "1 given to both, they still differ (6.0 dB)"},
    {Path::audio, "afftfilt", Kind::version,
     "5.1's afftfilt runs on av_tx with a square-root window on both analysis and synthesis (4.3: "
     "avfft and a FIFO) and starts up otherwise: after the first quarter second the two agree at 71 dB"},
    {Path::audio, "afftdn", Kind::version,
     "5.1's afftdn is reworked, with new controls at their defaults (adaptivity, floor_offset, "
     "noise_link, band_multiplier, gain_smooth): after the first quarter second the two agree at 43 dB"},
    {Path::video, "edgedetect", Kind::patched,
     "0110: 4.3.7 looked at a weak pixel's neighbours only on the picture's border, reading outside the "
     "plane, and dropped weak edges beside strong ones inside it"},
    {Path::video, "dblur", Kind::patched,
     "0111: 4.3.7 started every row's recursion from the top row's edge pixel and truncated the result"},
    {Path::video, "fftfilt", Kind::patched,
     "0112: 4.3.7 truncated the inverse transform, so its defaults gave a picture back a level low here "
     "and there"},
    {Path::video, "negate", Kind::version,
     "5.1 negates an 8-bit level v as 255 - v; 4.3 within the limited range, 251 - v for luma and "
     "256 - v for chroma"},
    {Path::video, "pp7", Kind::version,
     "without a quantiser (qp=0 and no table from a decoder) 5.1 gives a picture of zeros, 4.3 the "
     "picture as it was; with qp=5 the two are the same byte for byte"},
    {Path::video, "bilateral", Kind::version,
     "5.1's bilateral is another implementation, whose sigmaS reaches 512 (4.3: 10): at the "
     "default sigmaS=0.1 it gives the picture back unchanged, where 4.3 smooths it"},
    {Path::video, "vibrance", Kind::version,
     "5.1's vibrance also takes packed RGB, so libavfilter converts the picture to rgb24 for it, "
     "where 4.3's gets gbrp; with format=gbrp (or rgb24) before it the two are the same byte for byte"},
    {Path::video, "graphmonitor", Kind::version,
     "draws its graph's own filters and queues as text, and ffmpeg's graph has other filters than "
     "the library's"},
    {Path::video, "avgblur", Kind::version,
     "5.1's avgblur sums integers and repeats the edge pixel past the picture's edge, 4.3 averages in "
     "float over the pixels inside it: the outermost row and column differ (up to 99 levels), inside "
     "them at most 1"},
    {Path::video, "ciescope", Kind::version,
     "5.1 computes the diagram in float, 4.3 in double: a few plotted points (18 luma pixels in 10 frames) "
     "land on a neighbouring pixel"},
    {Path::video, "deband", Kind::version,
     "5.1 computes the pseudo-random sample offsets in float (sinf(x * 12.9898f + y * 78.233f)), 4.3 in "
     "double, so scattered pixels average other neighbours (at most 6 levels)"},
    {Path::video, "fftdnoiz", Kind::version,
     "5.1's default blocks are 32 pixels weighted by a Hann window, 4.3's 16 pixels unweighted: with "
     "block=16:window=rect 5.1 gives the library's pictures within 2 levels"},
    {Path::video, "histogram", Kind::version,
     "5.1 draws the gradient under the U and V histograms on mid-level luma (127), 4.3 on the black "
     "background; the histograms themselves are the same"},
    {Path::video, "lagfun", Kind::version,
     "5.1 keeps the decaying picture in float, 4.3 in 8-bit levels it truncates every frame: the first "
     "frame is the same, then the gap grows to 5 levels"},
    {Path::video, "tonemap", Kind::version,
     "5.1's scale tags its RGB output as RGB, so tonemap's default desat=2 stays on (luma weights "
     "1/1/1); 4.3's frame is untagged and tonemap turns desaturation off: with desat=0 the two match"},
    {Path::video, "v360", Kind::version,
     "5.1 maps the sphere onto pixel centres ((0.5x + 0.5)(size - 1)), 4.3 onto 0..size: every output "
     "pixel samples up to half a pixel away, and 38 % of them differ by more than a level"},
    {Path::video, "w3fdif", Kind::version,
     "5.1 takes a frame not marked interlaced as top field first (parity=auto), 4.3 as bottom field "
     "first (its top_field_first, 0): with w3fdif=parity=bff 5.1's even pictures are the library's "
     "byte for byte"},
    {Path::video, "decimate", Kind::flow,
     "decimate hands out a cycle's four pictures when its fifth frame comes; the host gets the first, "
     "the other three go as surplus, and frames are pushed only when the graph asks: 8 pictures, 7 of "
     "them 5.1's byte for byte, the last one a frame 5.1 drops from its cycle"},
    {Path::video, "loop=loop=2:size=10", Kind::flow,
     "while the loop replays, the library does not push the host's frames (the graph does not ask "
     "for them), so after it the host's stream goes on from the current frame, ffmpeg's from the "
     "frame after the loop"},
    {Path::audio, "areverse", Kind::flow, "areverse hands out its stream only at its end, which a player's stream "
     "has not reached"},
};

std::string FilterName(const std::string& text) {
  std::size_t start = 0;
  if (text.rfind("[in]", 0) == 0) start = 4;
  const std::size_t end = text.find_first_of("=,[;:", start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

const Explanation* FindExplanation(Path path, const std::string& text) {
  for (const Explanation& e : kExplanations) {
    if (e.path == path && text == e.match) return &e;
  }
  const std::string name = FilterName(text);
  for (const Explanation& e : kExplanations) {
    if (e.path == path && name == e.match) return &e;
  }
  return nullptr;
}

std::string Value(const std::map<std::string, std::string>& values, const std::string& key) {
  const auto found = values.find(key);
  return found == values.end() ? "" : found->second;
}

}  // namespace

ReferenceVerdict Verdict(Path path, const std::string& text, const std::map<std::string, std::string>& values) {
  ReferenceVerdict v;
  const std::string state = Value(values, "ref_state");
  if (state.empty()) return v;
  const Explanation* explained = FindExplanation(path, text);
  if (state == "ffmpeg failed") {
    v.column = "5.1 refuses it: " + Value(values, "ref_error");
    return v;
  }
  if (state == "random") {
    v.column = "not compared: random (5.1's own output changes from run to run)";
    return v;
  }
  if (state == "library random") {
    v.column = "not compared: random (the library's output changes from run to run)";
    return v;
  }
  if (state != "compared") {
    v.column = "not compared: " + state;
    return v;
  }
  v.compared = true;
  bool matches = false;
  std::string figures;
  char text_buffer[200];
  if (path == Path::video) {
    int max[3];
    double mean[3];
    const char* planes[3] = {"y", "u", "v"};
    for (int i = 0; i < 3; ++i) {
      max[i] = std::atoi(Value(values, std::string("ref_max_") + planes[i]).c_str());
      mean[i] = std::atof(Value(values, std::string("ref_mean_") + planes[i]).c_str());
    }
    matches = LevelsMatch(max, mean);
    std::snprintf(text_buffer, sizeof text_buffer, "max %s/%s/%s, mean %.2f/%.2f/%.2f",
                  Value(values, "ref_max_y").c_str(), Value(values, "ref_max_u").c_str(),
                  Value(values, "ref_max_v").c_str(), std::atof(Value(values, "ref_mean_y").c_str()),
                  std::atof(Value(values, "ref_mean_u").c_str()), std::atof(Value(values, "ref_mean_v").c_str()));
    figures = text_buffer;
    const int offset = std::atoi(Value(values, "ref_offset").c_str());
    if (offset != 0) {
      figures += ", paired with 5.1's frame " + std::string(offset > 0 ? "+" : "") + std::to_string(offset);
    }
    if (Value(values, "ref_pairing") == "subsequence") {
      figures += ", " + Value(values, "ref_library_outputs") + " pictures paired with some of 5.1's " +
                 Value(values, "ref_reference_outputs");
    }
  } else {
    const std::string snr = Value(values, "ref_snr_db");
    matches = snr == "inf" || (snr != "-inf" && std::atof(snr.c_str()) >= kMatchSnrDb);
    std::snprintf(text_buffer, sizeof text_buffer, "SNR %s dB", snr == "inf" ? "∞" : snr == "-inf" ? "-∞" : snr.substr(0, snr.find('.') + 2).c_str());
    figures = text_buffer;
    const int left_out = std::atoi(Value(values, "ref_left_out_blocks").c_str());
    if (left_out > 0) {
      figures += ", without the " + std::to_string(left_out) + " block" + (left_out == 1 ? "" : "s") +
                 " that came back unchanged";
      const int lag = std::atoi(Value(values, "ref_lag_samples").c_str());
      if (lag != 0) figures += ", 5.1's stream " + std::to_string(std::abs(lag)) + (lag < 0 ? " samples later" : " samples earlier");
    }
  }
  if (explained != nullptr && explained->kind == Kind::patched) {
    v.column = std::string("4.3 fault, patched (") + explained->why + ")" +
               (matches ? "; matches 5.1" : "; still differs") + ": " + figures;
    v.unexplained = !matches;
  } else if (matches) {
    v.column = "matches 5.1 (" + figures + ")";
  } else if (explained != nullptr) {
    v.column = std::string(explained->kind == Kind::version ? "differs by version (" : "differs by the library's flow (") +
               explained->why + "): " + figures;
  } else {
    v.column = "differs, unexplained: " + figures;
    v.unexplained = true;
  }
  return v;
}

}  // namespace census

namespace census {

void WriteReferenceSection(std::ostream& out, const std::vector<ReferenceRow>& rows) {
  int matches = 0, version = 0, flow = 0, patched = 0, unexplained = 0, refused = 0, other = 0;
  std::vector<const ReferenceRow*> open;
  for (const ReferenceRow& row : rows) {
    const std::string& c = row.verdict.column;
    if (c.rfind("matches", 0) == 0) ++matches;
    else if (c.rfind("differs by version", 0) == 0) ++version;
    else if (c.rfind("differs by the library's flow", 0) == 0) ++flow;
    else if (c.rfind("4.3 fault", 0) == 0) ++patched;
    else if (c.rfind("5.1 refuses", 0) == 0) ++refused;
    else if (!row.verdict.unexplained) ++other;
    if (row.verdict.unexplained) {
      ++unexplained;
      open.push_back(&row);
    }
  }
  char line[64];
  out << "\n## Against FFmpeg 5.1\n\n"
      << "The column **against 5.1** runs each case that gave output again, through the library\n"
      << "and through Debian 12's own `ffmpeg` (5.1) on the same input: " << kReferenceVideoCalls
      << " frames of the same\n"
      << "moving picture written as raw I420, or " << kReferenceAudioCalls
      << " blocks of the same tones as raw s16 (a case slower than\n"
      << "0.1 s a call: 10 frames or 40 blocks). Video runs as\n"
      << "`ffmpeg -f rawvideo -pix_fmt yuv420p -s 640x360 -r 25 -i in.yuv -sws_flags bilinear\n"
      << "-filter_threads 1 -vf \"setsar=1,<description>[,fitting]\" -fps_mode passthrough -pix_fmt\n"
      << "yuv420p -f rawvideo out.yuv`: the library's buffer declares a 1:1 sample aspect, its\n"
      << "conversions scale bilinear as libavfilter 7 does by default (ffmpeg's own default is\n"
      << "bicubic), and a picture of another size or of non-square pixels gets the library's\n"
      << "fitting (a bicubic `scale` to\n"
      << "the fitted size and a black `pad`, as `src/video/picture_fit.cpp` computes them from the\n"
      << "census's own build of the graph). Audio runs the chain's items as the library keeps\n"
      << "them, then `aformat=sample_fmts=s16:sample_rates=44100:channel_layouts=stereo,atempo=tempo=1`,\n"
      << "as the library builds it at tempo 100 (an item `name=threads=1`, the census's way of\n"
      << "giving a filter its defaults, goes to 5.1 as `name`: 5.1 refuses options on a filter\n"
      << "that has none).\n\n"
      << "Video: the library's outputs are paired in order with ffmpeg's, also shifted by up to\n"
      << "three frames either way (kept only when clearly closer, and then noted); when that\n"
      << "does not match, each output is paired with the closest of ffmpeg's next " << kMostSkip
      << " frames\n"
      << "after the one paired before (half the input's cycle of " << kPictureCycle
      << "), since the library hands the host\n"
      << "one picture per call and drops up to three more the graph made meanwhile, and while it\n"
      << "drains a graph that made many at once it pushes none of the host's frames (a\n"
      << "double-rate or faster graph, or `tpad=start=10`, reaches the host as a subsequence of\n"
      << "ffmpeg's frames; noted with both counts). The\n"
      << "column gives the largest and the mean absolute difference per plane (Y/U/V). Audio:\n"
      << "the library's stream is compared as it is, from its first changed block on (the\n"
      << "library hands blocks back as they went in until the chain's first output), and at\n"
      << "the eight shifts within eight blocks of that either way at which a 4096-sample\n"
      << "stretch comes closest to ffmpeg's (the two versions' look-aheads may differ); and\n"
      << "also without the blocks that came back unchanged (a call whose chain had no\n"
      << "block-sized frame yet hands its block back and delays the rest of the stream by a\n"
      << "block), at no shift and at the eight closest within eight blocks, when 16 blocks or\n"
      << "more are left (noted with the number of blocks left out and the shift); the column\n"
      << "gives the best\n"
      << "signal-to-error ratio. \"matches 5.1\": no level\n"
      << "off by more than one (5.1 converts to RGB above 8 bits rounding otherwise: by one level\n"
      << "on about half the pixels of `format=gbrpf32le`), or at most " << kMatchMaxLevels << " levels\n";
  std::snprintf(line, sizeof line, "and a mean of at most %.1f on every plane; audio: %.0f dB", kMatchMeanLevels,
                kMatchSnrDb);
  out << line << " and more.\n\n"
      << "Random output: both sides run twice (two contexts of the library, two ffmpeg\n"
      << "processes); a case whose output differs between its own two runs on either side is\n"
      << "noted as random and not compared (sources that seed themselves from the clock by\n"
      << "default, and any filter whose output one version does not repeat):";
  int random = 0;
  for (const ReferenceRow& row : rows) {
    if (row.verdict.column.rfind("not compared: random", 0) != 0) continue;
    out << (random++ == 0 ? " " : ", ") << PathName(row.path) << " `" << row.text << "`"
        << (row.verdict.column.find("library") != std::string::npos ? " (4.3)" : " (5.1)");
  }
  out << (random == 0 ? " none" : "") << ". Filters of time compare as they are: both sides stamp\n"
      << "frame n at n/25 s and block n at n × 1024 samples, so `fade`, `hue` on `t` or\n"
      << "`select` give the same frames on both.\n\n"
      << "**" << rows.size() << " cases**: " << matches << " match 5.1, " << version
      << " differ by version, " << flow << " by the library's flow, " << patched << " are FFmpeg 4.3.7 faults the bundle patches, "
      << refused << " that 5.1 refuses, " << other << " not compared, " << unexplained
      << " differ with no explanation yet.\n\n"
      << "Explained (the table in `tools/census/reference_run.cpp`; a filter's name stands for\n"
      << "every case of it):\n\n";
  for (const Explanation& e : kExplanations) {
    out << "- " << PathName(e.path) << " `" << e.match << "`, "
        << (e.kind == Kind::patched ? "4.3 fault, patched" : e.kind == Kind::version ? "differs by version"
                                                                                      : "the library's flow")
        << ": " << e.why << "\n";
  }
  out << "\nUnexplained:";
  if (open.empty()) out << " none.\n";
  out << "\n";
  for (const ReferenceRow* row : open) {
    out << "- " << PathName(row->path) << " `" << row->text << "`: " << row->verdict.column << "\n";
  }
}

}  // namespace census
