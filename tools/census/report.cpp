#include "report.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "cases.h"
#include "reference_run.h"
#include "catalogue.h"
#include "supervisor.h"
#include "win32_reasons.h"
#include "win32_timing.h"

namespace census {
namespace {

using Clock = std::chrono::steady_clock;

// Resident-set growth over the measured calls beyond which a case fails
// the short form ("a few MiB"; one 360p frame kept per call passes it in
// about a dozen calls, one audio block per call in about a thousand).
constexpr long kGrowthLimitKib = 4 * 1024;
// A share of calls with output below this is reported as dropping.
constexpr double kFullShare = 0.98;

struct FormSettings {
  int video_warmup, video_calls, audio_warmup, audio_calls;
  double budget_seconds;
};

constexpr FormSettings kFull{50, 300, 200, 5000, 30};
constexpr FormSettings kShort{25, 250, 200, 3000, 10};

struct Finding {
  Case c;
  int warmup = 0, calls = 0;
  ChildOutcome run;
  bool has_direct = false;
  ChildOutcome direct;
  const KnownFault* fault = nullptr;
  ChildOutcome reference;   // against Debian's ffmpeg 5.1 (--ffmpeg)
  ReferenceVerdict verdict;
  // What the table says.
  std::string result, output, notes;
  bool built = false;       // the graph configured with the filter in it
  bool died = false;
  bool grew = false;
  bool emits = false;       // gave real output on some call, the warm-up included
  std::vector<std::string> failures;  // the short form's
  Win32Timing win32;        // the same case through the DLL under Wine (full form)
};

std::string Mib(long kib) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f MiB", kib / 1024.0);
  return text;
}

std::string Join(const std::vector<std::string>& words, const char* separator) {
  std::string out;
  for (const std::string& word : words) {
    if (word.empty()) continue;
    if (!out.empty()) out += separator;
    out += word;
  }
  return out;
}

double TimeLimit(double budget) { return budget + 40; }

// Calls a holding graph takes to fill the library's held-input budget at
// 640x360 (128 MiB: 362 pictures), with room to spare.
constexpr int kHolderWarmup = 450;

ChildJob RunJob(const fs::path& library, const Case& c, int warmup, int calls, double budget,
                const char* mode) {
  ChildJob job;
  job.arguments = {"--library", library.string(), mode, PathName(c.path), c.text,
                   "--warmup", std::to_string(warmup), "--calls", std::to_string(calls),
                   "--budget", std::to_string(budget)};
  job.time_limit_seconds = TimeLimit(budget);
  job.wants_progress = true;
  return job;
}

// The last line FFmpeg logged, without its "[name @ address] " prefix.
std::string LastMessage(const std::string& stderr_tail) {
  std::string line = DeathLine(stderr_tail);
  const std::size_t bracket = line.find("] ");
  if (!line.empty() && line[0] == '[' && bracket != std::string::npos) line = line.substr(bracket + 2);
  return line.size() > 160 ? line.substr(0, 160) + "…" : line;
}

// Both halves of the measured calls grow: a leak or a backlog, not a
// look-ahead filling up.
bool Grows(const ChildOutcome& o) {
  if (o.value("stopped") == "growth") return true;
  return o.number("growth_kib") > kGrowthLimitKib && o.number("late_growth_kib") > kGrowthLimitKib / 2;
}

void Evaluate(Finding& f, double budget) {
  const ChildOutcome& o = f.run;
  const std::string death = Death(o, TimeLimit(budget));
  const bool video = f.c.path == Path::video;
  std::vector<std::string> words, notes;
  if (!f.c.note.empty()) notes.push_back(f.c.note);
  if (!f.c.role.empty()) notes.push_back(f.c.role);
  const std::string skipped = o.value("items_skipped");
  f.built = o.number("probe_built") == 1 && skipped.empty();
  if (o.value("out_format") != "") {
    if (video) {
      const std::string size = o.value("out_size");
      f.output = o.value("out_format") + (size != "640x360" ? " " + size : "");
    } else {
      f.output = o.value("out_format");
      if (o.value("out_rate") != "44100") f.output += " " + o.value("out_rate") + " Hz";
      if (o.value("out_channels") != "2") f.output += " " + o.value("out_channels") + " ch";
    }
  }
  if (!death.empty()) {
    f.died = true;
    words.push_back(death);
    const std::string line = DeathLine(o.stderr_tail);
    if (!line.empty() && o.signal == SIGABRT) notes.push_back(line);
    if (f.has_direct) {
      const std::string direct_death = Death(f.direct, TimeLimit(budget));
      notes.push_back(direct_death.empty() ? "plain libavfilter runs it without dying"
                                           : "dies on plain libavfilter too: " + direct_death);
    }
    if (f.fault != nullptr) notes.push_back("FFmpeg 4.3.7's own fault: " + f.fault->what);
  } else if (o.value("status") != "done") {
    words.push_back("census error");
    notes.push_back(o.value("error", DeathLine(o.stderr_tail)));
  } else {
    const long long measured = o.number("measured"), ones = o.number("ones");
    const long long unchanged = o.number("unchanged"), repeats = o.number("repeats");
    const long long blank = o.number("blank"), silent = o.number("silent");
    const long long first = o.number("first_one"), last = o.number("last_one");
    const long long calls = o.number("calls");
    const long growth = static_cast<long>(o.number("growth_kib"));
    f.grew = Grows(o);
    f.emits = o.number("emitted") > 0;
    if (!skipped.empty()) {
      words.push_back("skipped by the library");
      notes.push_back(skipped);
    } else if (first == 0) {
      if (o.number("probe_built") == 0) {
        words.push_back("does not build");
        const std::string step = o.value("probe_step");
        const bool own_options = f.c.origin != "options";
        notes.push_back((step == "init" ? (own_options ? "needs options: " : "options rejected: ")
                         : step == "configuration" ? "configuration fails: " : "") +
                        o.value("probe_error"));
      } else {
        words.push_back(video ? "no output" : "refused");
        const std::string said = LastMessage(o.stderr_tail);
        notes.push_back("0 on every call" + (said.empty() ? "" : ", FFmpeg says: " + said));
      }
    } else if (video) {
      if (first > 1) words.push_back("delays " + std::to_string(first - 1));
      if (ones == 0) {
        words.push_back("ends");
        notes.push_back("last output at call " + std::to_string(last));
      } else if (static_cast<double>(ones) < kFullShare * static_cast<double>(measured)) {
        words.push_back("drops");
      }
      if (repeats * 10 > ones && ones > 0) {
        words.push_back("repeats");
        notes.push_back(std::to_string(repeats) + " outputs equal the one before");
      }
      if (blank == ones && ones > 0) words.push_back("blank");
      if (unchanged == ones && ones > 0) {
        words.push_back("unchanged");
        // What only the alpha plane of a yuva420p output carries is lost in I420.
        if (o.value("out_format") != "yuv420p") notes.push_back("converted from " + o.value("out_format"));
      }
      if (o.value("out_format") == "yuv420p" && o.value("out_size") != "640x360") {
        words.push_back("resizes");
      }
    } else {
      const long long processed = ones - unchanged;
      // Blocks that come back as they went in before the chain's first real
      // output are its look-ahead: a delay, as for video, not gaps.
      const long long first_real = o.number("first_real");
      const long long unchanged_before = unchanged - o.number("unchanged_after_real");
      if (first_real > f.warmup + 1 && unchanged_before > 0) {
        words.push_back("delays " + std::to_string(first_real - 1));
      }
      if (last < calls) {
        words.push_back("ends");
        notes.push_back("last output at call " + std::to_string(last));
      } else if (processed == 0) {
        words.push_back("no output");
        notes.push_back("every block comes back as it went in");
      }
      if (processed > 0 && silent == processed) words.push_back("silent");
      const long long after_delay = measured - unchanged_before;
      if (processed > 0 && last >= calls &&
          static_cast<double>(processed) < kFullShare * static_cast<double>(after_delay)) {
        words.push_back("gaps");
        notes.push_back(std::to_string(after_delay - processed) + " blocks come back as they went in");
      }
      if (silent > 0 && silent < processed) notes.push_back(std::to_string(silent) + " silent blocks");
    }
    if (f.grew) {
      words.push_back(o.value("stopped") == "growth" ? "grows without bound" : "grows");
    } else if (growth > kGrowthLimitKib) {
      notes.push_back("memory levels off at " + Mib(growth) + " (the filter's look-ahead)");
    }
    if (o.value("stopped") == "budget") {
      words.push_back("slow");
      notes.push_back(std::to_string(calls) + " calls in " + std::to_string(static_cast<int>(budget)) + " s");
    }
    if (words.empty()) words.push_back("works");
    if (f.fault != nullptr) notes.push_back("FFmpeg 4.3.7's own fault, mended by " + f.fault->patch);
  }
  f.result = Join(words, ", ");
  // A note that repeats an earlier one (a role and libavfilter's message
  // often say the same) is left out.
  std::vector<std::string> distinct;
  for (const std::string& note : notes) {
    bool repeated = false;
    for (const std::string& earlier : distinct) {
      repeated = repeated || earlier.find(note) != std::string::npos;
    }
    if (!repeated) distinct.push_back(note);
  }
  f.notes = Join(distinct, "; ");

  // The short form's checks.
  if (f.died && f.fault == nullptr) f.failures.push_back(death);
  if (!f.died && o.value("status") != "done") f.failures.push_back("the case did not run: " + f.notes);
  if (f.grew) {
    f.failures.push_back("resident set " + Mib(static_cast<long>(o.number("growth_kib"))) + " over " +
                         o.value("calls") + " calls");
  }
  if (f.c.time_based && !f.died && o.value("status") == "done" && !f.emits) {
    f.failures.push_back("a time-based filter that never emits");
  }
}

std::string Cell(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += "\\|";
    else out += c;
  }
  return out;
}

