#include "squeeze.h"

#include <chrono>
#include <cstdio>
#include <set>
#include <sstream>

#include "case_files.h"
#include "case_run.h"
#include "cases.h"
#include "catalogue.h"
#include "squeeze_cases.h"
#include "squeeze_steps.h"
#include "supervisor.h"

namespace census {
namespace {

using Clock = std::chrono::steady_clock;

std::string Step(double mib) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", mib);
  return text;
}

struct Run {
  Path path;
  std::string text;
  double mib;
  int from;  // 1: built under the limit; 2: built before it
};

// What a run came to: how it died, or that it stopped without finishing;
// empty when it finished.
std::string What(const ChildOutcome& o, double limit) {
  const std::string death = Death(o, limit);
  if (!death.empty()) return death;
  if (o.exit_code != 0 || o.value("status") != "done") {
    return "exit " + std::to_string(o.exit_code) + " without finishing";
  }
  return {};
}

}  // namespace

const std::vector<std::string>& SqueezeKnownCases() {
  static const std::vector<std::string> cases = [] {
    std::vector<std::string> texts;
    for (const auto& known : ostrel_squeeze::KnownSqueezeCases()) texts.emplace_back(known.description);
    return texts;
  }();
  return cases;
}

namespace {

// The filters of the bundle, listed by a child so that nothing of FFmpeg
// is loaded here; empty on failure.
std::vector<FilterInfo> ListedFilters(const fs::path& library) {
  ChildJob list;
  list.arguments = {"--library", library.string(), "--list"};
  list.time_limit_seconds = 60;
  const ChildOutcome listed = RunChildren({list}, 1, [](std::size_t, const ChildOutcome&) {})[0];
  if (!listed.ended_normally() || listed.exit_code != 0) {
    std::fprintf(stderr, "ostrel_census: listing the filters failed: %s\n", DeathLine(listed.stderr_tail).c_str());
    return {};
  }
  std::stringstream catalogue_text(listed.stdout_text);
  return ReadCatalogue(catalogue_text);
}

}  // namespace

int PrintSqueezePlan(const fs::path& library, bool short_form) {
  const std::vector<FilterInfo> filters = ListedFilters(library);
  if (filters.empty()) return 2;
  const Plan plan = short_form ? ShortPlan(filters, 15) : FullPlan(filters);
  const std::set<std::string> known(SqueezeKnownCases().begin(), SqueezeKnownCases().end());
  for (const std::string& text : SqueezeKnownCases()) std::printf("video\t%s\n", text.c_str());
  for (const Case& c : plan.cases) {
    if (c.path == Path::video && known.count(c.text) != 0) continue;
    std::printf("%s\t%s\n", PathName(c.path), WithCaseFiles(c.text, library).c_str());
  }
  return 0;
}

int RunSqueezeCampaign(const SqueezeOptions& options) {
  const Clock::time_point start = Clock::now();
  const std::vector<FilterInfo> filters = ListedFilters(options.library);
  if (filters.empty()) return 2;
  const Plan plan = options.short_form ? ShortPlan(filters, 15) : FullPlan(filters);

  const std::vector<double> known_steps =
      !options.steps.empty() ? options.steps
      : options.short_form   ? ostrel_squeeze::ShortKnownSteps()
                             : ostrel_squeeze::FullSteps();
  const std::vector<double> sample_steps =
      !options.steps.empty() ? options.steps
      : options.short_form   ? ostrel_squeeze::ShortSampleSteps()
                             : ostrel_squeeze::FullSteps();

  std::vector<Run> runs;
  std::set<std::string> known(SqueezeKnownCases().begin(), SqueezeKnownCases().end());
  std::set<std::string> filter_names;
  for (const std::string& text : SqueezeKnownCases()) {
    for (double mib : known_steps) {
      for (int from : {1, 2}) runs.push_back({Path::video, text, mib, from});
    }
  }
  std::size_t cases = known.size();
  for (const Case& c : plan.cases) {
    filter_names.insert(c.filter);
    if (c.path == Path::video && known.count(c.text) != 0) continue;
    ++cases;
    for (double mib : sample_steps) {
      for (int from : {1, 2}) runs.push_back({c.path, c.text, mib, from});
    }
  }

  std::vector<ChildJob> jobs;
  for (const Run& r : runs) {
    ChildJob job;
    job.arguments = {"--library", options.library.string(), "--run", PathName(r.path), r.text,
                     "--warmup", "0", "--calls", std::to_string(options.calls),
                     "--budget", std::to_string(options.time_limit_seconds),
                     "--squeeze-mib", Step(r.mib), "--squeeze-from", std::to_string(r.from)};
    job.time_limit_seconds = options.time_limit_seconds;
    job.wants_progress = true;
    jobs.push_back(std::move(job));
  }
  std::fprintf(stderr, "squeeze: %zu filters, %zu cases, %zu runs (%zu steps for the known cases, %zu for the rest, "
               "built under the limit and before it), %d jobs\n",
               filter_names.size(), cases, jobs.size(), known_steps.size(), sample_steps.size(), options.jobs);

  std::size_t findings = 0, finished = 0;
  RunChildren(jobs, options.jobs, [&](std::size_t index, const ChildOutcome& o) {
    ++finished;
    const std::string what = What(o, options.time_limit_seconds);
    if (what.empty()) return;
    ++findings;
    const Run& r = runs[index];
    std::fprintf(stderr, "  FINDING [%zu/%zu] %s '%s' at %s MiB left, %s: %s%s%s\n", finished, jobs.size(),
                 PathName(r.path), r.text.c_str(), Step(r.mib).c_str(),
                 r.from == 1 ? "built under the limit" : "built before it", what.c_str(),
                 o.stderr_tail.empty() ? "" : " / ", DeathLine(o.stderr_tail).c_str());
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("squeeze: %zu filters, %zu cases, %zu runs, %zu findings, %.0f s\n", filter_names.size(), cases,
              jobs.size(), findings, seconds);
  return findings == 0 ? 0 : 1;
}

}  // namespace census
