// ostrel-host check: why a filter text does what it does. Runs a video
// description and an audio chain through the library as a player would,
// with FFmpeg's messages captured from the bundle the library loaded, and
// explains each chain item by the library's own splitting rules.
#pragma once

#include <string>
#include <vector>

namespace ostrel_host {

class CodecBundle;
struct LogLine;

struct CheckSettings {
  std::string library;       // --library, or empty
  bool has_filter = false;   // a video description was given
  std::string filter;
  bool has_chain = false;    // an audio chain was given
  std::string chain;
  int width = 640;
  int height = 360;
  int sample_rate = 44100;
  int channels = 2;
  int tempo_percent = 100;
};

// One item of an audio chain as the library reads it.
struct ChainItem {
  std::string text;    // as the library sees it (cut to its item size)
  bool used = false;   // the library puts it in the graph
  std::string reason;  // why not, or a warning about a used one
  std::vector<LogLine> messages;  // FFmpeg's, while trying its options
};

// Splits `chain` with the library's rules and tries each item on the bundle.
std::vector<ChainItem> ExplainChain(CodecBundle& bundle, const std::string& chain);

// The tempo range atempo takes, in percent.
constexpr int kLowestTempoPercent = 50;
constexpr int kHighestTempoPercent = 10000;

// The block rates the library takes: below 120 Hz atempo cannot run.
constexpr int kLowestSampleRate = 120;
constexpr int kHighestSampleRate = 768000;

// Prints the report; returns the exit code (see CheckExitHelp).
int RunCheck(const CheckSettings& settings);

const char* CheckExitHelp();

}  // namespace ostrel_host
