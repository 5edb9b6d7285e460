// The video rows: ProcessVideo through the loaded library against the direct
// libavfilter loop and the two-copy floor, in the same turns.
#include <vector>

#include "contest.h"
#include "rows.h"
#include "video_contenders.h"
#include "win32_peer.h"

namespace ostrel_bench {
namespace {

// The first frames allocate the graph's buffers.
constexpr int kWarmUpFrames = 3;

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

}  // namespace ostrel_bench
