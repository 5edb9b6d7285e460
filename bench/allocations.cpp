// Heap allocations per steady-state call, on the library's side of
// ProcessAudio and ProcessVideo and on the direct loops' side, counted over N
// calls after a warm-up that built the graph and filled atempo's look-ahead:
// what every further call costs. Linux rows count in this process
// (allocation_counter.c); with --win32_harness the same rows are counted in
// the Windows harness under Wine (allocation_counter_win32.cpp).
//
// Usage: ostrel_bench_allocations [--json=FILE] [--win32_harness=EXE]
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "audio_contenders.h"
#include "rows.h"
#include "thread_space.h"
#include "video_contenders.h"
#include "win32_peer.h"

namespace ostrel_bench {
namespace {

constexpr int kAudioWarmUp = 64;
constexpr int kAudioCalls = 2000;
constexpr int kVideoWarmUp = 8;
constexpr int kVideoCalls = 200;

struct Row {
  std::string platform;
  std::string job;
  std::string side;
  int calls = 0;
  AllocationCounts counts{};
};

// False when the contender failed.
bool Measure(Contender& contender, int warm_up, int calls, AllocationCounts* out) {
  if (!contender.Run(warm_up)) return false;
  if (!StartCountingAllocations()) return false;
  const bool ran = contender.Run(calls);
  *out = StopCountingAllocations();
  return ran;
}

bool MeasureWin32(Contender& contender, int warm_up, int calls, AllocationCounts* out) {
  return contender.Run(warm_up) && CountWin32Allocations(contender, calls, out);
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
    } else if (std::strncmp(argv[i], "--win32_harness=", 16) == 0) {
      ConfigureWin32Harness(argv[i] + 16);
    } else {
      std::fprintf(stderr, "usage: ostrel_bench_allocations [--json=FILE] [--win32_harness=EXE]\n");
      return 2;
    }
  }

  std::vector<Row> rows;
  bool failed = false;
  auto measure = [&](bool win32, const std::string& job, const char* side,
                     std::unique_ptr<Contender> contender, int warm_up, int calls) {
    Row row{win32 ? "win32" : "Linux", job, side, calls, {}};
    const bool measured =
        contender != nullptr && (win32 ? MeasureWin32(*contender, warm_up, calls, &row.counts)
                                       : Measure(*contender, warm_up, calls, &row.counts));
    if (!measured) {
      std::fprintf(stderr, "ostrel_bench_allocations: %s, %s, %s: failed\n", row.platform.c_str(),
                   job.c_str(), side);
      failed = true;
      return;
    }
    rows.push_back(row);
  };
  for (const bool win32 : {false, true}) {
    if (win32 && !Win32HarnessConfigured()) break;
    for (const AudioCase& c : kAudioCases) {
      const std::string job = AudioContest(c);
      const std::size_t index = std::size_t(&c - kAudioCases);
      for (const char* side : {"library", "direct"}) {
        std::unique_ptr<Contender> contender =
            win32 ? OpenWin32Contender("audio", index, side)
                  : (std::strcmp(side, "library") == 0 ? MakeLibraryAudio(c) : MakeDirectAudio(c));
        measure(win32, job, side, std::move(contender), kAudioWarmUp, kAudioCalls);
      }
    }
    for (const VideoCase& c : kVideoCases) {
      const std::string job = VideoContest(c);
      const std::size_t index = std::size_t(&c - kVideoCases);
      for (const char* side : {"library", "direct"}) {
        std::unique_ptr<Contender> contender =
            win32 ? OpenWin32Contender("video", index, side)
                  : (std::strcmp(side, "library") == 0 ? MakeLibraryVideo(c) : MakeDirectVideo(c));
        measure(win32, job, side, std::move(contender), kVideoWarmUp, kVideoCalls);
      }
    }
  }

