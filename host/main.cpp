// ostrel-host: uses the Ostrel library the way a media player does, on files.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "audio_file.h"
#include "bundle.h"
#include "check.h"
#include "demo.h"
#include "outcome.h"
#include "platform.h"
#include "png_file.h"
#include "session.h"
#include "streams.h"
#include "version.h"
#include "y4m.h"

namespace ostrel_host {
namespace {

// Reads the command line, picks one command and runs it, turning each outcome into a process exit
// code. Main takes leading --library options and the command name, chooses the options that
// command accepts, and has ParseCommandLine sort the rest into a CommandLine, which a Run function
// then checks and copies into a settings struct. The audio and video commands open their input
// first, then the library session, process the file, end the session and print a report from the
// counts. The demo, check and version commands hand their work to functions declared in other
// headers. Errors go through Usage or Fail, whose return value travels back up to main.
const char kLibraryHelp[] =
    "The library (libostrel.so, ostrel.dll on Windows) is loaded at run time from\n"
    "the folder of this program, with its codec folder lostrel-N beside it; or from\n"
    "--library PATH, or the environment variable OSTREL_HOST_LIBRARY.\n";

// The text is itself the printf format, here and in the other help printers: a literal percent
// sign in it has to be doubled, and the arguments must stay in the order of the %s marks.
void PrintMainHelp() {
  std::printf(
      "Usage: ostrel-host [--library PATH] COMMAND [ARGUMENTS]\n"
      "       ostrel-host [--library PATH] --version\n"
      "\n"
      "Runs files through the Ostrel library as a media player would.\n"
      "\n"
      "Commands:\n"
      "  audio IN OUT     an audio file through ProcessAudio (tempo and filter chain)\n"
      "  video IN OUT     a YUV4MPEG2 (.y4m) file through ProcessVideo\n"
      "  demo [DIR]       a generated tone and test picture through both, measured\n"
      "  check            why a video description or audio chain does what it does\n"
      "  --version        this program's, the library's and its FFmpeg libraries' versions\n"
      "\n"
      "'ostrel-host COMMAND --help' describes each command.\n\n%s\n%s",
      kLibraryHelp, ExitCodeHelp());
}

// The first %s is filled by AudioFileSupport, so the part on file formats comes from the audio
// file code and not from this text.
void PrintAudioHelp() {
  std::printf(
      "Usage: ostrel-host audio IN OUT [--tempo PERCENT] [--chain TEXT] [--block SAMPLES]\n"
      "                   [--library PATH] [--tempo-steps PERCENT@SECONDS,...]\n"
      "\n"
      "Feeds IN in blocks through ProcessAudio at the file's rate and channel count and\n"
      "writes OUT in the format its extension names (IN's without one). Reports how\n"
      "many blocks came back processed, unchanged (the library had no output yet)\n"
      "and failed (left as they were).\n"
      "\n"
      "  --tempo PERCENT   speed for atempo, 100 is normal (default 100); the library\n"
      "                    fits each block's output back into the block, so the pitch\n"
      "                    moves by 100 / PERCENT\n"
      "  --chain TEXT      filters before atempo, \"name=options,name=options\"\n"
      "                    (default none), e.g. \"volume=0.8\"\n"
      "  --tempo-steps PERCENT@SECONDS,...\n"
      "                    a tempo schedule, as a slider dragged during playback:\n"
      "                    from SECONDS into IN on, blocks go at PERCENT (before\n"
      "                    the first step at --tempo), e.g. 100@0,150@2.5,76@5;\n"
      "                    also reports blocks unchanged from the first change on\n"
      "  --block SAMPLES   samples per channel per block (default 1024), any length\n"
      "                    (441 is 10 ms at 44.1 kHz); the last block may be shorter\n"
      "  --library PATH    the library file to load\n"
      "  --log-level LEVEL the library's log on stderr: quiet (FFmpeg's own logging),\n"
      "                    error, warning (default), info, verbose, debug or a number\n"
      "\n%s\n%s\n"
      "Example:\n"
      "  ostrel-host audio song.flac slower.flac --tempo 150 --chain volume=0.8\n\n%s",
      AudioFileSupport(), kLibraryHelp, ExitCodeHelp());
}

void PrintVideoHelp() {
  std::printf(
      "Usage: ostrel-host video IN.y4m OUT.y4m [--filter DESCRIPTION] [--library PATH]\n"
      "\n"
      "Feeds each frame of a YUV4MPEG2 file through ProcessVideo and writes OUT.y4m\n"
      "with the same header. Reports frames filtered and frames returned unchanged\n"
      "(the library failed, or its filter had no output yet), and notes filtered\n"
      "frames that came back as they went in. Ctrl-C removes the partial output.\n"
      "Takes 8-bit 4:2:0 only (C420, C420jpeg, C420paldv, C420mpeg2 or no C tag),\n"
      "with an even width and height.\n"
      "\n"
      "  --filter DESCRIPTION   an FFmpeg filter graph (default \"null\"), e.g. \"hflip\"\n"
      "                         or \"hflip,eq=brightness=0.1\"\n"
      "  --library PATH         the library file to load\n"
      "\n%s\n"
      "Example:\n"
      "  ostrel-host video clip.y4m mirrored.y4m --filter hflip\n\n%s",
      kLibraryHelp, ExitCodeHelp());
}

// The %s after "before and after." is empty or a sentence that brings its own leading newline,
// depending on PngSupported, so the layout holds in both cases.
void PrintDemoHelp() {
  std::printf(
      "Usage: ostrel-host demo [DIR] [--tempo PERCENT] [--chain TEXT] [--filter DESCRIPTION]\n"
      "                  [--library PATH]\n"
      "\n"
      "Generates a 4-second 440 Hz tone (tone.wav) and a 4-second moving test picture\n"
      "(picture.y4m), runs them through the library (tone-processed.wav,\n"
      "picture-processed.y4m) and prints what changed: the tone's fundamental and\n"
      "level before and after, and the frames filtered. Also draws summary.png: the\n"
      "picture and the tone's spectrogram, before and after.%s\n"
      "\n"
      "  DIR                    where the files go (default ./ostrel-demo)\n"
      "  --tempo PERCENT        default 150 (the tone comes back near 440/1.5 = 293 Hz)\n"
      "  --chain TEXT           default \"volume=0.8\"\n"
      "  --filter DESCRIPTION   default \"hflip\"\n"
      "  --library PATH         the library file to load\n"
      "\n%s\n%s",
      PngSupported() ? "" : "\nThis build writes no PNG (it has no libpng): summary.png is left out.",
      kLibraryHelp, ExitCodeHelp());
}

// Ends with CheckExitHelp where the other commands show ExitCodeHelp. The default size is also
// written in RunCheckCommand, so a change there has to be repeated in this text.
void PrintCheckHelp() {
  std::printf(
      "Usage: ostrel-host check [--filter DESCRIPTION] [--chain TEXT] [--size WxH]\n"
      "                   [--rate HZ] [--channels N] [--tempo PERCENT] [--library PATH]\n"
      "\n"
      "Runs a generated moving picture through ProcessVideo with DESCRIPTION and a\n"
      "generated tone through ProcessAudio with TEXT, as a player would, and says what\n"
      "a player gets: whether each builds and, if not, FFmpeg's own messages; each\n"
      "chain item used or skipped and why; the output format and size; how many calls\n"
      "pass before the first changed output; what the library still holds back at the\n"
      "end (GetOstrelDelay), in calls and milliseconds; and whether the outputs changed\n"
      "at all. The tone runs until its first changed block and 48 blocks from there,\n"
      "or 30 s of audio without one, so a look-ahead chain (loudnorm, dynaudnorm)\n"
      "reaches its first output.\n"
      "FFmpeg's messages are captured from the codec folder the library loaded.\n"
      "\n"
      "  --filter DESCRIPTION   an FFmpeg filter graph for the video path\n"
      "  --chain TEXT           \"name=options,...\" for the audio path\n"
      "  --size WxH             the pictures' size (default 640x360; even numbers)\n"
      "  --rate HZ              the tone's sample rate (default 44100)\n"
      "  --channels N           the tone's channels (default 2)\n"
      "  --tempo PERCENT        atempo's speed (default 100)\n"
      "  --library PATH         the library file to load\n"
      "\n%s\n"
      "Example:\n"
      "  ostrel-host check --chain \"volume=0.5,dynaudnorm\" --filter \"eq=contrast=1.3\"\n\n%s",
      kLibraryHelp, CheckExitHelp());
}

struct CommandLine {
  // Arguments that are not options, in the order given. Each Run function checks how many there
  // are.
  std::vector<std::string> positionals;
  // Keyed by the option name with its dashes, as in "--tempo". A repeated option overwrites the
  // earlier value, so the last one wins.
  std::map<std::string, std::string> values;
  bool help = false;
};

// Options take a value ("--tempo 150" or "--tempo=150"); anything else
// beginning with "--" is unknown. "--" ends the options.
bool ParseCommandLine(const std::vector<std::string>& arguments, std::size_t first,
                      const std::vector<std::string>& options, CommandLine* out, std::string* error) {
  // Set once "--" is seen. From then on even "-h" or "--tempo" is a positional, which lets a file
  // name begin with dashes.
  bool options_ended = false;
  for (std::size_t i = first; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Only "-h" and arguments beginning with "--" count as options. A single dash or something
    // like "-5" is a positional.
    if (options_ended || (argument != "-h" && (argument.size() < 2 || argument.compare(0, 2, "--") != 0))) {
      out->positionals.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      // Parsing goes on after a help request, so an unknown option elsewhere on the line is still
      // reported. The Run functions look at this flag before they count positionals, so "audio
      // --help" needs no files.
      out->help = true;
      continue;
    }
    // Splits at the first "=" only, so "--chain=volume=0.8" gives the name "--chain" and the value
    // "volume=0.8". Without "=", find returns npos and substr yields the whole argument as the
    // name.
    const std::size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    bool known = false;
    // The match is exact: abbreviated option names are not accepted.
    for (const std::string& option : options) known = known || option == name;
    if (!known) {
      *error = "unknown option " + name;
      return false;
    }
    if (equals != std::string::npos) {
      // "--chain=" stores an empty value. That differs from leaving the option out, because
      // TextOption then returns the empty text and not its fallback.
      out->values[name] = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      // Takes the next argument whatever it looks like, even one that begins with dashes, and
      // moves i past it so that it is not read again as an option or a positional.
      out->values[name] = arguments[++i];
    } else {
      *error = name + " needs a value";
      return false;
    }
  }
  return true;
}

// Accepts decimal text only when strtol consumes all of it, so "150x" and "2.5" are refused. `out`
// is written on success only. The maximum has to fit an int, since the value is narrowed after the
// range test.
bool ParseInteger(const std::string& text, long minimum, long maximum, int* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // strtol clamps a number too large for long to the nearest limit of long. That limit lies
  // outside the ranges the callers pass, so overflow is refused here without a look at errno.
  if (*end != '\0' || value < minimum || value > maximum) return false;
  *out = static_cast<int>(value);
  return true;
}

// Reports a bad command line and returns kExitUsage, so callers can return the call itself. An
// empty command points to the general help. For "audio" the message ends with "(see 'ostrel-host
// audio --help')".
int Usage(const std::string& command, const std::string& problem) {
  const std::string help = command.empty() ? "ostrel-host --help" : "ostrel-host " + command + " --help";
  return Fail(kExitUsage, "", problem + " (see '" + help + "')");
}

// An absent option leaves `value` alone, so the default already in the settings struct stands. The
// result is an exit code, and kExitOk is zero: that is what lets callers write "if (int code =
// IntegerOption(...)) return code;" and go on when all is well.
int IntegerOption(const CommandLine& line, const std::string& command, const char* name, long minimum,
                  long maximum, int* value) {
  auto found = line.values.find(name);
  if (found == line.values.end()) return kExitOk;
  if (!ParseInteger(found->second, minimum, maximum, value)) {
    return Usage(command, std::string(name) + " takes a whole number from " + std::to_string(minimum) +
                              " to " + std::to_string(maximum) + ", not '" + found->second + "'");
  }
  return kExitOk;
}

// The fallback applies only when the option was not given at all. An option given with an empty
// value returns that empty text.
std::string TextOption(const CommandLine& line, const char* name, const std::string& fallback) {
  auto found = line.values.find(name);
  return found == line.values.end() ? fallback : found->second;
}

// "PERCENT@SECONDS" items separated by ",", the seconds not decreasing.
bool ParseTempoSteps(const std::string& text, std::vector<TempoStep>* steps) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t at = item.find('@');
    // An empty item has no "@", so empty text, a doubled comma and a trailing comma all end here.
    if (at == std::string::npos) return false;
    TempoStep step{};
    if (!ParseInteger(item.substr(0, at), 1, 100000, &step.tempo_percent)) return false;
    const std::string seconds = item.substr(at + 1);
    char* end = nullptr;
    step.seconds = std::strtod(seconds.c_str(), &end);
    // Written as !(x >= 0) because strtod also accepts "nan", for which each comparison is false:
    // a plain x < 0 would let it through. The upper limit also keeps out infinity.
    if (seconds.empty() || *end != '\0' || !(step.seconds >= 0) || step.seconds > 1e9) return false;
    // Equal times are allowed; only a step back in time is refused. This keeps the schedule sorted
    // by seconds.
    if (!steps->empty() && step.seconds < steps->back().seconds) return false;
    steps->push_back(step);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// The library's log goes to stderr at warning level unless --log-level says
// otherwise; "quiet" sets no callback, so FFmpeg logs as it does by default.
constexpr int kDefaultLogLevel = 24;

// Writes the default first, so `level` holds a usable value when the option is absent. Like
// IntegerOption, it returns kExitOk or the code of an error it has already reported.
int LogLevelOption(const CommandLine& line, const std::string& command, int* level) {
  *level = kDefaultLogLevel;
  const auto found = line.values.find("--log-level");
  if (found == line.values.end()) return kExitOk;
  if (!ParseLogLevel(found->second, level)) {
    return Usage(command, "--log-level takes quiet, error, warning, info, verbose, debug or a number from -8 to 56, "
                          "not '" + found->second + "'");
  }
  return kExitOk;
}

// Returns null when the library does not start, with the error already printed and `code` set to
// kExitLibrary. On success `code` is left untouched, so callers read it only after a null result.
std::unique_ptr<OstrelSession> StartSession(const std::string& library_option, int log_level, int* code) {
  std::string error;
  const fs::path file = ChosenLibraryFile(library_option);
  // Any negative level is passed on as -1, so the whole range from -8 to -1 reaches the session as
  // one value.
  std::unique_ptr<OstrelSession> session = OstrelSession::Start(file, &error, log_level < 0 ? -1 : log_level);
  if (session == nullptr) *code = Fail(kExitLibrary, file.u8string(), error);
  return session;
}

int RunAudioCommand(const CommandLine& line, const std::string& library_option) {
  // The comma operator prints the help and then yields kExitOk, which keeps the early return on
  // one line. The other Run functions do the same.
  if (line.help) return PrintAudioHelp(), kExitOk;
  if (line.positionals.size() != 2) return Usage("audio", "audio takes an input and an output file");
  AudioSettings settings;
  if (int code = IntegerOption(line, "audio", "--tempo", 1, 100000, &settings.tempo_percent)) return code;
  // The upper limit is 2 to the power 20, or 1048576 samples per channel.
  if (int code = IntegerOption(line, "audio", "--block", 1, 1 << 20, &settings.block_samples)) return code;
  settings.chain = TextOption(line, "--chain", "");
  const auto steps = line.values.find("--tempo-steps");
  if (steps != line.values.end() && !ParseTempoSteps(steps->second, &settings.tempo_steps)) {
    return Usage("audio", "--tempo-steps takes PERCENT@SECONDS items (PERCENT from 1 to 100000, SECONDS not "
                          "decreasing), not '" + steps->second + "'");
  }
  // Arguments arrive as UTF-8, so the paths are built with u8path. A plain path constructor would
  // read the bytes in the system's narrow encoding, which on Windows need not be UTF-8.
  const fs::path input = fs::u8path(line.positionals[0]);
  const fs::path output = fs::u8path(line.positionals[1]);

  std::string error;
  // The input is opened before the library is loaded, so an unreadable file ends with kExitBadFile
  // whether or not the library could start.
  std::unique_ptr<AudioReader> reader = AudioReader::Open(input, &error);
  if (reader == nullptr) return Fail(kExitBadFile, input.u8string(), error);
  int log_level = 0;
  if (int code = LogLevelOption(line, "audio", &log_level)) return code;
  int code = kExitOk;
  std::unique_ptr<OstrelSession> session = StartSession(library_option, log_level, &code);
  if (session == nullptr) return code;
  AudioCounts counts;
  code = ProcessAudioFile(*session, *reader, input, output, settings, &counts);
  // The chain's items the library skips, read as it reads them, for the report.
  std::vector<ChainItem> skipped;
  // Serves only the notes in the report. If the codec folder cannot be opened, `error` is set but
  // not reported: the notes are left out and the exit code stays as it was. The session must still
  // exist here, because it supplies the library's path.
  if (code == kExitOk && !settings.chain.empty()) {
    std::unique_ptr<CodecBundle> bundle = CodecBundle::Open(CodecFolderBeside(session->library_file()), &error);
    if (bundle != nullptr) {
      for (ChainItem& item : ExplainChain(*bundle, settings.chain)) {
        if (!item.used) skipped.push_back(std::move(item));
      }
    }
  }
  // Ends the session before the report, whether or not processing succeeded. What follows uses
  // only the reader, the counts and the skipped items, and the reader has to live on because
  // `format` refers into it.
  session.reset();
  if (code != kExitOk) return code;

  const AudioFormat& format = reader->format();
  std::printf("audio: %s -> %s\n", input.u8string().c_str(), output.u8string().c_str());
  std::printf("  input   %s; %d Hz, %d channel%s, %lld samples (%.2f s)\n", format.description.c_str(),
              format.sample_rate, format.channels, format.channels == 1 ? "" : "s",
              static_cast<long long>(format.frames), static_cast<double>(format.frames) / format.sample_rate);
  if (!format.conversion.empty()) std::printf("  note    %s\n", format.conversion.c_str());
  std::printf("  tempo %d%%, chain \"%s\", blocks of %d samples as %s\n", settings.tempo_percent,
              settings.chain.c_str(), settings.block_samples,
              format.kind == SampleKind::kInt16 ? "16-bit integers" : "32-bit floats");
  std::printf("  blocks: %lld processed, %lld unchanged (no output yet), %lld failed\n",
              static_cast<long long>(counts.processed), static_cast<long long>(counts.unchanged),
              static_cast<long long>(counts.failed));
  // Samples per channel turned into milliseconds: 1024 held samples at 44100 Hz print as 23 ms.
  // The 1000.0 comes first so that the whole expression is computed in floating point.
  std::printf("  delay   %d samples (%.0f ms) still in the graph at the end, never played\n", counts.held_samples,
              1000.0 * counts.held_samples / format.sample_rate);
  if (!settings.tempo_steps.empty()) {
    std::printf("  tempo steps: %zu, blocks unchanged from the first change of tempo on: %lld\n",
                settings.tempo_steps.size(), static_cast<long long>(counts.unchanged_after_tempo_change));
  }
  for (const ChainItem& item : skipped) {
    std::printf("  note    the library skips chain item \"%s\": %s\n", item.text.c_str(), item.reason.c_str());
  }
  // Holds only when no block was processed and none failed. An input that gave no blocks prints no
  // note, since `unchanged` must be above zero.
  if (counts.processed == 0 && counts.unchanged > 0 && counts.failed == 0) {
    std::printf("  note    every block came back as it went in, %lld of them despite a result of 1\n",
                static_cast<long long>(counts.unchanged));
  }
  // One failed block is enough for kExitProcessingFailed, even if the others were processed. The
  // report above is printed first, so the counts are shown in that case too.
  if (counts.failed > 0) {
    std::string problem = "the library refused " + std::to_string(counts.failed) + " of " +
                          std::to_string(counts.processed + counts.unchanged + counts.failed) +
                          " blocks (left unchanged in the output)";
    // Only the first cause that fits is named: the --tempo value, then the sample rate, then the
    // chain. The chain is therefore suggested only when the other two are within their limits, and
    // with no chain the message stops at the block counts.
    if (settings.tempo_percent < kLowestTempoPercent || settings.tempo_percent > kHighestTempoPercent) {
      problem += "; atempo takes a tempo of " + std::to_string(kLowestTempoPercent) + " to " +
                 std::to_string(kHighestTempoPercent) + " percent, not " + std::to_string(settings.tempo_percent);
    } else if (format.sample_rate < kLowestSampleRate || format.sample_rate > kHighestSampleRate) {
      problem += "; the library takes rates of " + std::to_string(kLowestSampleRate) + " to " +
                 std::to_string(kHighestSampleRate) + " Hz, not " + std::to_string(format.sample_rate);
    } else if (!settings.chain.empty()) {
      problem += "; the chain does not build ('ostrel-host check --chain TEXT' says why)";
    }
    return Fail(kExitProcessingFailed, input.u8string(), problem);
  }
  return kExitOk;
}

int RunVideoCommand(const CommandLine& line, const std::string& library_option) {
  if (line.help) return PrintVideoHelp(), kExitOk;
  if (line.positionals.size() != 2) return Usage("video", "video takes an input and an output file");
  // "null" is FFmpeg's pass-through video filter, so without --filter the frames go through the
  // graph without being altered.
  const std::string filter = TextOption(line, "--filter", "null");
  const fs::path input = fs::u8path(line.positionals[0]);
  const fs::path output = fs::u8path(line.positionals[1]);

  std::string error;
  std::unique_ptr<Y4mReader> reader = Y4mReader::Open(input, &error);
  if (reader == nullptr) return Fail(kExitBadFile, input.u8string(), error);
  int log_level = 0;
  if (int code = LogLevelOption(line, "video", &log_level)) return code;
  int code = kExitOk;
  std::unique_ptr<OstrelSession> session = StartSession(library_option, log_level, &code);
  if (session == nullptr) return code;
  VideoCounts counts;
  code = ProcessVideoFile(*session, *reader, input, output, filter, &counts);
  // The session ends before the report, as in RunAudioCommand. The reader stays, because `header`
  // refers into it.
  session.reset();
  if (code != kExitOk) return code;

  const Y4mHeader& header = reader->header();
  std::printf("video: %s -> %s\n", input.u8string().c_str(), output.u8string().c_str());
  std::printf("  input   %dx%d, %d:%d fps, chroma %s\n", header.width, header.height, header.rate_numerator,
              header.rate_denominator, header.chroma.empty() ? "420 (no C tag)" : header.chroma.c_str());
  std::printf("  filter \"%s\"\n", filter.c_str());
  std::printf("  frames: %lld filtered, %lld unchanged\n", static_cast<long long>(counts.filtered),
              static_cast<long long>(counts.unchanged));
  // Frames times denominator over numerator gives seconds: 3 held frames at 30000:1001 print as
  // 100 ms. The multiplication starts from 1000.0, which avoids integer division.
  std::printf("  delay   %d frame%s (%.0f ms at %d:%d fps) still in the graph at the end, never shown\n",
              counts.held_frames, counts.held_frames == 1 ? "" : "s",
              1000.0 * counts.held_frames * header.rate_denominator / header.rate_numerator, header.rate_numerator,
              header.rate_denominator);
  // Identical frames are reported as a part of the filtered ones and do not change the exit code.
  // The pointer to the check command is added only when the two counts are equal, that is, when no
  // filtered frame changed.
  if (counts.identical > 0) {
    std::printf("  note    %lld of the %lld filtered frames came back as they went in, despite a result of 1%s\n",
                static_cast<long long>(counts.identical), static_cast<long long>(counts.filtered),
                counts.identical == counts.filtered ? " ('ostrel-host check --filter TEXT' says why)" : "");
  }
  // Unlike audio, where any failed block counts, this fails only if not a single frame was
  // filtered. Some unchanged frames beside filtered ones still give kExitOk, since a filter may
  // have no output yet for its first frames. An input without frames also ends with kExitOk.
  if (counts.filtered == 0 && counts.unchanged > 0) {
    return Fail(kExitProcessingFailed, input.u8string(),
                "the library filtered none of " + std::to_string(counts.unchanged) + " frames (is \"" +
                    filter + "\" a valid filter graph?)");
  }
  return kExitOk;
}

int RunCheckCommand(const CommandLine& line, const std::string& library_option) {
  if (line.help) return PrintCheckHelp(), kExitOk;
  if (!line.positionals.empty()) return Usage("check", "check takes options only");
  CheckSettings settings;
  settings.library = library_option;
  // Presence is recorded apart from the text, because "--filter=" is a request with an empty
  // description and must not look like no request. The same goes for --chain.
  settings.has_filter = line.values.count("--filter") != 0;
  settings.filter = TextOption(line, "--filter", "");
  settings.has_chain = line.values.count("--chain") != 0;
  settings.chain = TextOption(line, "--chain", "");
  if (!settings.has_filter && !settings.has_chain) return Usage("check", "check takes --filter, --chain or both");
  const std::string size = TextOption(line, "--size", "640x360");
  // Splits at the first "x": "640x360" gives "640" and "360". In "640x360x2" the second part is
  // "360x2", which ParseInteger refuses. The order of the tests matters, as width and height are
  // checked for evenness only after both have been parsed.
  const std::size_t cross = size.find('x');
  if (cross == std::string::npos || !ParseInteger(size.substr(0, cross), 2, 16384, &settings.width) ||
      !ParseInteger(size.substr(cross + 1), 2, 16384, &settings.height) || settings.width % 2 != 0 ||
      settings.height % 2 != 0) {
    return Usage("check", "--size takes WIDTHxHEIGHT, even numbers from 2 to 16384, not '" + size + "'");
  }
  if (int code = IntegerOption(line, "check", "--rate", 1, 768000, &settings.sample_rate)) return code;
  if (int code = IntegerOption(line, "check", "--channels", 1, 64, &settings.channels)) return code;
  if (int code = IntegerOption(line, "check", "--tempo", 1, 100000, &settings.tempo_percent)) return code;
  return RunCheck(settings);
}

int RunDemoCommand(const CommandLine& line, const std::string& library_option) {
  if (line.help) return PrintDemoHelp(), kExitOk;
  if (line.positionals.size() > 1) return Usage("demo", "demo takes at most one folder");
  DemoSettings settings;
  // Without a positional, the folder set by DemoSettings stays.
  if (!line.positionals.empty()) settings.folder = line.positionals[0];
  if (int code = IntegerOption(line, "demo", "--tempo", 1, 100000, &settings.tempo_percent)) return code;
  // The struct's own values serve as fallbacks, so the defaults live in DemoSettings and are not
  // repeated here. "--chain=" still replaces the default with an empty chain.
  settings.chain = TextOption(line, "--chain", settings.chain);
  settings.filter = TextOption(line, "--filter", settings.filter);
  settings.library = library_option;
  return RunDemo(settings);
}

int Main(const std::vector<std::string>& arguments) {
  // Index of the next unread argument. For "--library x.so audio a b" the loop below moves it to
  // 2, where the command stands.
  std::size_t next = 0;
  std::string library_option;
  // --library may also come before the command.
  while (next < arguments.size() && arguments[next].compare(0, 9, "--library") == 0) {
    const std::string& argument = arguments[next];
    // "--library" has 9 characters, so the "=" is at index 9 and the value starts at 10. The size
    // test demands at least one character of value: "--library=" alone falls through to the usage
    // error, as does any other argument that merely begins with "--library".
    if (argument.size() > 10 && argument[9] == '=') {
      library_option = argument.substr(10);
      next += 1;
    } else if (argument == "--library" && next + 1 < arguments.size()) {
      library_option = arguments[next + 1];
      next += 2;
    } else {
      return Usage("", "--library needs a value");
    }
  }
  // No command at all prints the full help but returns kExitUsage, so a script can tell it from a
  // help request, which returns kExitOk.
  if (next >= arguments.size()) {
    PrintMainHelp();
    return kExitUsage;
  }
  const std::string command = arguments[next];
  if (command == "--help" || command == "-h" || command == "help") return PrintMainHelp(), kExitOk;

  // The chain of tests does two jobs: it selects the options ParseCommandLine will accept and
  // refuses unknown commands. A new command needs a branch here and a dispatch line below, or it
  // would fall through to the demo.
  std::vector<std::string> options;
  if (command == "audio") {
    options = {"--tempo", "--chain", "--block", "--library", "--tempo-steps", "--log-level"};
  } else if (command == "video") {
    options = {"--filter", "--library", "--log-level"};
  } else if (command == "demo") {
    options = {"--tempo", "--chain", "--filter", "--library"};
  } else if (command == "check") {
    options = {"--filter", "--chain", "--size", "--rate", "--channels", "--tempo", "--library"};
  } else if (command == "--version") {
    options = {"--library"};
  } else {
    return Usage("", "unknown command '" + command + "'");
  }
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(arguments, next + 1, options, &line, &error)) return Usage(command, error);
  // A --library after the command overrides one before it. If none follows, the earlier value is
  // passed as the fallback and kept.
  library_option = TextOption(line, "--library", library_option);
  // Has to come before processing starts: by default an interrupt ends the process without running
  // destructors, which would leave a partial output behind. With the flag in place the loops can
  // stop and clean up.
  if (command == "audio" || command == "video") platform::WatchInterrupts();
  if (command == "audio") return RunAudioCommand(line, library_option);
  if (command == "video") return RunVideoCommand(line, library_option);
  if (command == "check") return RunCheckCommand(line, library_option);
  if (command == "--version") {
    if (!line.positionals.empty()) return Usage("", "--version takes no arguments");
    return PrintVersions(library_option);
  }
  // Only "demo" can get here: the other known commands have returned above and unknown ones were
  // refused before parsing.
  return RunDemoCommand(line, library_option);
}

}  // namespace
}  // namespace ostrel_host

// Arguments leaves out the program name, so index 0 in Main is already the first real argument.
// What Main returns becomes the exit code of the process.
int main(int argc, char** argv) { return ostrel_host::Main(ostrel_host::platform::Arguments(argc, argv)); }