std::string Code(const std::string& text) {
  return text.empty() ? "" : "`" + Cell(text) + "`";
}

std::string Share(const Finding& f) {
  const ChildOutcome& o = f.run;
  if (o.value("status") != "done") return "";
  long long ones = o.number("ones");
  if (f.c.path == Path::audio) ones -= o.number("unchanged");
  return std::to_string(ones) + "/" + o.value("measured");
}

std::string Micros(const Finding& f) {
  if (f.run.value("status") != "done" || f.run.number("measured") == 0) return "";
  char text[32];
  const double us = f.run.real("us_per_call");
  std::snprintf(text, sizeof text, us >= 100 ? "%.0f" : "%.1f", us);
  return text;
}

std::string Growth(const Finding& f) {
  if (f.run.value("status") != "done") return "";
  return Mib(static_cast<long>(f.run.number("growth_kib")));
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// The processor's name, as the kernel gives it.
std::string Processor() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) return line.substr(colon + 2);
  }
  return "this machine";
}

bool DiesOnPlainLibavfilter(const Finding& f) { return f.has_direct && !f.direct.ended_normally(); }

// The win32 timing: what the run says of it, when it ran.
struct Win32Summary {
  bool ran = false;
  int jobs = 0;
  std::string why_not;  // when it did not
  Win32TimingRun run;
};

