#include "version.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "outcome.h"
#include "session.h"
#include "src/runtime/codec_library.h"

namespace ostrel_host {
namespace {

std::string VersionText(unsigned version) {
  return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xff) + "." +
         std::to_string(version & 0xff);
}

}  // namespace

int PrintVersions(const std::string& library_option) {
  std::printf("ostrel-host %s\n", OSTREL_HOST_VERSION);
  std::error_code failed;
  fs::path file = fs::absolute(ChosenLibraryFile(library_option), failed);
  if (failed) file = ChosenLibraryFile(library_option);
  std::string error;
  std::unique_ptr<OstrelSession> session = OstrelSession::Start(file, &error);
  if (session == nullptr) {
    std::fflush(stdout);
    return Fail(kExitLibrary, file.u8string(), error);
  }
  const std::string library_version = platform::LibraryFileVersion(file);
  std::printf("library       %s: %s\n", file.u8string().c_str(),
              library_version.empty() ? "(the file carries no version)" : library_version.c_str());

  const fs::path folder = CodecFolderBeside(file);
  std::vector<std::string> lines;
  std::string release;
  std::string missing;
  for (const ostrel::CodecLibraryFiles& library : ostrel::kCodecLibraryFiles) {
    if (!library.opened) continue;
    LoadedModule loaded = FindLoadedModule(folder, library.name);
    // unsigned (void): major << 16 | minor << 8 | micro
    using VersionFunction = unsigned (*)();
    const std::string version_function = std::string(library.name) + "_version";
    auto version = loaded.module != nullptr
                       ? reinterpret_cast<VersionFunction>(platform::FindExport(loaded.module, version_function.c_str()))
                       : nullptr;
    if (version == nullptr) {
      missing += missing.empty() ? library.name : std::string(", ") + library.name;
    } else {
      char line[512];
      std::snprintf(line, sizeof line, "  lib%-9s %-10s %s", library.name, VersionText(version()).c_str(),
                    loaded.file.filename().u8string().c_str());
      lines.push_back(line);
      // FFmpeg's own release name, which libavutil carries.
      using InfoFunction = const char* (*)();
      auto info = reinterpret_cast<InfoFunction>(platform::FindExport(loaded.module, "av_version_info"));
      if (info != nullptr && info() != nullptr) release = info();
    }
    platform::CloseModule(loaded.module);
  }
  std::printf("codec folder  %s: FFmpeg %s\n", folder.u8string().c_str(),
              release.empty() ? "(release unknown)" : release.c_str());
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  session.reset();
  if (!missing.empty()) {
    std::fflush(stdout);
    return Fail(kExitLibrary, folder.u8string(), "InitOstrel succeeded, but no loaded " + missing + " was found here");
  }
  return kExitOk;
}

}  // namespace ostrel_host
