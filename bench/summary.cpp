#include "summary.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "rows.h"
#include "win32_peer.h"

namespace ostrel_bench {
namespace {

double MedianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// About three significant figures (whole numbers from 100 up): what a median
// carries on a shared machine.
std::string Figure(double value) {
  if (value >= 100) return Fixed(value, 0);
  if (value >= 10) return Fixed(value, 1);
  if (value >= 1) return Fixed(value, 2);
  return Fixed(value, 3);
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Columns line up by characters, and "µ" is two bytes.
std::size_t DisplayWidth(const std::string& text) {
  std::size_t width = 0;
  for (unsigned char c : text) width += (c & 0xC0) != 0x80;
  return width;
}

struct Table {
  std::string title;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> notes;

  // Contests left out by a filter leave no row; a table without rows is not
  // printed. Failed contests are listed after the tables.
  void Print() const {
    if (rows.empty()) return;
    std::vector<std::size_t> width(header.size());
    for (std::size_t i = 0; i < header.size(); ++i) width[i] = DisplayWidth(header[i]);
    for (const auto& row : rows) {
      for (std::size_t i = 0; i < row.size() && i < width.size(); ++i)
        width[i] = std::max(width[i], DisplayWidth(row[i]));
    }
    auto line = [&](const std::vector<std::string>& cells) {
      std::string text = "|";
      for (std::size_t i = 0; i < width.size(); ++i) {
        const std::string cell = i < cells.size() ? cells[i] : "";
        text += " " + cell + std::string(width[i] - DisplayWidth(cell), ' ') + " |";
      }
      std::printf("%s\n", text.c_str());
    };
    std::printf("\n### %s\n\n", title.c_str());
    line(header);
    std::vector<std::string> rule;
    for (std::size_t w : width) rule.push_back(std::string(w, '-'));
    line(rule);
    for (const auto& row : rows) line(row);
    for (const std::string& note : notes) std::printf("\n%s\n", note.c_str());
  }
};

struct Stats {
  int count = 0;
  double median = 0;
  double min = 0;
  double max = 0;
  double spread() const { return min > 0 ? max / min : 0; }
};

Stats StatsOf(const std::vector<double>& values) {
  Stats s;
  if (values.empty()) return s;
  s.count = int(values.size());
  s.median = MedianOf(values);
  s.min = *std::min_element(values.begin(), values.end());
  s.max = *std::max_element(values.begin(), values.end());
  return s;
}

// Reads times and paired ratios out of the contests, judges ratios against
// their targets and keeps everything it showed for the JSON summary.
class Judge {
 public:
  explicit Judge(const std::map<std::string, SummaryReporter::Repetitions>& contests) : contests_(contests) {}

  bool Has(const std::string& contest, std::initializer_list<const char*> contenders) const {
    auto it = contests_.find(contest);
    if (it == contests_.end() || it->second.empty()) return false;
    for (const char* name : contenders) {
      if (it->second.front().count(name) == 0) return false;
    }
    return true;
  }

  // Microseconds per unit over the repetitions.
  Stats Time(const std::string& contest, const char* contender) {
    std::vector<double> values;
    for (const auto& repetition : contests_.at(contest)) values.push_back(repetition.at(contender));
    const Stats s = StatsOf(values);
    times_[contest + "/" + contender] = s;
    return s;
  }
  double Median(const std::string& contest, const char* contender) { return Time(contest, contender).median; }

  // `a` over `b` within each repetition, where the two ran in alternating turns.
  Stats Ratio(const std::string& contest, const char* a, const char* b) {
    std::vector<double> values;
    for (const auto& repetition : contests_.at(contest))
      values.push_back(repetition.at(a) / repetition.at(b));
    return StatsOf(values);
  }

  // `a` of contest `ca` over `b` of contest `cb`, two contests of the same
  // run whose repetitions are not paired in time: the repetitions of each,
  // sorted by time, are paired by rank (fastest with fastest), so the median
  // is the ratio of the medians and the range shows how far the two spreads
  // reach.
  Stats RankedRatio(const std::string& ca, const char* a, const std::string& cb, const char* b) {
    std::vector<double> times_a, times_b;
    for (const auto& repetition : contests_.at(ca)) times_a.push_back(repetition.at(a));
    for (const auto& repetition : contests_.at(cb)) times_b.push_back(repetition.at(b));
    std::sort(times_a.begin(), times_a.end());
    std::sort(times_b.begin(), times_b.end());
    std::vector<double> values;
    for (std::size_t i = 0; i < times_a.size() && i < times_b.size(); ++i)
      values.push_back(times_a[i] / times_b[i]);
    return StatsOf(values);
  }

  // The ratio against `limit` (at most, or at least). When every repetition
  // falls on one side the verdict stands whatever the spread; otherwise the
  // median decides, unless the repetitions spread too wide to tell.
  std::string Check(const std::string& section, const std::string& label, const Stats& ratio, double limit,
                    bool at_most) {
    auto meets = [&](double value) { return at_most ? value <= limit : value >= limit; };
    const bool all_meet = meets(at_most ? ratio.max : ratio.min);
    const bool none_meet = !meets(at_most ? ratio.min : ratio.max);
    const bool noisy = ratio.spread() > kNoisySpread;
    const std::string spread_note = noisy ? " (spread " + Fixed(ratio.spread(), 2) + ")" : "";
    std::string verdict;
    if (all_meet) {
      verdict = "met" + spread_note;
    } else if (none_meet) {
      verdict = "MISSED" + spread_note;
    } else if (noisy) {
      verdict = "noisy" + spread_note;
    } else {
      verdict = meets(ratio.median) ? "met" : "MISSED";
    }
    const std::string target = std::string(at_most ? "<= " : ">= ") + Fixed(limit, 2);
    std::ostringstream json;
    json << "{\"section\": " << JsonString(section) << ", \"row\": " << JsonString(label)
         << ", \"ratio_median\": " << Fixed(ratio.median, 4) << ", \"ratio_min\": " << Fixed(ratio.min, 4)
         << ", \"ratio_max\": " << Fixed(ratio.max, 4) << ", \"target\": " << JsonString(target)
         << ", \"verdict\": " << JsonString(verdict) << "}";
    checks_.push_back(json.str());
    return verdict;
  }

  const std::vector<std::string>& checks() const { return checks_; }
  const std::map<std::string, Stats>& times() const { return times_; }

 private:
  const std::map<std::string, SummaryReporter::Repetitions>& contests_;
  std::vector<std::string> checks_;
  std::map<std::string, Stats> times_;
};

std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

double CpuMsPerAudioSecond(double us_per_block) { return us_per_block / 1000.0 / kBlockSeconds; }

std::string RatioCell(const Stats& ratio) { return Fixed(ratio.median, 3); }
std::string RangeCell(const Stats& ratio) { return Fixed(ratio.min, 3) + "-" + Fixed(ratio.max, 3); }

Table AudioTable(Judge& judge) {
  Table table{
      "Audio: ProcessAudio against a direct libavfilter loop (1024-sample stereo blocks, 44.1 kHz, tempo "
      "150)",
      {"block", "chain", "library µs/block", "direct µs/block", "library/direct", "ratio range",
       "library CPU ms per audio s", "direct CPU ms per audio s", "target", "verdict"},
      {},
      {}};
  for (const AudioCase& c : kAudioCases) {
    const std::string contest = AudioContest(c);
    if (!judge.Has(contest, {"library", "direct"})) {
      continue;
    }
    const double library = judge.Median(contest, "library");
    const double direct = judge.Median(contest, "direct");
    const Stats ratio = judge.Ratio(contest, "library", "direct");
    table.rows.push_back({KindName(c.kind), c.chain_label, Figure(library), Figure(direct), RatioCell(ratio),
                          RangeCell(ratio), Fixed(CpuMsPerAudioSecond(library), 3),
                          Fixed(CpuMsPerAudioSecond(direct), 3), "<= 1.02",
                          judge.Check("audio", contest, ratio, 1.02, true)});
  }
  return table;
}

Table PeerTable(Judge& judge) {
  Table table{
      "Audio peers: pitch x 1/1.5 at constant duration, float blocks (library and direct: empty chain)",
      {"job", "CPU µs/block", "CPU ms per audio s", "x direct loop", "library/this", "ratio range",
       "colleague's figure", "target", "verdict"},
      {},
      {"Each peer runs in turns with the library (and the SoundTouch contest with the direct loop too); "
       "ratios are taken within each repetition."}};
  const std::string touch = PeerContest("soundtouch");
  if (!judge.Has(touch, {"library", "direct", "soundtouch"})) {
    return table;
  }
  const double direct = judge.Median(touch, "direct");
  const double library = judge.Median(touch, "library");
  table.rows.push_back({"Ostrel ProcessAudio", Figure(library), Fixed(CpuMsPerAudioSecond(library), 3),
                        Fixed(library / direct, 2), "1", "-", "-", "-", "-"});
  table.rows.push_back({"direct atempo loop", Figure(direct), Fixed(CpuMsPerAudioSecond(direct), 3), "1.00",
                        RatioCell(judge.Ratio(touch, "library", "direct")),
                        RangeCell(judge.Ratio(touch, "library", "direct")), "1.4 ms per audio s", "-", "-"});
  {
    const double us = judge.Median(touch, "soundtouch");
    const Stats share = judge.Ratio(touch, "library", "soundtouch");
    table.rows.push_back({"SoundTouch setPitch", Figure(us), Fixed(CpuMsPerAudioSecond(us), 3),
                          Fixed(us / direct, 2), RatioCell(share), RangeCell(share), "2.08 x direct",
                          "library/this <= 0.45", judge.Check("peers", touch, share, 0.45, true)});
  }
  struct Stretcher {
    const char* job;
    const char* contender;
    const char* reference;
  };
  for (const Stretcher& peer : {Stretcher{"Rubber Band R2, real-time", "rubberband_r2", "37 x direct"},
                                Stretcher{"Rubber Band R3, real-time", "rubberband_r3", "97 x direct"}}) {
    const std::string contest = PeerContest(peer.contender);
    if (!judge.Has(contest, {"library", peer.contender})) {
      continue;
    }
    const double us = judge.Median(contest, peer.contender);
    const Stats share = judge.Ratio(contest, "library", peer.contender);
    table.rows.push_back({peer.job, Figure(us), Fixed(CpuMsPerAudioSecond(us), 3), Fixed(us / direct, 1),
                          RatioCell(share), RangeCell(share), peer.reference, "-", "-"});
  }
  return table;
}

Table VideoTable(Judge& judge) {
  Table table{"Video: ProcessVideo against a direct libavfilter loop and the two-copy floor (I420)",
              {"size", "description", "library µs", "direct µs", "library/direct", "ratio range",
               "two copies µs", "library/two copies", "targets", "verdict"},
              {},
              {"The two-copy floor is one memcpy of the frame's bytes into a scratch buffer and one back."}};
  for (const VideoCase& c : kVideoCases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    const std::string contest = VideoContest(c);
    if (!judge.Has(contest, {"library", "direct", "two_copies"})) {
      continue;
    }
    const Stats to_direct = judge.Ratio(contest, "library", "direct");
    const Stats to_floor = judge.Ratio(contest, "library", "two_copies");
    std::vector<std::string> targets = {"lib/direct <= 1.02"};
    std::vector<std::string> verdicts = {judge.Check("video", contest, to_direct, 1.02, true)};
    if (c.width == 1920 && std::string(c.description) == "null") {
      targets.push_back("lib/copies <= 1.05");
      verdicts.push_back(judge.Check("video", contest + " vs two copies", to_floor, 1.05, true));
    }
    table.rows.push_back({size, c.description, Figure(judge.Median(contest, "library")),
                          Figure(judge.Median(contest, "direct")), RatioCell(to_direct), RangeCell(to_direct),
                          Figure(judge.Median(contest, "two_copies")), RatioCell(to_floor),
                          Join(targets, "; "), Join(verdicts, "; ")});
  }
  return table;
}

// A ratio with the spread of its repetitions.
std::string RatioWithRange(const Stats& ratio) { return RatioCell(ratio) + " (" + RangeCell(ratio) + ")"; }

// Wall time per frame at each count of "video_threads" and the speed-up
// over one thread, a ratio within each repetition of the same contest. No
// target: how much threads give depends on the cores a player leaves free.
Table ThreadsTable(Judge& judge) {
  std::vector<std::string> header = {"platform", "size", "description"};
  for (int threads : kThreadCounts) header.push_back(std::to_string(threads) + " thr. µs");
  for (int threads : kThreadCounts) {
    if (threads != 1) header.push_back("speed-up at " + std::to_string(threads) + " (range)");
  }
  Table table{"Video slice threads: wall time per frame at each video_threads", header, {},
              {"Each contest runs one context per count of threads in alternating turns; the speed-up is "
               "1-thread time over N-thread time within each repetition."}};
  for (const ThreadsCase& c : kThreadsCases) {
    const std::string linux_contest = ThreadsContest(c);
    for (const std::string& contest : {linux_contest, Win32Contest(linux_contest)}) {
      bool complete = judge.Has(contest, {});
      for (int threads : kThreadCounts) complete = complete && judge.Has(contest, {ThreadsEntrant(threads).c_str()});
      if (!complete) continue;
      std::vector<std::string> row = {contest == linux_contest ? "Linux x86-64" : "win32 (Wine)",
                                      std::to_string(c.width) + "x" + std::to_string(c.height), c.description};
      for (int threads : kThreadCounts) row.push_back(Figure(judge.Median(contest, ThreadsEntrant(threads).c_str())));
      const std::string single = ThreadsEntrant(1);
      for (int threads : kThreadCounts) {
        if (threads == 1) continue;
        row.push_back(RatioWithRange(judge.Ratio(contest, single.c_str(), ThreadsEntrant(threads).c_str())));
      }
      table.rows.push_back(row);
    }
  }
  return table;
}

// The rows that run on both platforms: the Linux contests and the DLL's
// contests under Wine, which run in the same shuffled order of repetitions.
Table Win32Table(Judge& judge) {
  Table table{"The real target: the win32 DLL under Wine beside the Linux x86-64 library, same run",
              {"job", "unit", "Linux library", "win32 library", "win32/Linux", "Linux direct", "win32 direct",
               "win32 library/direct", "Linux two copies", "win32 two copies", "win32 library/two copies",
               "targets", "verdict"},
              {},
              {}};
  for (const VideoCase& c : kVideoCases) {
    const std::string linux_contest = VideoContest(c);
    const std::string contest = Win32Contest(linux_contest);
    if (!c.on_win32 || !judge.Has(linux_contest, {"library", "direct", "two_copies"}) ||
        !judge.Has(contest, {"library", "direct", "two_copies"})) {
      continue;
    }
    const Stats to_linux = judge.RankedRatio(contest, "library", linux_contest, "library");
    const Stats to_direct = judge.Ratio(contest, "library", "direct");
    const Stats to_floor = judge.Ratio(contest, "library", "two_copies");
    std::vector<std::string> targets;
    std::vector<std::string> verdicts;
    if (c.width == 1920 && std::string(c.description) == "null") {
      targets.push_back("win32 lib/copies <= 1.10");
      verdicts.push_back(judge.Check("win32", contest + " vs two copies", to_floor, 1.10, true));
    }
    if (c.width == 1920 && std::string(c.description) == "hflip") {
      targets.push_back("win32/Linux <= 1.20");
      verdicts.push_back(judge.Check("win32", contest + " vs Linux", to_linux, 1.20, true));
    }
    table.rows.push_back(
        {std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.description, "µs per frame",
         Figure(judge.Median(linux_contest, "library")), Figure(judge.Median(contest, "library")),
         RatioWithRange(to_linux), Figure(judge.Median(linux_contest, "direct")),
         Figure(judge.Median(contest, "direct")), RatioWithRange(to_direct),
         Figure(judge.Median(linux_contest, "two_copies")), Figure(judge.Median(contest, "two_copies")),
         RatioWithRange(to_floor), targets.empty() ? "-" : Join(targets, "; "),
         verdicts.empty() ? "-" : Join(verdicts, "; ")});
  }
  for (const AudioCase& c : kAudioCases) {
    const std::string linux_contest = AudioContest(c);
    const std::string contest = Win32Contest(linux_contest);
    if (!c.on_win32 || !judge.Has(linux_contest, {"library", "direct"}) ||
        !judge.Has(contest, {"library", "direct"})) {
      continue;
    }
    const Stats to_linux = judge.RankedRatio(contest, "library", linux_contest, "library");
    const Stats to_direct = judge.Ratio(contest, "library", "direct");
    auto per_second = [&](const std::string& of, const char* contender) {
      return Fixed(CpuMsPerAudioSecond(judge.Median(of, contender)), 3);
    };
    table.rows.push_back({std::string("audio ") + KindName(c.kind) + " tempo 150, chain " + c.chain_label,
                          "CPU ms per audio s", per_second(linux_contest, "library"),
                          per_second(contest, "library"), RatioWithRange(to_linux),
                          per_second(linux_contest, "direct"), per_second(contest, "direct"),
                          RatioWithRange(to_direct), "-", "-", "-", "win32/Linux <= 1.25",
                          judge.Check("win32", contest + " vs Linux", to_linux, 1.25, true)});
  }
  const std::string clock = Win32HarnessClock();
  table.notes.push_back(
      "win32: ostrel.dll and its lostrel-4 DLLs (mingw-w64 i686, Release) loaded by ostrel_bench_win32.exe "
      "under Wine, driven by this program: its contenders take alternating turns in contests of their own "
      "(win32/...), timed inside the harness by " +
      (clock.empty() ? std::string("its CPU clock") : clock) +
      " with the clock's own cost taken off. Ratios within a platform are medians of per-repetition "
      "ratios; win32/Linux pairs the two contests' repetitions by rank (the median is the ratio of the "
      "medians). Ranges are the smallest and largest ratio. The direct loops allocate a frame per call, "
      "as a plain host loop does.");
  return table;
}

Table WriteBackTable(Judge& judge) {
  Table table{"Write-back: one block of N=1024 sample frames, 4 bytes each",
              {"M (output frames)", "library ns", "memcpy ns", "division loop ns", "library GB/s",
               "memcpy GB/s", "library/memcpy throughput", "library/division time", "target", "verdict"},
              {},
              {"memcpy copies the block's 4096 bytes from a block-sized source; the division loop computes "
               "i*M/N in 64 bits for every frame."}};
  const double bytes = double(kBlockSamples) * kWriteBackFrameBytes;
  for (int m : kWriteBackOutputs) {
    const std::string contest = WriteBackContest(m);
    const std::string label = std::to_string(m) + (m == kBlockSamples ? " (M=N)" : "");
    if (!judge.Has(contest, {"library", "memcpy", "division"})) {
      continue;
    }
    const double library = judge.Median(contest, "library");
    const double memcpy_us = judge.Median(contest, "memcpy");
    const double division = judge.Median(contest, "division");
    const Stats throughput_share = judge.Ratio(contest, "memcpy", "library");
    const Stats to_division = judge.Ratio(contest, "library", "division");
    std::string target;
    std::string verdict;
    if (m == kBlockSamples) {
      target = "throughput >= 0.50 x memcpy";
      verdict = judge.Check("write_back", contest + " vs memcpy", throughput_share, 0.5, false);
    } else {
      target = "time <= 1.00 x division loop";
      verdict = judge.Check("write_back", contest + " vs division", to_division, 1.0, true);
    }
    table.rows.push_back({label, Figure(library * 1000), Figure(memcpy_us * 1000), Figure(division * 1000),
                          Fixed(bytes / library / 1000, 2), Fixed(bytes / memcpy_us / 1000, 2),
                          RatioCell(throughput_share), RatioCell(to_division), target, verdict});
  }
  return table;
}

// The cost of "audio_write_back"="resample" beside the default, through the
// library on both platforms, and the write-back step alone.
Table ResampleTable(Judge& judge) {
  Table table{"audio_write_back: resample against nearest (1024-sample stereo blocks, 44.1 kHz, tempo 150)",
              {"job", "nearest µs", "resample µs", "resample/nearest", "ratio range"},
              {},
              {"Through the library: ProcessAudio with the option set against a default context, same turns. "
               "Step alone: the resampler fed M 16-bit stereo frames and writing one block, against the "
               "nearest mapping of the same M frames."}};
  for (const AudioCase& c : kAudioCases) {
    for (const bool win32 : {false, true}) {
      const std::string contest = win32 ? Win32Contest(AudioContest(c)) : AudioContest(c);
      if (!judge.Has(contest, {"library", "resample"})) continue;
      const Stats ratio = judge.Ratio(contest, "resample", "library");
      table.rows.push_back({std::string(win32 ? "win32 " : "Linux ") + KindName(c.kind) + " " + c.chain_label,
                            Figure(judge.Median(contest, "library")), Figure(judge.Median(contest, "resample")),
                            RatioCell(ratio), RangeCell(ratio)});
    }
  }
  for (int m : kWriteBackOutputs) {
    const std::string contest = WriteBackContest(m);
    if (!judge.Has(contest, {"library", "resample"})) continue;
    const Stats ratio = judge.Ratio(contest, "resample", "library");
    table.rows.push_back({"step alone, M=" + std::to_string(m), Figure(judge.Median(contest, "library")),
                          Figure(judge.Median(contest, "resample")), RatioCell(ratio), RangeCell(ratio)});
  }
  return table;
}

Table StartupTable(Judge& judge) {
  Table table{"Start-up and graph builds",
              {"what", "library µs", "direct µs", "library/direct", "ratio range", "colleague's figure"},
              {},
              {"InitOstrel runs in a fresh child process each time, timed inside the child (the dlopen of "
               "libostrel.so itself not included); the direct side loads the seven FFmpeg libraries by full "
               "path and calls avfilter_register_all. First-call rows include creating and destroying the "
               "context and pushing the first block or frame."}};
  struct Row {
    const char* what;
    const char* contest;
    const char* library;  // empty for direct-only rows
    const char* direct;
    const char* reference;
  };
  const Row rows[] = {
      {"InitOstrel in a fresh process / load + register", kStartupContest, "library", "direct",
       "load + register ~ 1500 µs"},
      {"audio: first block on a new context (graph build + push)", kAudioBuildContest, "library_first_block",
       "direct_first_block", "-"},
      {"audio: abuffer -> atempo -> abuffersink build alone", kAudioBuildContest, "", "direct_graph_only",
       "~ 250 µs"},
      {"video: first 1080p frame, hflip (graph build + frame)", kVideoBuildContest, "library_first_frame",
       "direct_first_frame", "-"},
      {"video: buffer -> hflip -> buffersink build alone, 1080p", kVideoBuildContest, "", "direct_graph_only",
       "~ 85 µs"},
  };
  for (const Row& row : rows) {
    const bool has_library = *row.library != '\0';
    if (!judge.Has(row.contest, {row.direct}) || (has_library && !judge.Has(row.contest, {row.library}))) {
      continue;
    }
    const double direct = judge.Median(row.contest, row.direct);
    if (has_library) {
      const Stats ratio = judge.Ratio(row.contest, row.library, row.direct);
      table.rows.push_back({row.what, Figure(judge.Median(row.contest, row.library)), Figure(direct),
                            RatioCell(ratio), RangeCell(ratio), row.reference});
    } else {
      table.rows.push_back({row.what, "-", Figure(direct), "-", "-", row.reference});
    }
  }
  return table;
}

// The processor's name as the kernel reports it; "" when unknown.
std::string CpuModel() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return "";
}

}  // namespace

bool SummaryReporter::ReportContext(const Context& context) {
  const auto& cpu = context.cpu_info;
  const std::string model = CpuModel();
  std::printf("## Ostrel benchmarks\n\n%s%s%d CPUs at %.0f MHz", model.c_str(), model.empty() ? "" : ", ",
              cpu.num_cpus, cpu.cycles_per_second / 1e6);
  if (!cpu.load_avg.empty()) {
    std::printf(", load average");
    for (double load : cpu.load_avg) std::printf(" %.2f", load);
  }
  std::printf(
      ". Each contest runs its contenders in alternating turns; times are medians over the "
      "repetitions (CPU time per block, frame or call), ratios are medians of the per-repetition "
      "ratios, and a ratio whose repetitions straddle its target and spread wider than %.2f "
      "(largest/smallest) is marked noisy instead of judged.\n",
      kNoisySpread);
  std::fflush(stdout);
  return true;
}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Iteration) continue;
    const std::string& name = run.run_name.function_name;
    if (run.error_occurred) {
      errors_[name] = run.error_message;
      continue;
    }
    std::map<std::string, double> times;
    for (const auto& [contender, counter] : run.counters) times[contender] = counter.value;
    contests_[name].push_back(std::move(times));
  }
  if (++runs_seen_ % 10 == 0) std::fprintf(stderr, ".");
}