// Ratios above this make a case's filter slower on the real target.
constexpr double kSlowerOnWin32 = 1.5;

std::string Fixed1(double value) {
  char text[32];
  std::snprintf(text, sizeof text, value >= 100 ? "%.0f" : "%.1f", value);
  return text;
}

bool BothTimed(const Finding& f) {
  return f.run.value("status") == "done" && f.run.number("measured") > 0 && f.win32.measured &&
         f.run.real("cpu_us_per_call") > 0;
}

double Win32Ratio(const Finding& f) { return f.win32.cpu_us / f.run.real("cpu_us_per_call"); }

// The table's timing columns: Linux CPU time per call, the DLL's under Wine
// and their ratio.
const char* kTimingHeader = " CPU µs | win32 CPU µs | win32/Linux |";
const char* kTimingRule = "---|---|---|";
std::string TimingColumns(const Finding& f, const Win32Summary& win32) {
  const bool linux_timed = f.run.value("status") == "done" && f.run.number("measured") > 0;
  std::string out = " " + (linux_timed ? Fixed1(f.run.real("cpu_us_per_call")) : std::string()) + " | ";
  if (!win32.ran) return out + "not measured | |";
  if (!f.win32.measured) return out + Cell(f.win32.failure) + " | |";
  char ratio[32] = "";
  if (BothTimed(f)) std::snprintf(ratio, sizeof ratio, "%.2f", Win32Ratio(f));
  const char* mark = f.win32.from_warmup ? " (slow: warm-up calls)" : f.win32.over_budget ? " (slow)" : "";
  return out + Fixed1(f.win32.cpu_us) + mark + " | " + ratio + " |";
}