  // One line per job and side, the platforms side by side.
  std::vector<std::pair<std::string, std::string>> lines;
  for (const Row& row : rows) {
    const std::pair<std::string, std::string> line{row.job, row.side};
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }
  const bool both = Win32HarnessConfigured();
  std::printf("\n### Heap allocations per steady-state call\n\n| job | side |");
  for (const char* platform : {"Linux", "win32"}) {
    if (std::strcmp(platform, "win32") == 0 && !both) break;
    std::printf(" %s allocations | %s of them >= 128 KiB | %s bytes | %s frees |", platform, platform,
                platform, platform);
  }
  std::printf("\n|---|---|%s\n", both ? "---|---|---|---|---|---|---|---|" : "---|---|---|---|");
  for (const auto& [job, side] : lines) {
    std::printf("| %s | %s |", job.c_str(), side.c_str());
    for (const char* platform : {"Linux", "win32"}) {
      if (std::strcmp(platform, "win32") == 0 && !both) break;
      auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
        return r.platform == platform && r.job == job && r.side == side;
      });
      if (row == rows.end()) {
        std::printf(" - | - | - | - |");
        continue;
      }
      std::printf(" %s | %s | %s | %s |", PerCall(row->counts.allocations, row->calls).c_str(),
                  PerCall(row->counts.large, row->calls).c_str(),
                  Bytes(row->counts.bytes, row->calls).c_str(),
                  PerCall(row->counts.frees, row->calls).c_str());
    }
    std::printf("\n");
  }
  std::printf(
      "\nPer call, over %d blocks or %d frames after %d warm-up blocks or %d warm-up frames. Linux: every "
      "call of "
      "malloc, calloc, realloc (to a non-zero size), posix_memalign, memalign, aligned_alloc, valloc and "
      "pvalloc made anywhere in the process (the library, the C++ run-time, FFmpeg). win32: every call of "
      "msvcrt's malloc, calloc, realloc, _aligned_malloc and _aligned_realloc made by ostrel.dll (with its "
      "C++ run-time) and the lostrel-4 DLLs. Frees are free or _aligned_free of a non-null block and "
      "realloc to size 0. The direct loops allocate their frames per call, as a plain host loop does.\n",
      kAudioCalls, kVideoCalls, kAudioWarmUp, kVideoWarmUp);

  // What slice threads take: address space and threads of the process with
  // the streams' graphs on one thread, then rebuilt at N, then destroyed.
  struct SpaceRow {
    int streams;
    int threads;
  };
  const SpaceRow space_rows[] = {{1, 4}, {16, 4}, {16, 16}};
  std::printf(
      "\n### Address space of video_threads\n\n| platform | streams x threads | threads added | address space "
      "added | per added thread | left after destroy | stack reserve per thread |\n"
      "|---|---|---|---|---|---|---|\n");
  for (const char* platform : {"Linux", "win32"}) {
    const bool win32 = std::strcmp(platform, "win32") == 0;
    if (win32 && !both) break;
    for (const SpaceRow& row : space_rows) {
      ThreadSpace space;
      const bool measured = win32 ? MeasureWin32ThreadSpace(row.streams, row.threads, &space)
                                  : MeasureThreadSpace(row.streams, row.threads, &space);
      if (!measured) {
        std::printf("| %s | %d x %d | failed | | | | |\n", platform, row.streams, row.threads);
        failed = true;
        continue;
      }
      const int added = space.threaded_threads - space.single_threads;
      const double mib = 1024.0 * 1024.0;
      const double added_mib = double(space.threaded_bytes - space.single_bytes) / mib;
      std::printf("| %s | %d x %d | %d | %.1f MiB | %.2f MiB | %.1f MiB, %d threads | %.2f MiB |\n", platform,
                  row.streams, row.threads, added, added_mib, added > 0 ? added_mib / added : 0.0,
                  double(space.after_bytes - space.single_bytes) / mib, space.after_threads - space.single_threads,
                  double(space.stack_reserve) / mib);
    }
  }
  std::printf(
      "\nEach row: the streams' contexts each build a 640x360 gblur graph on one thread, then at N threads, "
      "then are destroyed; address space is everything reserved or committed (Linux: VmSize; win32: a "
      "VirtualQuery walk of the process), measured in the process that runs the streams. \"Left after "
      "destroy\" is against the one-thread state, which still held the graphs.\n");

  if (!json_path.empty()) {
    std::ofstream json(json_path);
    json << "{\n  \"large_block_bytes\": " << OSTREL_LARGE_BLOCK << ",\n  \"rows\": [";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      json << (i == 0 ? "\n" : ",\n") << "    {\"platform\": \"" << row.platform << "\", \"job\": \""
           << row.job << "\", \"side\": \"" << row.side << "\", \"calls\": " << row.calls
           << ", \"allocations\": " << row.counts.allocations << ", \"large\": " << row.counts.large
           << ", \"bytes\": " << row.counts.bytes << ", \"frees\": " << row.counts.frees << "}";
    }
    json << "\n  ]\n}\n";
  }
  return failed ? 1 : 0;
}
