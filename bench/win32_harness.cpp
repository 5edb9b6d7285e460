// The Windows side of the rows measured on both platforms. The benchmark
// program starts this harness under Wine and drives it one line at a time
// over its standard input and output, so that the DLL's rows are measured in
// the same run as the Linux ones, with the same contenders and turns:
//   open video|audio CASE CONTENDER   ok ID | error TEXT
//   run ID UNITS                      ok NANOSECONDS | error TEXT
//   count ID UNITS                    ok ALLOCATIONS LARGE BYTES FREES | error TEXT
//   close ID                          ok
//   space STREAMS THREADS             ok SIX FIGURES AND THE STACK RESERVE | error TEXT
// CASE indexes kVideoCases, kThreadsCases ("threads") or kAudioCases (both
// programs are built from the same rows.h); CONTENDER is library, direct or
// two_copies, or threads_N for a threads case. Once the library
// is loaded and initialised it says "ready CLOCK". "count" runs UNITS units
// counting what the DLL and its FFmpeg DLLs allocate on the heap
// (allocation_counter.h). "space" measures what slice threads take
// (thread_space.h). It ends at end of input.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "allocation_counter.h"
#include "audio_contenders.h"
#include "host_library.h"
#include "rows.h"
#include "thread_space.h"
#include "video_contenders.h"

namespace ostrel_bench {
namespace {

// What one reading of the clock adds to a turn: the clock under Wine is a
// system call of a few microseconds, a percent of a short turn, so it is
// measured once and taken off every turn.
double ClockCost() {
  static const double cost = [] {
    std::vector<double> gaps;
    for (int i = 0; i < 101; ++i) {
      const double start = CpuSeconds();
      gaps.push_back(CpuSeconds() - start);
    }
    std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
    return gaps[gaps.size() / 2];
  }();
  return cost;
}

std::unique_ptr<Contender> Open(const std::string& path, std::size_t index, const std::string& name,
                                std::string* error) {
  if (path == "video" && index < std::size(kVideoCases)) {
    const VideoCase& c = kVideoCases[index];
    if (name == "library") return MakeLibraryVideo(c);
    if (name == "direct") return MakeDirectVideo(c);
    if (name == "two_copies") return MakeTwoCopies(c);
  } else if (path == "threads" && index < std::size(kThreadsCases)) {
    for (int threads : kThreadCounts) {
      if (name == ThreadsEntrant(threads)) return MakeThreadedLibraryVideo(kThreadsCases[index], threads);
    }
  } else if (path == "audio" && index < std::size(kAudioCases)) {
    const AudioCase& c = kAudioCases[index];
    if (name == "library") return MakeLibraryAudio(c);
    if (name == "direct") return MakeDirectAudio(c);
    if (name == "resample") return MakeLibraryAudio(c, "resample");
  } else {
    *error = "no " + path + " case " + std::to_string(index);
    return nullptr;
  }
  *error = "no contender " + name;
  return nullptr;
}

void Reply(const std::string& text) {
  std::fputs((text + "\n").c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace
}  // namespace ostrel_bench

int main() {
  using namespace ostrel_bench;
  // Plain "\n" line ends for the reader on the other side.
  _setmode(_fileno(stdout), _O_BINARY);
  Library();  // exits with a message when the library cannot be initialised
  ClockCost();
  Reply(std::string("ready ") + CpuClockName());

  std::map<long, std::unique_ptr<Contender>> open;
  long next_id = 1;
  char line[512];
  while (std::fgets(line, sizeof line, stdin) != nullptr) {
    char verb[16] = "", path[16] = "", name[32] = "";
    long first = 0, second = 0;
    if (std::sscanf(line, "open %15s %ld %31s", path, &first, name) == 3) {
      std::string error = "could not be set up";
      std::unique_ptr<Contender> contender = Open(path, std::size_t(first), name, &error);
      if (contender == nullptr) {
        Reply("error " + error);
        continue;
      }
      open[next_id] = std::move(contender);
      Reply("ok " + std::to_string(next_id++));
    } else if (std::sscanf(line, "run %ld %ld", &first, &second) == 2) {
      auto it = open.find(first);
      if (it == open.end()) {
        Reply("error no contender " + std::to_string(first));
        continue;
      }
      const double taken = it->second->Timed(int(second));
      if (taken < 0) {
        Reply("error failed");
        continue;
      }
      Reply("ok " + std::to_string(static_cast<long long>(std::max(0.0, taken - ClockCost()) * 1e9)));
    } else if (std::sscanf(line, "count %ld %ld", &first, &second) == 2) {
      auto it = open.find(first);
      if (it == open.end()) {
        Reply("error no contender " + std::to_string(first));
        continue;
      }
      if (!StartCountingAllocations()) {
        Reply("error cannot count allocations");
        continue;
      }
      const bool ran = it->second->Run(int(second));
      const AllocationCounts counts = StopCountingAllocations();
      if (!ran) {
        Reply("error failed");
        continue;
      }
      Reply("ok " + std::to_string(counts.allocations) + " " + std::to_string(counts.large) + " " +
            std::to_string(counts.bytes) + " " + std::to_string(counts.frees));
    } else if (std::sscanf(line, "space %ld %ld", &first, &second) == 2) {
      ThreadSpace space;
      if (!MeasureThreadSpace(int(first), int(second), &space)) {
        Reply("error failed");
        continue;
      }
      Reply("ok " + std::to_string(space.single_bytes) + " " + std::to_string(space.threaded_bytes) + " " +
            std::to_string(space.after_bytes) + " " + std::to_string(space.single_threads) + " " +
            std::to_string(space.threaded_threads) + " " + std::to_string(space.after_threads) + " " +
            std::to_string(space.stack_reserve));
    } else if (std::sscanf(line, "close %ld", &first) == 1) {
      open.erase(first);
      Reply("ok");
    } else {
      std::sscanf(line, "%15s", verb);
      Reply(std::string("error unknown request ") + verb);
    }
  }
  return 0;
}