// The cases the real target runs more than kSlowerOnWin32 times slower,
// slowest first.
void WriteWin32Section(std::ostream& out, const std::vector<Finding>& findings, const Win32Summary& win32) {
  out << "\n## Slower on the real target\n\n";
  if (!win32.ran) {
    out << "The win32 timing was not measured in this run (" << win32.why_not << ").\n";
    return;
  }
  out << "Every case also ran through the 32-bit DLL (`dist/win32/ostrel.dll` and its `lostrel-4`)\n"
      << "under Wine, by `ostrel_census_win32.exe`: the same cases, inputs and numbers of calls,\n"
      << "in batches of cases per Windows process, " << win32.jobs << " processes at once ("
      << win32.run.processes << " started), " << Fixed1(win32.run.wall_seconds)
      << " s of wall time after the Linux runs. Both sides time\n"
      << "the library's call alone by the calling thread's CPU clock, one thread, the clock's own cost\n"
      << "taken off: on Linux `CLOCK_THREAD_CPUTIME_ID`; under Wine "
      << (win32.run.clock == "linux-thread-cpu"
              ? std::string("the same Linux clock of the Wine thread (the i386 `clock_gettime` system call), "
                            "since Wine's `GetThreadTimes` moves in 10 ms steps")
              : "`" + win32.run.clock + "`, over at least 0.5 s of calls")
      << ". The columns **CPU µs**, **win32 CPU µs** and **win32/Linux** of the table below are\n"
      << "their means per measured call and ratio. FFmpeg's messages go to a file under Wine (to\n"
      << "`/dev/null` each line would cost Wine about a millisecond) and to a pipe on Linux.\n"
      << "Cases of a few microseconds a call weigh the cost of the call itself more than the filter's.\n\n";
  std::vector<const Finding*> slower;
  int timed = 0, failed = 0;
  int idle = 0;
  for (const Finding& f : findings) {
    if (BothTimed(f)) {
      ++timed;
      // A call that runs no filter (a graph that does not build, a chain
      // item left out) times the library's refusal, not a filter.
      const bool runs = f.built && f.run.number("first_one") > 0 && !f.died;
      if (!runs) ++idle;
      if (runs && Win32Ratio(f) > kSlowerOnWin32) slower.push_back(&f);
    } else if (!f.win32.measured) {
      ++failed;
    }
  }
  std::sort(slower.begin(), slower.end(),
            [](const Finding* a, const Finding* b) { return Win32Ratio(*a) > Win32Ratio(*b); });
  out << timed << " cases timed on both platforms, " << failed << " not timed through the DLL. Of the "
      << timed - idle << " whose graph runs (the others build none, or leave the item out), " << slower.size()
      << " take more than " << Fixed1(kSlowerOnWin32) << " times the Linux CPU time (**why**: the cause\n"
      << "measured for the filter, from `tools/census/win32_reasons.cpp`):\n\n"
      << "| filter | as run | CPU µs | win32 CPU µs | win32/Linux | why |\n|---|---|---|---|---|---|\n";
  for (const Finding* f : slower) {
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f", Win32Ratio(*f));
    out << "| " << Cell(f->c.filter) << " | " << PathName(f->c.path) << " " << Code(f->c.text) << " | "
        << Fixed1(f->run.real("cpu_us_per_call")) << " | " << Fixed1(f->win32.cpu_us)
        << (f->win32.from_warmup ? " (warm-up calls)" : "") << " | " << ratio << " | "
        << Cell(Win32Reason(f->c.filter)) << " |\n";
  }
  if (failed > 0) {
    out << "\nNot timed through the DLL:";
    for (const Finding& f : findings) {
      if (!f.win32.measured) out << " " << PathName(f.c.path) << " " << Code(f.c.text) << " (" << Cell(f.win32.failure) << ");";
    }
    out << "\n";
  }
}

