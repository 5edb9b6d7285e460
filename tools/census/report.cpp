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
#include "catalogue.h"
#include "supervisor.h"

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

constexpr FormSettings kFull{50, 300, 200, 5000, 20};
constexpr FormSettings kShort{25, 250, 200, 3000, 10};

struct Finding {
  Case c;
  int warmup = 0, calls = 0;
  ChildOutcome run;
  bool has_direct = false;
  ChildOutcome direct;
  const KnownFault* fault = nullptr;
  // What the table says.
  std::string result, output, notes;
  bool built = false;       // the graph configured with the filter in it
  bool died = false;
  bool grew = false;
  bool emits = false;       // gave output after the warm-up
  std::vector<std::string> failures;  // the short form's
};

std::string SignalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGKILL: return "SIGKILL";
    default: return "signal " + std::to_string(signal);
  }
}

// How a child died, or empty when it ended by itself.
std::string Death(const ChildOutcome& o, double limit) {
  char text[96];
  if (o.timed_out) {
    std::snprintf(text, sizeof text, "time-out at call %d (killed after %.0f s)", o.progress, limit);
    return text;
  }
  if (o.signal != 0) {
    const std::string kind = o.signal == SIGABRT ? "abort" : "crash";
    return kind + " (" + SignalName(o.signal) + ") at call " + std::to_string(o.progress);
  }
  return {};
}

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

