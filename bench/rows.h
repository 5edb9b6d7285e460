// The contests the program runs, their names (shared by registration and the
// summary tables) and the cases they cover.
#pragma once

#include <string>

#include "signals.h"

namespace ostrel_bench {

struct AudioCase {
  SampleKind kind;
  const char* chain_label;  // "empty" or the chain text
  const char* chain;        // what ProcessAudio and the direct loop get
  bool on_win32;            // also run by the Windows DLL under Wine
};

inline const AudioCase kAudioCases[] = {
    {SampleKind::s16, "empty", "", true},
    {SampleKind::s16, "volume=0.8", "volume=0.8", false},
    {SampleKind::flt, "empty", "", false},
    {SampleKind::flt, "volume=0.8", "volume=0.8", false},
};
// The case the peers are compared with: they take float blocks, no chain.
inline const AudioCase& kPeerCase = kAudioCases[2];

struct VideoCase {
  int width;
  int height;
  const char* description;
  bool on_win32;  // also run by the Windows DLL under Wine
};

inline const VideoCase kVideoCases[] = {
    {640, 360, "null", true},   {640, 360, "hflip", false},  {640, 360, "scale=iw:ih:flags=bicubic", false},
    {1920, 1080, "null", true}, {1920, 1080, "hflip", true}, {1920, 1080, "scale=iw:ih:flags=bicubic", false},
    // Filters whose x86 SIMD in FFmpeg 4.3 is x86_64-only, and two whose
    // SIMD both builds have, for scale: the win32/Linux ratio shows what the
    // 32-bit DLL lacks.
    {1920, 1080, "removegrain=m0=4:m1=4:m2=4", true},
    {1920, 1080, "removegrain=m0=17:m1=17:m2=17", true},
    {1920, 1080, "atadenoise", true},
    {1920, 1080, "colorspace=all=bt709:iall=bt601-6-625", true},
    {1920, 1080, "delogo=x=100:y=100:w=200:h=100", true},
    {1920, 1080, "gblur=sigma=2", true},
    {1920, 1080, "convolution=0m='0 -1 0 -1 5 -1 0 -1 0'", true},
    {1920, 1080, "w3fdif", true},
};

// The slice-thread rows: a contest per description whose contenders are the
// library at each count of "video_threads", one context each, timed by the
// wall clock, since the threads share a frame's work and CPU time would hide
// any gain.
struct ThreadsCase {
  int width;
  int height;
  const char* description;  // "{cube}" stands for a 3D LUT file the program writes
};

inline const ThreadsCase kThreadsCases[] = {
    {1920, 1080, "lut3d=file={cube}"},
    {1920, 1080, "colorspace=all=bt709:iall=bt601-6-625"},
    {1920, 1080, "rotate=0.3"},
    {1920, 1080, "atadenoise"},
};
inline const int kThreadCounts[] = {1, 2, 4};

// Output frames written back per 1024-sample block: tempo 150's 683 and an
// unchanged length.
inline const int kWriteBackOutputs[] = {683, 1024};
constexpr int kWriteBackFrameBytes = 4;

inline const char* KindName(SampleKind kind) { return kind == SampleKind::s16 ? "s16" : "flt"; }

inline std::string AudioContest(const AudioCase& c) {
  return std::string("audio/") + KindName(c.kind) + "/" + c.chain_label;
}
inline std::string PeerContest(const char* peer) { return std::string("peers/") + peer; }
inline std::string VideoContest(const VideoCase& c) {
  return "video/" + std::to_string(c.width) + "x" + std::to_string(c.height) + "/" + c.description;
}
inline std::string WriteBackContest(int output_samples) {
  return "write_back/M=" + std::to_string(output_samples);
}
inline std::string ThreadsContest(const ThreadsCase& c) {
  return "threads/" + std::to_string(c.width) + "x" + std::to_string(c.height) + "/" + c.description;
}
inline std::string ThreadsEntrant(int threads) { return "threads_" + std::to_string(threads); }
// The same row done by the Windows DLL under Wine, in a contest of its own.
inline std::string Win32Contest(const std::string& contest) { return "win32/" + contest; }
constexpr const char* kStartupContest = "startup/init";
constexpr const char* kAudioBuildContest = "build/audio";
constexpr const char* kVideoBuildContest = "build/video";

void RegisterAudioContests();
void RegisterPeerContests();
void RegisterVideoContests();
void RegisterThreadsContests();
void RegisterWriteBackContests();
void RegisterStartupContests();

}  // namespace ostrel_bench