void WriteTable(const CensusOptions& options, const std::vector<FilterInfo>& filters,
                const Plan& plan, const std::vector<Finding>& findings, double wall_seconds,
                const Win32Summary& win32) {
  std::map<std::string, std::vector<const Finding*>> by_filter;
  for (const Finding& f : findings) by_filter[f.c.filter].push_back(&f);

  int video = 0, audio = 0, other = 0, built = 0, output = 0, works = 0;
  for (const FilterInfo& info : filters) {
    const bool has_video = info.video_inputs + info.video_outputs > 0;
    const bool has_audio = info.audio_inputs + info.audio_outputs > 0;
    has_video && !has_audio ? ++video : has_audio && !has_video ? ++audio : ++other;
    bool any_built = false, any_output = false, any_works = false;
    for (const Finding* f : by_filter[info.name]) {
      any_built = any_built || f->built;
      any_output = any_output || (f->built && f->run.number("first_one") > 0 && !f->died);
      any_works = any_works || f->result == "works";
    }
    built += any_built;
    output += any_output;
    works += any_works;
  }
  int died = 0, ffmpeg_deaths = 0, grew = 0;
  for (const Finding& f : findings) {
    died += f.died;
    ffmpeg_deaths += f.died && (f.fault != nullptr || DiesOnPlainLibavfilter(f));
    grew += f.grew;
  }

  std::ofstream out(options.output);
  out << "# The filters of the bundle\n\n"
      << "Every filter of the bundle's libavfilter (`av_filter_iterate`), run through the\n"
      << "library the way a player runs it, by `scripts/census.sh --full` (`tools/census/`).\n"
      << "Each case runs in a child process of its own with a time limit. Video: 640×360 I420\n"
      << "frames of a moving picture through `ProcessVideo`, with the text shown as the\n"
      << "description. Audio: 1024-sample stereo s16 blocks of two tones at 44.1 kHz through\n"
      << "`ProcessAudio` at tempo 100, with the text shown as the chain. Every filter runs with\n"
      << "its defaults (audio as `name=threads=1`: a chain item is always `name=options`, and\n"
      << "`threads` leaves the filter's own options alone; a filter of several video pads is\n"
      << "wired through `split`, a video source laid over the host's picture with `overlay`),\n"
      << "and a few also with the options a player would give them.\n\n";
  char line[768];
  std::snprintf(line, sizeof line,
                "**%zu filters**: %d video, %d audio, %d that turn one into the other or have no "
                "pads. %d build in at least one case, %d give output, %d work in at least one "
                "case (output on every call, written back, memory flat). %zu cases: %d died "
                "(%d of them inside FFmpeg itself), %d grew. Full run: %.0f s wall time on %d "
                "parallel jobs.\n\n",
                filters.size(), video, audio, other, built, output, works, findings.size(), died,
                ffmpeg_deaths, grew, wall_seconds, options.jobs);
  out << line;
  char settings[512];
  std::snprintf(settings, sizeof settings,
                "Video cases make %d warm-up calls, then %d measured; audio cases %d and %d. A case "
                "stops early after %.0f s of calls (\"slow\") or once its resident set has grown "
                "by 256 MiB; it is killed %.0f s after that. A graph that keeps every frame "
                "(`reverse`, the second segment of `concat`) warms up for %d calls, until the "
                "library's budget for what it holds of the host's frames is full.\n\n",
                kFull.video_warmup, kFull.video_calls, kFull.audio_warmup, kFull.audio_calls,
                kFull.budget_seconds, TimeLimit(kFull.budget_seconds) - kFull.budget_seconds, kHolderWarmup);
  out << settings;
  out << "## Reading the table\n\n"
      << "- **result**: `works`: output on every measured call, written back, memory flat.\n"
      << "  `delays N`: the first N calls return 0 (video) or give their block back as it\n"
      << "  went in (audio), so the host sees each picture or block N calls late\n"
      << "  (the filter's look-ahead). `drops`: fewer outputs than calls. `repeats`: more than a\n"
      << "  tenth of the outputs equal the one before. `ends`: output stops for good (0 until the\n"
      << "  description or the size changes). `blank`: every output picture is one flat colour.\n"
      << "  `unchanged`: every output equals the input (most often: the defaults do nothing; an\n"
      << "  output in another pixel format, noted, is compared once converted to I420, which\n"
      << "  has no alpha plane). `resizes`: output of another size, fitted into the host's\n"
      << "  frame with black bars. `grows`: the resident set grew by more than 4 MiB over the\n"
      << "  measured calls, and by more than 2 MiB over their second half (a leak or a backlog;\n"
      << "  a look-ahead that fills up and stops is noted instead). `does not build`: the graph\n"
      << "  does not configure (the note gives libavfilter's own message). `skipped by the\n"
      << "  library`: the chain item is left out (unknown, options rejected, or a filter that\n"
      << "  takes no options), and the block runs without it. `refused`: the chain builds on its\n"
      << "  own but the call returns 0. `silent`: the audio that comes back is silence. `gaps`:\n"
      << "  calls after the chain's first output that return 1 with the block as it went in,\n"
      << "  because the graph had no output that call; a chain that shortens the stream\n"
      << "  (a rate relabelled upwards, a tempo of its own) can fill only its share of the\n"
      << "  calls. `slow`: fewer calls than\n"
      << "  planned within the time budget (arealtime and realtime wait for real time).\n"
      << "  `crash`, `abort`, `time-out`: the process died, with the signal and the call it\n"
      << "  was in.\n"
      << "- **out**: the output format (and size, or rate and channels, when not the host's) of\n"
      << "  the census's own build of the same graph; for audio, what the chain hands on before\n"
      << "  the library converts it back to the block's format.\n"
      << "- **1 of N**: measured calls that returned 1 (audio: that changed the block).\n"
      << "- **growth**: resident set after the measured calls minus after the warm-up.\n"
      << "- **µs/call**: mean time of one call, single thread, on " << Processor() << ", with "
      << options.jobs << " cases running at once.\n";
  if (!options.ffmpeg.empty()) {
    out << "- **against 5.1**: the same input through Debian 12's own ffmpeg 5.1, and how far the\n"
        << "  library's output is from it ([Against FFmpeg 5.1](#against-ffmpeg-51)).\n";
  }
  out << "\n";

  out << "## FFmpeg's own faults\n\n"
      << "Faults of FFmpeg 4.3.7 itself that these cases reach. The bundle carries a patch for\n"
      << "each (`scripts/ffmpeg-patches/`); the reproducer runs the same frames, with\n"
      << "timestamps, through the same graph on plain libavfilter, without the library: point\n"
      << "`--codec-folder` at a folder of unpatched FFmpeg 4.3.7 libraries to see the fault.\n\n"
      << "| case | unpatched FFmpeg 4.3.7 | this bundle | reproducer |\n|---|---|---|---|\n";
  for (const Finding& f : findings) {
    if (f.fault == nullptr) continue;
    const std::string here = f.died ? f.result + (DiesOnPlainLibavfilter(f) ? ", on plain libavfilter too" : "")
                                    : "runs (" + f.result + "), mended by `" + f.fault->patch + "`";
    out << "| " << PathName(f.c.path) << " " << Code(f.c.text) << " | " << Cell(f.fault->what)
        << " | " << Cell(here) << " | "
        << Code("ostrel_census --codec-folder FOLDER --direct " + std::string(PathName(f.c.path)) +
                " " + Quote(f.c.text))
        << " |\n";
  }
  out << "\nDeaths of other cases that plain libavfilter repeats with this bundle's own\n"
      << "libraries:";
  int repeated = 0;
  for (const Finding& f : findings) {
    if (f.fault != nullptr || !f.died || !DiesOnPlainLibavfilter(f)) continue;
    out << (repeated++ == 0 ? "\n\n" : "") << "- " << PathName(f.c.path) << " " << Code(f.c.text)
        << ": " << Cell(f.result) << "; reproducer "
        << Code("ostrel_census --library dist/linux-x86_64/libostrel.so --direct " +
                std::string(PathName(f.c.path)) + " " + Quote(f.c.text))
        << ": " << Death(f.direct, TimeLimit(kFull.budget_seconds)) << "\n";
  }
  if (repeated == 0) out << " none.\n";
  out << "\n## Deaths outside FFmpeg\n\n";
  int library_deaths = 0;
  for (const Finding& f : findings) {
    if (!f.died || f.fault != nullptr || DiesOnPlainLibavfilter(f)) continue;
    ++library_deaths;
    out << "- " << PathName(f.c.path) << " " << Code(f.c.text) << ": " << Cell(f.result)
        << (f.notes.empty() ? "" : "; " + Cell(f.notes)) << "\n";
  }
  if (library_deaths == 0) {
    out << (died == 0 ? "No case died.\n" : "None: every case that died also dies on plain libavfilter.\n");
  }

  if (!options.ffmpeg.empty()) {
    std::vector<ReferenceRow> rows;
    for (const Finding& f : findings) rows.push_back({f.c.path, f.c.text, f.verdict});
    WriteReferenceSection(out, rows);
  }

  // The same findings by what a player sees, for a quick look.
  out << "\n## At a glance\n\n";
  const std::pair<const char*, const char*> groups[] = {
      {"delays", "Delay (first calls return 0)"},
      {"drops", "Drop frames"},
      {"repeats", "Repeat pictures"},
      {"ends", "End the stream"},
      {"grows", "Grow"},
      {"gaps", "Leave audio blocks unprocessed now and then"},
      {"no output", "Never give output"},
      {"refused", "Refused by the library"},
      {"slow", "Slower than the time budget at 360p"},
  };
  for (const auto& group : groups) {
    std::vector<std::string> names;
    for (const Finding& f : findings) {
      if (f.result.find(group.first) != std::string::npos) names.push_back(Code(f.c.text));
    }
    out << "- **" << group.second << "** (" << names.size() << "): "
        << (names.empty() ? "none" : Join(names, ", ")) << "\n";
  }
  if (!plan.absent.empty()) {
    std::vector<std::string> names;
    for (const Absent& a : plan.absent) names.push_back(Code(a.text));
    out << "- **Option sets for filters this bundle does not have** (" << names.size()
        << "): " << Join(names, ", ") << "\n";
  }

  WriteWin32Section(out, findings, win32);

  out << "\n## Every filter\n\n"
      << "| filter | as run | result | out | 1 of N | growth | µs/call |" << kTimingHeader << " notes | against 5.1 |\n"
      << "|---|---|---|---|---|---|---|" << kTimingRule << "---|---|\n";
  for (const FilterInfo& info : filters) {
    for (const Finding* f : by_filter[info.name]) {
      out << "| " << Cell(info.name) << " | " << PathName(f->c.path) << " " << Code(f->c.text)
          << " | " << Cell(f->result) << " | " << Cell(f->output) << " | " << Share(*f) << " | "
          << Growth(*f) << " | " << Micros(*f) << " |" << TimingColumns(*f, win32) << " " << Cell(f->notes)
          << " | " << Cell(f->verdict.column) << " |\n";
    }
  }
}

