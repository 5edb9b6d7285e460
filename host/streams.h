// Whole files through the library, as a player feeds it: audio in blocks
// through ProcessAudio, video frame by frame through ProcessVideo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_file.h"
#include "session.h"
#include "y4m.h"

namespace ostrel_host {

namespace fs = std::filesystem;

// From `seconds` into the input on, blocks go at `tempo_percent`.
struct TempoStep {
  double seconds;
  int tempo_percent;
};

struct AudioSettings {
  int tempo_percent = 100;
  std::string chain;
  int block_samples = 1024;
  // A tempo schedule, as a slider dragged while playing; before its first
  // step, and without one, blocks go at tempo_percent.
  std::vector<TempoStep> tempo_steps;
};

// ProcessAudio returns 1 both for a processed block and for one it leaves
// as it was while atempo gathers input; the counts tell them apart by
// comparing the block before and after.
struct AudioCounts {
  std::int64_t processed = 0;
  std::int64_t unchanged = 0;
  std::int64_t failed = 0;
  // Of the unchanged, those from the first change of tempo on: a player
  // plays them raw in the middle of processed audio.
  std::int64_t unchanged_after_tempo_change = 0;
  // Input samples the context's graph still held after the last block
  // (GetOstrelDelay): the input's end that never reached the output.
  int held_samples = 0;
};

struct VideoCounts {
  std::int64_t filtered = 0;
  std::int64_t unchanged = 0;  // ProcessVideo returned 0: failure or delayed output
  std::int64_t identical = 0;  // of the filtered: returned 1, but came back as they went in
  int held_frames = 0;         // frames still held after the last (GetOstrelDelay)
};

// Feeds everything `input` holds through one new context and writes the
// result to `output` in the input's format; `output` appears only when
// complete. Returns kExitOk, or the exit code of an error already reported.
int ProcessAudioFile(const OstrelSession& session, AudioReader& input, const fs::path& input_name,
                     const fs::path& output, const AudioSettings& settings, AudioCounts* counts);

int ProcessVideoFile(const OstrelSession& session, Y4mReader& input, const fs::path& input_name,
                     const fs::path& output, const std::string& description, VideoCounts* counts);

}  // namespace ostrel_host
