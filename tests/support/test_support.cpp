#include "test_support.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace ostrel_test {

namespace {
fs::path Setting(const char* name, const char* built_in) {
  const char* value = std::getenv(name);
  if (value != nullptr && *value != '\0') return fs::path(value);
  if (*built_in == '\0') throw std::runtime_error(std::string(name) + " is not set");
  return fs::path(built_in);
}
}  // namespace

fs::path BuiltLibrary() { return Setting("OSTREL_LIBRARY", OSTREL_TEST_LIBRARY); }

fs::path CodecFolder() { return Setting("OSTREL_CODEC_FOLDER", OSTREL_TEST_CODEC_FOLDER); }

// OSTREL_TEST_TEMP, when set, is a folder of this run's own: Wine's temporary
// folder is shared by every run on the machine.
fs::path TemporaryRoot() {
  const char* own = std::getenv("OSTREL_TEST_TEMP");
  return own != nullptr && *own != '\0' ? fs::path(own) : fs::temp_directory_path();
}

std::string GraphPath(const fs::path& path) {
  std::string text = path.generic_string();
  std::string escaped;
  for (char c : text) {
    if (c == ':') escaped += "\\\\";
    escaped += c;
  }
  return escaped;
}

bool MemoryGrowthMeasurable() { return !RunningUnderValgrind(); }

const char* LibraryFileName() { return ostrel_host::platform::LibraryFileName(); }

std::set<std::string> CodecLibraryFileNames() {
  const std::vector<std::string> names = ostrel_host::CodecLibraryFileNames();
  return {names.begin(), names.end()};
}

CodecLayout::CodecLayout() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  directory_ = TemporaryRoot() / ("ostrel-test-" + std::to_string(stamp) + "-" +
                                  std::to_string(counter++));
  fs::create_directories(directory_);
  fs::copy_file(BuiltLibrary(), library());
}

CodecLayout::~CodecLayout() {
  std::error_code ignored;
  fs::remove_all(directory_, ignored);
}

fs::path CodecLayout::AddCodecFolder(const std::string& name, const std::set<std::string>& left_out) {
  const fs::path folder = directory_ / name;
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(CodecFolder())) {
    const std::string file = entry.path().filename().string();
    if (left_out.count(file) != 0) continue;
    // A copy, not a link: the loader matches loaded libraries by file identity,
    // and each layout must load its own. Subfolders (fonts/) come along.
    fs::copy(entry.path(), folder / file, fs::copy_options::recursive);
  }
  return folder;
}

fs::path CodecLayout::AddCodecFolderFrom(const std::string& name, const fs::path& source) {
  const fs::path folder = directory_ / name;
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(source)) {
    fs::copy(entry.path(), folder / entry.path().filename(), fs::copy_options::recursive);
  }
  return folder;
}

fs::path CodecLayout::AddEmptyFolder(const std::string& name) {
  fs::create_directories(directory_ / name);
  return directory_ / name;
}

void CodecLayout::AddPlainFile(const std::string& name) {
  FILE* file = std::fopen((directory_ / name).string().c_str(), "wb");
  if (file != nullptr) std::fclose(file);
}

std::unique_ptr<LoadedLibrary> CodecLayout::LoadWithCodecFolder(std::string* error) {
  AddCodecFolder("lostrel-4");
  return LoadedLibrary::Load(library(), error);
}

namespace {

// One initialised library copy for the whole test program, released at exit.
struct SharedState {
  CodecLayout layout;
  std::unique_ptr<LoadedLibrary> library;
  ~SharedState() {
    if (library != nullptr) library->api().UninitOstrel();
  }
};

SharedState& Shared() {
  static SharedState state;
  if (state.library == nullptr) {
    std::string error;
    state.library = state.layout.LoadWithCodecFolder(&error);
    if (state.library == nullptr) throw std::runtime_error("cannot load the library: " + error);
    if (state.library->api().InitOstrel() != 1) throw std::runtime_error("InitOstrel failed");
  }
  return state;
}

}  // namespace

const Exports& SharedRuntime() { return Shared().library->api(); }

fs::path SharedCodecFolder() { return Shared().layout.directory() / "lostrel-4"; }

void* SharedCodecSymbol(const char* library, const char* name) {
  for (const std::string& file : CodecLibraryFileNames()) {
    if (file.find(library) != std::string::npos) {
      return LoadedLibrarySymbol(SharedCodecFolder() / file, name);
    }
  }
  return nullptr;
}

}  // namespace ostrel_test