// Every case that ran is run again against Debian's ffmpeg (reference_run.h);
// a slow one with fewer calls, so that the column costs minutes, not hours.
void RunReferences(const CensusOptions& options, std::vector<Finding>& findings) {
  std::vector<ChildJob> jobs;
  std::vector<std::size_t> of;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    const Finding& f = findings[i];
    if (f.died || f.run.value("status") != "done" || f.run.number("first_one") == 0) continue;
    const bool video = f.c.path == Path::video;
    int calls = video ? kReferenceVideoCalls : kReferenceAudioCalls;
    if (f.run.real("us_per_call") > 100000) calls = video ? 10 : 40;
    ChildJob job;
    job.arguments = {"--library", options.library.string(), "--ffmpeg", options.ffmpeg.string(), "--reference",
                     PathName(f.c.path), f.c.text, "--calls", std::to_string(calls)};
    job.time_limit_seconds = 300;
    jobs.push_back(job);
    of.push_back(i);
  }
  std::fprintf(stderr, "census: %zu cases against %s\n", jobs.size(), options.ffmpeg.c_str());
  const std::vector<ChildOutcome> outcomes =
      RunChildren(jobs, options.jobs, [](std::size_t, const ChildOutcome&) {});
  for (std::size_t j = 0; j < outcomes.size(); ++j) {
    Finding& f = findings[of[j]];
    f.reference = outcomes[j];
    std::map<std::string, std::string> values = outcomes[j].values;
    if (!outcomes[j].ended_normally()) {
      values["ref_state"] = outcomes[j].timed_out ? "the run took too long" : "the run died";
    }
    f.verdict = Verdict(f.c.path, f.c.text, values);
  }
  for (Finding& f : findings) {
    if (f.verdict.column.empty()) {
      f.verdict.column = f.died ? "not compared: the case dies" : "not compared: no output";
    }
  }
}

}  // namespace