void Evaluate(Finding& f, double budget) {
  const ChildOutcome& o = f.run;
  const std::string death = Death(o, TimeLimit(budget));
  const bool video = f.c.path == Path::video;
  std::vector<std::string> words, notes;
  f.built = o.number("probe_built") == 1 && o.value("items_skipped").empty();
  if (video && o.value("out_format") != "") {
    const std::string size = o.value("out_size");
    const std::string format = o.value("out_format");
    f.output = format + (size != "640x360" ? " " + size : "");
  } else if (!video && o.value("out_format") != "") {
    f.output = o.value("out_format") + " " + o.value("out_rate") + " Hz " +
               o.value("out_channels") + " ch";
  }
  if (!death.empty()) {
    f.died = true;
    words.push_back(death);
    const std::string line = DeathLine(o.stderr_tail);
    if (!line.empty() && o.signal == SIGABRT) notes.push_back(line);
    if (f.has_direct) {
      const std::string direct_death = Death(f.direct, TimeLimit(budget));
      notes.push_back(direct_death.empty()
                          ? "plain libavfilter (with timestamps) runs it without dying"
                          : "dies on plain libavfilter too: " + direct_death);
    }
    if (f.fault != nullptr) notes.push_back("FFmpeg fault: " + f.fault->what);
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
    f.grew = growth > kGrowthLimitKib || o.value("stopped") == "growth";
    if (!video && !o.value("items_skipped").empty()) {
      words.push_back("skipped by the library");
      notes.push_back(o.value("items_skipped"));
    } else if (first == 0) {
      if (o.number("probe_built") == 0) {
        words.push_back(video ? "does not build" : "refused");
        notes.push_back(o.value("probe_error"));
      } else {
        words.push_back(video ? "no output" : "refused by the library");
        notes.push_back(video ? "0 on every call" : "0 on every call although the chain builds");
      }
    } else if (video) {
      f.emits = ones > 0 && blank < ones;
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
        words.push_back(o.value("out_format") != "yuv420p" ? "not written back" : "unchanged");
      }
      if (o.value("out_format") == "yuv420p" && o.value("out_size") != "640x360") {
        words.push_back("resizes");
      }
    } else {
      const long long processed = ones - unchanged;
      f.emits = processed > silent;
      if (last < calls) {
        words.push_back("ends");
        notes.push_back("last output at call " + std::to_string(last));
      } else if (processed == 0) {
        words.push_back("no output");
        notes.push_back("every block comes back unchanged");
      }
      if (processed > 0 && silent == processed) words.push_back("silent");
      if (processed > 0 && static_cast<double>(processed) < kFullShare * static_cast<double>(measured) &&
          last >= calls) {
        words.push_back("gaps");
        notes.push_back(std::to_string(measured - processed) + " blocks unchanged");
      }
      if (silent > 0 && silent < processed) {
        notes.push_back(std::to_string(silent) + " silent blocks");
      }
    }
    if (f.grew) {
      words.push_back(o.value("stopped") == "growth" ? "grows without bound" : "grows");
    }
    if (o.value("stopped") == "budget") {
      words.push_back("slow");
      notes.push_back(std::to_string(calls) + " calls in " + std::to_string(static_cast<int>(budget)) + " s");
    }
    if (measured > 0 && ones > 0 && video) {
      if (first > 0 && ones > 0 && !f.grew && words.empty()) words.push_back("works");
    } else if (!video && words.empty()) {
      words.push_back("works");
    }
    if (f.fault != nullptr) notes.push_back("FFmpeg fault: " + f.fault->what);
  }
  f.result = Join(words, ", ");
  f.notes = Join(notes, "; ");

  // The short form's checks.
  if (f.died && f.fault == nullptr) f.failures.push_back(death);
  if (!f.died && o.value("status") != "done") f.failures.push_back("the case did not run: " + f.notes);
  if (f.grew && f.fault == nullptr) {
    f.failures.push_back("resident set " + Mib(static_cast<long>(o.number("growth_kib"))) + " over " +
                         o.value("measured") + " calls");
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

void WriteTable(const CensusOptions& options, const std::vector<FilterInfo>& filters,
                const Plan& plan, const std::vector<Finding>& findings, double wall_seconds) {
  std::map<std::string, std::vector<const Finding*>> by_filter;
  for (const Finding& f : findings) by_filter[f.c.filter].push_back(&f);
  std::map<std::string, std::string> unrunnable;
  for (const Unrunnable& u : plan.unrunnable) unrunnable[u.filter] = u.reason;

  int video = 0, audio = 0, other = 0, built = 0, works = 0, died = 0, grew = 0, not_run = 0;
  for (const FilterInfo& info : filters) {
    const bool is_video = info.video_inputs + info.video_outputs > 0 && info.audio_inputs + info.audio_outputs == 0;
    const bool is_audio = info.audio_inputs + info.audio_outputs > 0 && info.video_inputs + info.video_outputs == 0;
    is_video ? ++video : is_audio ? ++audio : ++other;
    const auto it = by_filter.find(info.name);
    if (it == by_filter.end()) {
      ++not_run;
      continue;
    }
    bool any_built = false, any_works = false, any_died = false, any_grew = false;
    for (const Finding* f : it->second) {
      any_built = any_built || f->built;
      any_works = any_works || f->result == "works";
      any_died = any_died || f->died;
      any_grew = any_grew || f->grew;
    }
    built += any_built;
    works += any_works;
    died += any_died;
    grew += any_grew;
  }

  std::ofstream out(options.output);
  out << "# The filters of the bundle\n\n"
      << "Every filter of the default bundle's libavfilter, run through the library the way a\n"
      << "player runs it, by `scripts/census.sh --full` (`tools/census/`). Each case runs in a\n"
      << "child process of its own with a time limit: video as 640×360 I420 frames through\n"
      << "`ProcessVideo` with the text in the second column as the description, audio as\n"
      << "1024-sample stereo s16 blocks at 44.1 kHz through `ProcessAudio` with the text as the\n"
      << "chain at tempo 100. A filter runs with its defaults (audio: `name=threads=1`, since a\n"
      << "chain item is always `name=options` and `threads` leaves the filter's own options\n"
      << "alone); a filter of several video pads is wired through `split`; a few filters also\n"
      << "run with the option sets a player would give them.\n\n";
  char line[512];
  std::snprintf(line, sizeof line,
                "**%zu filters** (%d video, %d audio, %d that convert between the two or have no "
                "pads of either); %d build in at least one case, %d work as a plain one-in, "
                "one-out filter in at least one case, %d cannot be run by either path as they "
                "stand (sources, sinks, converters, filters that take no options in a chain); "
                "%d die in a case and %d grow. %zu cases, %.0f s wall time on %d parallel jobs.\n\n",
                filters.size(), video, audio, other, built, works, not_run, died, grew, findings.size(),
                wall_seconds, options.jobs);
  out << line;
  out << "Video cases make " << kFull.video_warmup << " warm-up calls, then " << kFull.video_calls
      << " measured; audio " << kFull.audio_warmup << " and " << kFull.audio_calls
      << ". A case stops early after " << kFull.budget_seconds
      << " s of calls (\"slow\") or once its resident set has grown by 256 MiB.\n\n"
      << "## Reading the table\n\n"
      << "- **result**: `works` — output on every measured call, written back, memory flat;\n"
      << "  `delays N` — the first N calls return 0 (the filter's look-ahead: the host sees\n"
      << "  each picture N calls late); `drops` — fewer outputs than calls (`fps`, `select`,\n"
      << "  `decimate` and the like); `repeats` — more than a tenth of the outputs equal the one\n"
      << "  before (a filter that duplicates: the host gets one picture per call, and a rate\n"
      << "  doubler's second pictures are dropped); `ends` — output stops (trim, atrim, select\n"
      << "  past its last frame: 0 until the description or size changes); `blank` — every\n"
      << "  output picture is one flat colour; `unchanged` — output is the input; `not written\n"
      << "  back` — output is not YUV420P, so the call returns 1 without writing; `resizes` —\n"
      << "  output of another size (cropped to the host's frame, or written with its own row\n"
      << "  length); `grows` — resident set more than 4 MiB larger after the measured calls\n"
      << "  than after the warm-up; `does not build` / `refused` — the graph does not configure\n"
      << "  (the note gives libavfilter's own message); `skipped by the library` — the chain\n"
      << "  item is left out (options rejected, or no options at all), so the block runs\n"
      << "  without it; `silent`, `gaps` — audio output that is silence, or blocks that come\n"
      << "  back unchanged; `crash`, `abort`, `time-out` — the process died (the signal and\n"
      << "  the call number).\n"
      << "- **out**: the output's format (and size, when not 640×360) from the census's own\n"
      << "  build of the same graph.\n"
      << "- **1 of N**: measured calls that returned 1 (audio: that changed the block).\n"
      << "- **growth**: resident set after the measured calls minus after the warm-up.\n"
      << "- **µs/call**: mean time of one call, single thread, on the machine below.\n\n";

  // FFmpeg's own faults: the known ones and any death that plain
  // libavfilter repeats.
  out << "## FFmpeg's own faults\n\n"
      << "Cases that die inside FFmpeg 4.3.7 itself; each reproducer runs the same frames\n"
      << "(with timestamps) through the same text on plain libavfilter, without the library.\n\n"
      << "| case | what happens | reproducer |\n|---|---|---|\n";
  int faults = 0;
  for (const Finding& f : findings) {
    if (!f.died) continue;
    const bool direct_died = f.has_direct && !f.direct.ended_normally();
    if (f.fault == nullptr && !direct_died) continue;
    ++faults;
    const std::string what = f.fault != nullptr ? f.fault->what : f.result + " (found by the census)";
    const std::string reproducer =
        f.fault != nullptr && !f.fault->reproducer.empty()
            ? f.fault->reproducer
            : "ostrel_census --library dist/linux-x86_64/libostrel.so --direct " +
                  std::string(PathName(f.c.path)) + " " + Quote(f.c.text);
    out << "| " << Code(f.c.text) << " | " << Cell(what) << " | " << Code(reproducer) << " |\n";
  }
  if (faults == 0) out << "| — | none seen | |\n";
  out << "\n";

  out << "## Deaths outside FFmpeg\n\n";
  int library_deaths = 0;
  for (const Finding& f : findings) {
    if (!f.died || f.fault != nullptr || (f.has_direct && !f.direct.ended_normally())) continue;
    ++library_deaths;
    out << "- " << Code(f.c.text) << " (" << PathName(f.c.path) << "): " << Cell(f.result)
        << (f.notes.empty() ? "" : "; " + Cell(f.notes)) << "\n";
  }
  if (library_deaths == 0) out << "None: every case that dies also dies on plain libavfilter.\n";
  out << "\n## Every filter\n\n"
      << "| filter | as run | result | out | 1 of N | growth | µs/call | notes |\n"
      << "|---|---|---|---|---|---|---|---|\n";
  for (const FilterInfo& info : filters) {
    const auto it = by_filter.find(info.name);
    if (it == by_filter.end()) {
      const auto reason = unrunnable.find(info.name);
      out << "| " << Cell(info.name) << " | | not run | | | | | "
          << Cell(reason != unrunnable.end() ? reason->second : "no case") << " |\n";
      continue;
    }
    for (const Finding* f : it->second) {
      std::string notes = f->notes;
      if (!f->c.note.empty()) notes = f->c.note + (notes.empty() ? "" : "; " + notes);
      out << "| " << Cell(info.name) << " | " << PathName(f->c.path) << " " << Code(f->c.text)
          << " | " << Cell(f->result) << " | " << Cell(f->output) << " | " << Share(*f) << " | "
          << Growth(*f) << " | " << Micros(*f) << " | " << Cell(notes) << " |\n";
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
  const Plan plan = options.short_form ? ShortPlan(filters, 12) : FullPlan(filters);

  std::vector<Finding> findings;
  std::vector<ChildJob> jobs;
  for (const Case& c : plan.cases) {
    Finding f;
    f.c = c;
    const bool video = c.path == Path::video;
    f.warmup = options.warmup >= 0 ? options.warmup : video ? form.video_warmup : form.audio_warmup;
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
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();

  if (!options.short_form) {
    WriteTable(options, filters, plan, findings, wall);
    std::fprintf(stderr, "census: %s written; %zu filters, %zu cases in %.1f s wall time (%d jobs)\n",
                 options.output.c_str(), filters.size(), findings.size(), wall, options.jobs);
    return 0;
  }
  int passed = 0, failed = 0;
  for (const Finding& f : findings) {
    const bool ok = f.failures.empty();
    ok ? ++passed : ++failed;
    std::printf("%s %s %s: %s; %s/%s; %s; %s us/call%s%s\n", ok ? "PASS" : "FAIL", PathName(f.c.path),
                f.c.text.c_str(), f.result.c_str(), Share(f).c_str(), f.run.value("measured").c_str(),
                Growth(f).c_str(), Micros(f).c_str(), ok ? "" : " -- ",
                Join(f.failures, "; ").c_str());
  }
  std::printf("census wall time: %.1f s on %d jobs\n", wall, options.jobs);
  std::printf("census: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace census
