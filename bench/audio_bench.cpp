#include <vector>

#include "audio_contenders.h"
#include "contest.h"
#include "win32_peer.h"

namespace ostrel_bench {
namespace {

// Blocks per turn: about half a millisecond of work on either side.
constexpr int kBlocksPerTurn = 16;
// Enough to build the graph and fill atempo's look-ahead, so that the clock
// sees only steady-state calls.
constexpr int kWarmUpBlocks = 32;

}  // namespace

void RegisterAudioContests() {
  for (const AudioCase& c : kAudioCases) {
    RegisterContest({AudioContest(c), kBlocksPerTurn, kWarmUpBlocks, [&c] {
                       std::vector<Entrant> entrants;
                       entrants.push_back({"library", MakeLibraryAudio(c)});
                       entrants.push_back({"direct", MakeDirectAudio(c)});
                       entrants.push_back({"resample", MakeLibraryAudio(c, "resample")});
                       return entrants;
                     }});
    if (!c.on_win32 || !Win32HarnessConfigured()) continue;
    RegisterContest({Win32Contest(AudioContest(c)), kBlocksPerTurn, kWarmUpBlocks, [&c] {
                       const std::size_t index = std::size_t(&c - kAudioCases);
                       std::vector<Entrant> entrants;
                       for (const char* name : {"library", "direct", "resample"})
                         entrants.push_back({name, OpenWin32Contender("audio", index, name)});
                       return entrants;
                     }});
  }
}

}  // namespace ostrel_bench
