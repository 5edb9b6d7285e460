// Heap allocations per steady-state call, on the library's side of
// ProcessAudio and ProcessVideo and on the direct loops' side, counted by
// allocation_counter.c over N calls after a warm-up that built the graph and
// filled atempo's look-ahead: what every further call costs.
//
// Usage: ostrel_bench_allocations [--json=FILE]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "audio_contenders.h"
#include "rows.h"
#include "video_contenders.h"

namespace ostrel_bench {
namespace {

constexpr int kAudioWarmUp = 64;
constexpr int kAudioCalls = 2000;
constexpr int kVideoWarmUp = 8;
constexpr int kVideoCalls = 200;

struct Row {
  std::string job;
  std::string side;
  int calls = 0;
  AllocationCounts counts{};
};

// False when the contender failed.
bool Measure(Contender& contender, int warm_up, int calls, AllocationCounts* out) {
  if (!contender.Run(warm_up)) return false;
  StartCountingAllocations();
  const bool ran = contender.Run(calls);
  *out = StopCountingAllocations();
  return ran;
}

std::string PerCall(long long count, int calls) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", double(count) / calls);
  return text;
}

std::string Bytes(long long bytes, int calls) {
  const double per_call = double(bytes) / calls;
  char text[32];
  if (per_call >= 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.2f MiB", per_call / (1024 * 1024));
  } else if (per_call >= 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", per_call / 1024);
  } else {
    std::snprintf(text, sizeof text, "%.0f B", per_call);
  }
  return text;
}

}  // namespace
}  // namespace ostrel_bench

int main(int argc, char** argv) {
  using namespace ostrel_bench;
  std::string json_path;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--json=", 7) == 0) {
      json_path = argv[i] + 7;
    } else {
      std::fprintf(stderr, "usage: ostrel_bench_allocations [--json=FILE]\n");
      return 2;
    }
  }

  std::vector<Row> rows;
  bool failed = false;
  auto measure = [&](const std::string& job, const char* side, std::unique_ptr<Contender> contender,
                     int warm_up, int calls) {
    Row row{job, side, calls, {}};
    if (contender == nullptr || !Measure(*contender, warm_up, calls, &row.counts)) {
      std::fprintf(stderr, "ostrel_bench_allocations: %s, %s: failed\n", job.c_str(), side);
      failed = true;
      return;
    }
    rows.push_back(row);
  };
  for (const AudioCase& c : kAudioCases) {
    const std::string job = AudioContest(c);
    measure(job, "library", MakeLibraryAudio(c), kAudioWarmUp, kAudioCalls);
    measure(job, "direct", MakeDirectAudio(c), kAudioWarmUp, kAudioCalls);
  }
  for (const VideoCase& c : kVideoCases) {
    const std::string job = VideoContest(c);
    measure(job, "library", MakeLibraryVideo(c), kVideoWarmUp, kVideoCalls);
    measure(job, "direct", MakeDirectVideo(c), kVideoWarmUp, kVideoCalls);
  }

  std::printf(
      "\n### Heap allocations per steady-state call (Linux)\n\n"
      "| job | side | allocations per call | of which >= 128 KiB | bytes asked for per call | frees per call "
      "| calls counted |\n|---|---|---|---|---|---|---|\n");
  for (const Row& row : rows) {
    std::printf("| %s | %s | %s | %s | %s | %s | %d |\n", row.job.c_str(), row.side.c_str(),
                PerCall(row.counts.allocations, row.calls).c_str(), PerCall(row.counts.large, row.calls).c_str(),
                Bytes(row.counts.bytes, row.calls).c_str(), PerCall(row.counts.frees, row.calls).c_str(),
                row.calls);
  }
  std::printf(
      "\nCounted: every call of malloc, calloc, realloc (to a non-zero size), posix_memalign, memalign, "
      "aligned_alloc, valloc and pvalloc made anywhere in the process (the library, the C++ run-time, "
      "FFmpeg) during the calls, after %d warm-up blocks or %d warm-up frames; frees are free of a "
      "non-null block and realloc to size 0. The direct loops allocate their frames per call, as a plain "
      "host loop does.\n",
      kAudioWarmUp, kVideoWarmUp);

  if (!json_path.empty()) {
    std::ofstream json(json_path);
    json << "{\n  \"large_block_bytes\": " << OSTREL_LARGE_BLOCK << ",\n  \"rows\": [";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      json << (i == 0 ? "\n" : ",\n") << "    {\"job\": \"" << row.job << "\", \"side\": \"" << row.side
           << "\", \"calls\": " << row.calls << ", \"allocations\": " << row.counts.allocations
           << ", \"large\": " << row.counts.large << ", \"bytes\": " << row.counts.bytes
           << ", \"frees\": " << row.counts.frees << "}";
    }
    json << "\n  ]\n}\n";
  }
  return failed ? 1 : 0;
}
