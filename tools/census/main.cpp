// ostrel_census: every filter of the bundle through the library, as a host
// runs it. See scripts/census.sh for the usual invocations.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "case_files.h"
#include "case_run.h"
#include "catalogue.h"
#include "codec_folder.h"
#include "reference_run.h"
#include "report.h"
#include "squeeze.h"

namespace {

using namespace census;

constexpr const char* kUsage =
    "usage: ostrel_census --library FILE MODE [options]\n"
    "  --list                      every filter of the bundle, one a line\n"
    "  --run video|audio TEXT      one case through the library (key=value lines)\n"
    "  --direct video|audio TEXT   the same on plain libavfilter, with timestamps\n"
    "                              (--codec-folder DIR: another FFmpeg 4.3 folder)\n"
    "  --full [--output FILE]      every filter; writes the table (default docs/filters.md);\n"
    "                              with --ffmpeg FILE, each case against that ffmpeg too\n"
    "         [--win32-program EXE --win32-library DLL]  each case timed through the DLL under\n"
    "                              Wine too (ostrel_census_win32.exe of the win32 build)\n"
    "  --reference video|audio TEXT  the same input through the library and through\n"
    "                              --ffmpeg FILE (Debian's 5.1), the difference measured\n"
    "  --short                     the flow cases and a sample; fails on growth, crashes and\n"
    "                              time-based filters that never emit\n"
    "  --squeeze [--short]         every case with the address space squeezed (see squeeze.h);\n"
    "                              fails on a crash, abort or hang (--steps MIB,MIB,...)\n"
    "  --squeeze-plan [--short]    the cases it runs, path<TAB>text a line\n"
    "options: --jobs N (default: processors), --warmup N, --calls N, --budget SECONDS,\n"
    "         --only NAME,NAME (--full, --short: only those filters' cases),\n"
    "         --progress FILE (where --run and --direct note the call under way),\n"
    "         --squeeze-mib MIB --squeeze-from CALL (--run: the address space limited to\n"
    "         its size plus MIB from that call on)\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "ostrel_census: %s\n%s", problem, kUsage);
  return 2;
}