int RunCensus(const CensusOptions& options) {
  const Clock::time_point start = Clock::now();
  const FormSettings form = options.short_form ? kShort : kFull;
  const double budget = options.budget_seconds > 0 ? options.budget_seconds : form.budget_seconds;

  // The list comes from a child too, so that nothing of FFmpeg is loaded here.
  ChildJob list;
  list.arguments = {"--library", options.library.string(), "--list"};
  list.time_limit_seconds = 60;
  const ChildOutcome listed = RunChildren({list}, 1, [](std::size_t, const ChildOutcome&) {})[0];
  if (!listed.ended_normally() || listed.exit_code != 0) {
    std::fprintf(stderr, "ostrel_census: listing the filters failed: %s\n",
                 DeathLine(listed.stderr_tail).c_str());
    return 2;
  }
  std::stringstream catalogue_text(listed.stdout_text);
  const std::vector<FilterInfo> filters = ReadCatalogue(catalogue_text);
  Plan plan = options.short_form ? ShortPlan(filters, 15) : FullPlan(filters);
  if (!options.only.empty()) {
    const auto unwanted = [&](const Case& c) {
      return std::find(options.only.begin(), options.only.end(), c.filter) == options.only.end();
    };
    plan.cases.erase(std::remove_if(plan.cases.begin(), plan.cases.end(), unwanted), plan.cases.end());
  }

  std::vector<Finding> findings;
  std::vector<ChildJob> jobs;
  for (const Case& c : plan.cases) {
    Finding f;
    f.c = c;
    const bool video = c.path == Path::video;
    f.warmup = options.warmup >= 0 ? options.warmup : video ? form.video_warmup : form.audio_warmup;
    if (c.holds && options.warmup < 0) f.warmup = std::max(f.warmup, kHolderWarmup);
    f.calls = options.calls >= 0 ? options.calls : video ? form.video_calls : form.audio_calls;
    f.fault = FindKnownFault(c.path, c.text);
    jobs.push_back(RunJob(options.library, c, f.warmup, f.calls, budget, "--run"));
    findings.push_back(std::move(f));
  }
  std::fprintf(stderr, "census: %zu filters, %zu cases, %d jobs\n", filters.size(), jobs.size(), options.jobs);
  std::size_t finished = 0;
  const std::vector<ChildOutcome> outcomes =
      RunChildren(jobs, options.jobs, [&](std::size_t index, const ChildOutcome& o) {
        ++finished;
        const std::string death = Death(o, TimeLimit(budget));
        if (!death.empty() || options.short_form) {
          std::fprintf(stderr, "  [%zu/%zu] %s %s%s%s\n", finished, jobs.size(),
                       PathName(findings[index].c.path), findings[index].c.text.c_str(),
                       death.empty() ? "" : ": ", death.c_str());
        }
      });
  // A death is checked against plain libavfilter with the same frames.
  std::vector<ChildJob> direct_jobs;
  std::vector<std::size_t> direct_of;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    findings[i].run = outcomes[i];
    if (!outcomes[i].ended_normally()) {
      direct_jobs.push_back(RunJob(options.library, findings[i].c, findings[i].warmup,
                                   findings[i].calls, budget, "--direct"));
      direct_of.push_back(i);
    }
  }
  if (!direct_jobs.empty()) {
    const std::vector<ChildOutcome> direct =
        RunChildren(direct_jobs, options.jobs, [](std::size_t, const ChildOutcome&) {});
    for (std::size_t j = 0; j < direct.size(); ++j) {
      findings[direct_of[j]].has_direct = true;
      findings[direct_of[j]].direct = direct[j];
    }
  }
  for (Finding& f : findings) Evaluate(f, budget);
  if (!options.ffmpeg.empty()) RunReferences(options, findings);
  // After the Linux runs, at the same number of cases at once.
  Win32Summary win32;
  if (!options.short_form) {
    if (options.win32_program.empty() || options.win32_library.empty()) {
      win32.why_not = "no Wine, or no win32 build: scripts/census.sh --full measures it when both are there";
    } else {
      Win32TimingOptions timing;
      timing.program = options.win32_program;
      timing.library = options.win32_library;
      timing.jobs = options.jobs;
      timing.budget_seconds = budget;
      timing.time_limit_seconds = TimeLimit(budget);
      std::vector<Win32TimingCase> cases;
      for (const Finding& f : findings) cases.push_back({f.c.path, f.c.text, f.warmup, f.calls});
      std::fprintf(stderr, "census: timing %zu cases through %s under Wine, %d processes at once\n",
                   cases.size(), timing.library.c_str(), timing.jobs);
      win32.run = TimeOnWin32(timing, cases);
      win32.ran = true;
      win32.jobs = timing.jobs;
      for (std::size_t i = 0; i < findings.size(); ++i) findings[i].win32 = win32.run.timings[i];
      std::fprintf(stderr, "census: win32 timing took %.1f s wall time in %d Windows processes\n",
                   win32.run.wall_seconds, win32.run.processes);
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();

  if (!options.short_form) {
    WriteTable(options, filters, plan, findings, wall, win32);
    std::fprintf(stderr, "census: %s written; %zu filters, %zu cases in %.1f s wall time (%d jobs)\n",
                 options.output.c_str(), filters.size(), findings.size(), wall, options.jobs);
    return 0;
  }
  int passed = 0, failed = 0;
  for (const Finding& f : findings) {
    const bool ok = f.failures.empty();
    ok ? ++passed : ++failed;
    std::printf("%s %s %s: %s; %s calls with output; %s; %s us/call%s%s\n", ok ? "PASS" : "FAIL",
                PathName(f.c.path), f.c.text.c_str(), f.result.c_str(), Share(f).c_str(),
                Growth(f).c_str(), Micros(f).c_str(), ok ? "" : " -- ", Join(f.failures, "; ").c_str());
  }
  for (const Absent& a : plan.absent) {
    std::printf("ABSENT %s: %s is not in this bundle\n", a.text.c_str(), a.filter.c_str());
  }
  std::printf("census wall time: %.1f s on %d jobs\n", wall, options.jobs);
  std::printf("census: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace census
