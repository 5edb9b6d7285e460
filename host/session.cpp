#include "session.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "src/runtime/codec_library.h"

namespace ostrel_host {
namespace {

// Retraces the library's search to say what it found.
std::string DescribeCodecSearch(const fs::path& library_file) {
  const fs::path candidate = CodecFolderBeside(library_file);
  if (!candidate.empty()) {
    const std::string failed = "InitOstrel failed: the codec folder " + candidate.u8string() + " beside the library";
    std::size_t gpl_only_from = 0;
    const std::vector<std::string> missing = MissingCodecLibraryFiles(candidate, &gpl_only_from);
    // A folder holding some of the bundle's files names the others; one
    // holding none of them, or all, gets the list of what the library opens.
    if (!missing.empty() && missing.size() < std::size(ostrel::kCodecLibraryFiles)) {
      std::string lacks;
      for (std::size_t index = 0; index < missing.size(); ++index) {
        if (index != 0) lacks += ", ";
        lacks += missing[index];
        if (index >= gpl_only_from) lacks += " (a GPL bundle's)";
      }
      return failed + " did not load: it lacks " + lacks;
    }
    std::string expected;
    for (const std::string& name : CodecLibraryFileNames()) {
      if (!expected.empty()) expected += ", ";
      expected += name;
    }
    return failed + " did not load (it must hold FFmpeg 4.3's " + expected + ")";
  }
  return "InitOstrel failed: no codec folder " + std::string(ostrel::kCodecFolderPrefix) + "N (N " +
         std::to_string(ostrel::kHighestCodecFolderNumber) + ".." + std::to_string(ostrel::kLowestCodecFolderNumber) +
         ") in " + library_file.parent_path().u8string() +
         ", where the library looks beside its own file";
}

}  // namespace

fs::path CodecFolderBeside(const fs::path& library_file) {
  const fs::path folder = library_file.parent_path();
  for (int number = ostrel::kHighestCodecFolderNumber; number >= ostrel::kLowestCodecFolderNumber; --number) {
    const fs::path candidate = folder / (ostrel::kCodecFolderPrefix + std::to_string(number));
    std::error_code failed;
    if (fs::is_directory(candidate, failed)) return candidate;
  }
  return {};
}

fs::path ChosenLibraryFile(const std::string& option) {
  if (!option.empty()) return fs::u8path(option);
  const char* from_environment = std::getenv("OSTREL_HOST_LIBRARY");
  if (from_environment != nullptr && from_environment[0] != '\0') return fs::u8path(from_environment);
  const fs::path executable = platform::ExecutableFile();
  return executable.parent_path() / platform::LibraryFileName();
}

namespace {

// One line a message, after the host's own prefix.
void OSTREL_CALL PrintLibraryLog(void*, int, const char* message) {
  std::fprintf(stderr, "ostrel-host: library: %s\n", message);
}

}  // namespace

bool ParseLogLevel(const std::string& text, int* level) {
  static const struct {
    const char* name;
    int level;
  } kNames[] = {{"quiet", -8}, {"error", 16}, {"warning", 24}, {"info", 32}, {"verbose", 40}, {"debug", 48}};
  for (const auto& named : kNames) {
    if (text == named.name) {
      *level = named.level;
      return true;
    }
  }
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < -8 || value > 56) return false;
  *level = static_cast<int>(value);
  return true;
}

std::unique_ptr<OstrelSession> OstrelSession::Start(const fs::path& library_file, std::string* error,
                                                    int log_level) {
  std::error_code failed;
  // An absolute name, so the library's own file name (from which it finds
  // its codec folder) does not depend on the working folder.
  fs::path file = fs::absolute(library_file, failed);
  if (failed) file = library_file;
  if (!fs::exists(file, failed)) {
    *error =
        "no such file (the library is looked for beside the host, or given by --library "
        "or OSTREL_HOST_LIBRARY)";
    return nullptr;
  }
  std::string load_error;
  std::unique_ptr<OstrelLibrary> library = OstrelLibrary::Load(file, &load_error);
  if (library == nullptr) {
    *error = "cannot load the library: " + load_error;
    return nullptr;
  }
  if (library->api().InitOstrel() != 1) {
    *error = DescribeCodecSearch(file);
    return nullptr;
  }
  // Only now: a failed InitOstrel is told by the host's own line above.
  if (log_level >= 0) library->api().SetOstrelLogCallback(PrintLibraryLog, nullptr, log_level);
  return std::unique_ptr<OstrelSession>(new OstrelSession(std::move(library)));
}

OstrelSession::~OstrelSession() { library_->api().UninitOstrel(); }

std::unique_ptr<StreamContext> OstrelSession::NewContext() const {
  OstrelContext* context = api().CreateOstrelContext();
  if (context == nullptr) return nullptr;
  return std::make_unique<StreamContext>(api(), context);
}

}  // namespace ostrel_host
