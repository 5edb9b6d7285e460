// The video rows: ProcessVideo through the loaded library against the direct
// libavfilter loop and the two-copy floor, in the same turns.
#include <vector>

#include "contest.h"
#include "rows.h"
#include "video_contenders.h"
#include "win32_peer.h"

namespace ostrel_bench {
namespace {

// The first frames allocate the graph's buffers, and fill the look-ahead
// of the filters that hold frames back (atadenoise: 4, w3fdif: 1).
constexpr int kWarmUpFrames = 8;

// Frames per turn: a millisecond or so of work on either side.
int FramesPerTurn(const VideoCase& c) { return c.width * c.height >= 1920 * 1080 ? 4 : 32; }

}  // namespace

void RegisterVideoContests() {
  for (const VideoCase& c : kVideoCases) {
    RegisterContest({VideoContest(c), FramesPerTurn(c), kWarmUpFrames, [&c] {
                       std::vector<Entrant> entrants;
                       entrants.push_back({"library", MakeLibraryVideo(c)});
                       entrants.push_back({"direct", MakeDirectVideo(c)});
                       entrants.push_back({"two_copies", MakeTwoCopies(c)});
                       return entrants;
                     }});
    // The DLL's contest of its own: turns of the Wine process would leave
    // the Linux contenders cold caches, and the Linux rows would suffer.
    if (!c.on_win32 || !Win32HarnessConfigured()) continue;
    RegisterContest({Win32Contest(VideoContest(c)), FramesPerTurn(c), kWarmUpFrames, [&c] {
                       const std::size_t index = std::size_t(&c - kVideoCases);
                       std::vector<Entrant> entrants;
                       for (const char* name : {"library", "direct", "two_copies"})
                         entrants.push_back({name, OpenWin32Contender("video", index, name)});
                       return entrants;
                     }});
  }
}

// Each description's contest holds the library at every count of threads,
// so the speed-ups are ratios of turns that shared the machine's load.
void RegisterThreadsContests() {
  // atadenoise holds its first frames back; the rest build on the first.
  constexpr int kThreadsWarmUpFrames = 8;
  constexpr int kThreadsFramesPerTurn = 4;
  for (const ThreadsCase& c : kThreadsCases) {
    RegisterContest({ThreadsContest(c), kThreadsFramesPerTurn, kThreadsWarmUpFrames, [&c] {
                       std::vector<Entrant> entrants;
                       for (int threads : kThreadCounts)
                         entrants.push_back({ThreadsEntrant(threads), MakeThreadedLibraryVideo(c, threads)});
                       return entrants;
                     }});
    if (!Win32HarnessConfigured()) continue;
    RegisterContest({Win32Contest(ThreadsContest(c)), kThreadsFramesPerTurn, kThreadsWarmUpFrames, [&c] {
                       const std::size_t index = std::size_t(&c - kThreadsCases);
                       std::vector<Entrant> entrants;
                       for (int threads : kThreadCounts) {
                         entrants.push_back({ThreadsEntrant(threads),
                                             OpenWin32Contender("threads", index, ThreadsEntrant(threads).c_str())});
                       }
                       return entrants;
                     }});
  }
}

}  // namespace ostrel_bench