bool ParsePath(const char* word, Path* path) {
  if (std::strcmp(word, "video") == 0) *path = Path::video;
  else if (std::strcmp(word, "audio") == 0) *path = Path::audio;
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path library;
  std::string mode, output = "docs/filters.md";
  fs::path win32_program, win32_library;
  fs::path ffmpeg;
  CaseSettings settings;
  bool warmup_given = false, calls_given = false, budget_given = false, squeeze_short = false;
  std::vector<double> steps;
  std::set<std::string> only_filters;
  int jobs = static_cast<int>(std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == "--library" && has_value) {
      library = argv[++i];
    } else if ((argument == "--run" || argument == "--direct" || argument == "--reference") && i + 2 < argc) {
      mode = argument;
      if (!ParsePath(argv[++i], &settings.path)) return Usage("the path is video or audio");
      settings.text = argv[++i];
    } else if (argument == "--list" || argument == "--full" || argument == "--squeeze" ||
               argument == "--squeeze-plan") {
      if (mode == "--short") squeeze_short = true;
      mode = argument;
    } else if (argument == "--short") {
      if (mode == "--squeeze" || mode == "--squeeze-plan") squeeze_short = true;
      else mode = argument;
    } else if (argument == "--steps" && has_value) {
      std::stringstream list(argv[++i]);
      std::string step;
      while (std::getline(list, step, ',')) steps.push_back(std::atof(step.c_str()));
    } else if (argument == "--squeeze-mib" && has_value) {
      settings.squeeze_mib = std::atof(argv[++i]);
    } else if (argument == "--squeeze-from" && has_value) {
      settings.squeeze_from = std::atoi(argv[++i]);
    } else if (argument == "--win32-program" && has_value) {
      win32_program = fs::absolute(argv[++i]);
    } else if (argument == "--win32-library" && has_value) {
      win32_library = fs::absolute(argv[++i]);
    } else if (argument == "--ffmpeg" && has_value) {
      ffmpeg = argv[++i];
    } else if (argument == "--only" && has_value) {
      std::stringstream list(argv[++i]);
      std::string name;
      while (std::getline(list, name, ',')) only_filters.insert(name);
    } else if (argument == "--output" && has_value) {
      output = argv[++i];
    } else if (argument == "--jobs" && has_value) {
      jobs = std::atoi(argv[++i]);
    } else if (argument == "--warmup" && has_value) {
      settings.warmup = std::atoi(argv[++i]);
      warmup_given = true;
    } else if (argument == "--calls" && has_value) {
      settings.calls = std::atoi(argv[++i]);
      calls_given = true;
    } else if (argument == "--budget" && has_value) {
      settings.budget_seconds = std::atof(argv[++i]);
      budget_given = true;
    } else if (argument == "--codec-folder" && has_value) {
      settings.codec_folder = fs::absolute(argv[++i]);
    } else if (argument == "--progress" && has_value) {
      settings.progress_file = argv[++i];
    } else if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      return Usage(("unknown or incomplete option " + argument).c_str());
    }
  }
  if (mode.empty()) return Usage("no mode given");
  const bool folder_given = !settings.codec_folder.empty() && (mode == "--direct" || mode == "--list");
  if (library.empty() && !folder_given) {
    return Usage("--library names the built library, beside its lostrel-N folder");
  }
  if (!library.empty()) library = fs::absolute(library);
  if (jobs < 1) jobs = 1;
  // A case's own run reads the files its text names (case_files.h).
  if (mode == "--run" || mode == "--direct" || mode == "--reference") {
    settings.text = WithCaseFiles(settings.text, library);
  }

  if (mode == "--list") {
    CodecFolder codec;
    std::string error;
    const fs::path folder = folder_given ? settings.codec_folder : FindCodecFolder(library);
    if (folder.empty() || !codec.Open(folder, &error)) {
      std::fprintf(stderr, "ostrel_census: %s\n",
                   folder.empty() ? ("no lostrel-N folder beside " + library.string()).c_str()
                                  : error.c_str());
      return 2;
    }
    WriteCatalogue(std::cout, ListFilters(codec.f()));
    return 0;
  }
  if (mode == "--run" || mode == "--direct") {
    // A case's defaults depend on its path: audio calls are cheaper.
    if (settings.path == Path::audio) {
      if (!warmup_given) settings.warmup = 200;
      if (!calls_given) settings.calls = 5000;
    }
    return mode == "--run" ? RunCase(library, settings, stdout) : RunDirect(library, settings, stdout);
  }

  if (mode == "--reference") {
    if (ffmpeg.empty()) return Usage("--reference needs --ffmpeg FILE");
    if (!calls_given) settings.calls = settings.path == Path::video ? kReferenceVideoCalls : kReferenceAudioCalls;
    return RunReference(library, ffmpeg, settings, stdout);
  }

  if (mode == "--squeeze-plan") return PrintSqueezePlan(library, squeeze_short);
  if (mode == "--squeeze") {
    SqueezeOptions squeeze;
    squeeze.library = library;
    squeeze.jobs = jobs;
    squeeze.short_form = squeeze_short;
    squeeze.steps = steps;
    if (calls_given) squeeze.calls = settings.calls;
    if (budget_given) squeeze.time_limit_seconds = settings.budget_seconds;
    return RunSqueezeCampaign(squeeze);
  }

  CensusOptions options;
  options.library = library;
  options.jobs = jobs;
  options.short_form = mode == "--short";
  options.output = output;
  options.win32_program = win32_program;
  options.win32_library = win32_library;
  options.ffmpeg = ffmpeg;
  options.filters = only_filters;
  if (warmup_given) options.warmup = settings.warmup;
  if (calls_given) options.calls = settings.calls;
  if (budget_given) options.budget_seconds = settings.budget_seconds;
  return RunCensus(options);
}
