// A player's own FFmpeg in the same process: a stock build under FFmpeg's
// usual file names, loaded before the library the way a player that links it
// has it (in the global scope on Linux, by module name on Windows).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ostrel_test {

namespace fs = std::filesystem;

// A folder holding a stock FFmpeg 4.3 build under FFmpeg's usual names
// (OSTREL_STOCK_CODEC_FOLDER, or the one the build made).
fs::path StockCodecFolder();

class PlayerFfmpeg {
 public:
  explicit PlayerFfmpeg(const fs::path& folder);
  ~PlayerFfmpeg();
  PlayerFfmpeg(const PlayerFfmpeg&) = delete;
  PlayerFfmpeg& operator=(const PlayerFfmpeg&) = delete;

  bool loaded() const { return !modules_.empty() && missing_.empty(); }
  const std::string& missing() const { return missing_; }

  // The file that loading libavcodec by its usual name gives the player now
  // (empty when it does not load).
  static fs::path AvcodecLoadedByName();

 private:
  std::vector<void*> modules_;
  std::string missing_;
};

// For a module already loaded into this process: each function it imports
// from FFmpeg's libraries, with the file whose code that import is bound to.
std::map<std::string, fs::path> CodecImportBindings(const fs::path& module);

}  // namespace ostrel_test
