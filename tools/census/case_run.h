// One case in one process: a filter text run through the library as a host
// runs it (the built library loaded by file name, one context, one call per
// frame or block), or through plain libavfilter for comparison. Results are
// written as key=value lines for the supervising process.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace census {

namespace fs = std::filesystem;

enum class Path { video, audio };

const char* PathName(Path path);

// The host's picture and block: 640x360 I420 and 1024 stereo s16 samples
// at 44.1 kHz.
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kBlockSamples = 1024;
constexpr int kChannels = 2;
constexpr int kSampleRate = 44100;

// One key=value line of a child's report, flushed at once so that a child
// that dies has said what it reached; line breaks in a value become spaces.
void Put(std::FILE* out, const char* key, const std::string& value);
void Put(std::FILE* out, const char* key, long long value);
void Put(std::FILE* out, const char* key, double value);

struct CaseSettings {
  Path path = Path::video;
  std::string text;           // the description (video) or chain (audio)
  int warmup = 50;            // calls before the resident set is first read
  int calls = 300;            // calls measured after the warm-up
  double budget_seconds = 20; // the run stops early, and says so, past this
  long growth_cap_kib = 256 * 1024;  // ... or once it has grown this much
  fs::path progress_file;     // the call under way, for a run that dies
  fs::path codec_folder;      // for a direct run: another FFmpeg 4.3 folder
                              // (empty: the one beside the library)
  // Memory pressure (through the library only): from call `squeeze_from`
  // on, the address space is limited to its size then plus this many MiB
  // (0: no limit). From call 1 the graph is built under it; from call 2 it
  // is built before and run under it.
  double squeeze_mib = 0;
  int squeeze_from = 1;
};

// Through the library at `library`: first the census's own build of the same
// graph on the codec folder beside it (to tell why it does not build), then
// the calls. Returns the process's exit code.
int RunCase(const fs::path& library, const CaseSettings& settings, std::FILE* out);

// The same frames or blocks, with the timestamps a player's demuxer would
// give, through the same text on plain libavfilter: buffer -> text ->
// buffersink, every available frame pulled after each push (audio: the
// library's own graph, aformat and atempo included). Returns the exit code
// (0 when every call went through).
int RunDirect(const fs::path& library, const CaseSettings& settings, std::FILE* out);

}  // namespace census