void SummaryReporter::Finalize() {
  std::fprintf(stderr, "\n");
  for (const auto& [name, message] : errors_) contests_.erase(name);
  Judge judge(contests_);
  const Table tables[] = {AudioTable(judge), PeerTable(judge),      VideoTable(judge),
                          Win32Table(judge), ThreadsTable(judge), WriteBackTable(judge), ResampleTable(judge),
                          StartupTable(judge)};
  for (const Table& table : tables) table.Print();
  for (const auto& [name, message] : errors_) std::printf("\nFAILED %s: %s\n", name.c_str(), message.c_str());
  std::fflush(stdout);

  if (json_path_.empty()) return;
  std::ofstream json(json_path_);
  json << "{\n  \"noisy_spread\": " << Fixed(kNoisySpread, 2) << ",\n  \"times_us\": {";
  bool first = true;
  for (const auto& [name, s] : judge.times()) {
    json << (first ? "\n" : ",\n") << "    " << JsonString(name) << ": {\"median\": " << s.median
         << ", \"min\": " << s.min << ", \"max\": " << s.max << ", \"repetitions\": " << s.count << "}";
    first = false;
  }
  json << "\n  },\n  \"checks\": [";
  first = true;
  for (const std::string& check : judge.checks()) {
    json << (first ? "\n    " : ",\n    ") << check;
    first = false;
  }
  json << "\n  ],\n  \"errors\": {";
  first = true;
  for (const auto& [name, message] : errors_) {
    json << (first ? "\n    " : ",\n    ") << JsonString(name) << ": " << JsonString(message);
    first = false;
  }
  json << "\n  }\n}\n";
}

}  // namespace ostrel_bench
