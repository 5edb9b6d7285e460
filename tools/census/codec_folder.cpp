#include "codec_folder.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <system_error>

namespace census {
namespace {

std::mutex log_mutex;
std::vector<std::string> error_messages;

void CaptureLog(void*, int level, const char* format, va_list arguments) {
  if (level > AV_LOG_ERROR) return;
  char line[1024];
  va_list copy;
  va_copy(copy, arguments);
  std::vsnprintf(line, sizeof line, format, copy);
  va_end(copy);
  std::string text(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  std::lock_guard<std::mutex> lock(log_mutex);
  if (!text.empty() && error_messages.size() < 64) error_messages.push_back(text);
}

// libavfilter follows the filter's own message with one of these.
bool Generic(const std::string& message) {
  for (const char* prefix : {"Error initializing filter", "Failed to configure", "Error applying option"}) {
    if (message.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

fs::path FindCodecFolder(const fs::path& library_file) {
  const fs::path directory = library_file.parent_path();
  std::error_code ignored;
  for (int n = ostrel::kHighestCodecFolderNumber; n >= ostrel::kLowestCodecFolderNumber; --n) {
    const fs::path folder = directory / (ostrel::kCodecFolderPrefix + std::to_string(n));
    if (fs::is_directory(folder, ignored)) return folder;
  }
  return {};
}

fs::path FindCodecFile(const fs::path& folder, const ostrel::CodecLibraryFiles& files) {
  std::error_code error;
  for (const char* name : {files.private_name, files.plain_name}) {
    if (fs::is_regular_file(folder / name, error)) return folder / name;
  }
  return {};
}

bool CodecFolder::Open(const fs::path& folder, std::string* error) {
  // The libraries carry no rpath: each one's dependencies must already be
  // loaded (the dynamic linker matches them by soname), so load in rounds
  // until nothing more loads.
  std::vector<fs::path> pending;
  for (const ostrel::CodecLibraryFiles& library : ostrel::kCodecLibraryFiles) {
    fs::path file = FindCodecFile(folder, library);
    if (!file.empty()) pending.push_back(file);
  }
  void* avfilter = nullptr;
  void* avutil = nullptr;
  void* avcodec = nullptr;
  std::string last_failure;
  for (bool progress = true; progress && !pending.empty();) {
    progress = false;
    for (auto it = pending.begin(); it != pending.end();) {
      void* handle = dlopen(it->c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        const char* reason = dlerror();
        last_failure = reason != nullptr ? reason : it->string();
        ++it;
        continue;
      }
      const std::string name = it->filename().string();
      if (name.rfind("libavfilter", 0) == 0) {
        avfilter = handle;
        avfilter_file_ = *it;
      }
      if (name.rfind("libavutil", 0) == 0) avutil = handle;
      if (name.rfind("libavcodec", 0) == 0) avcodec = handle;
      it = pending.erase(it);
      progress = true;
    }
  }
  if (avfilter == nullptr || avutil == nullptr || avcodec == nullptr) {
    *error = "no loadable libavfilter, libavutil and libavcodec in " + folder.string() +
             (last_failure.empty() ? "" : " (" + last_failure + ")");
    return false;
  }
  void* handles[] = {avfilter, avutil, avcodec};
  auto resolve = [](void* user, const char* library, const char* function) -> void* {
    void* const* loaded = static_cast<void* const*>(user);
    const std::string name(library);
    void* handle = name == "avfilter" ? loaded[0] : name == "avutil" ? loaded[1] : loaded[2];
    return dlsym(handle, function);
  };
  std::string missing;
  if (!ostrel_direct::ResolveDirectFunctions(&functions_, resolve, handles, &missing)) {
    *error = "the codec folder's libraries lack " + missing;
    return false;
  }
  return true;
}

LogCapture::LogCapture(const CodecFunctions& f) : f_(f) {
  {
    std::lock_guard<std::mutex> lock(log_mutex);
    error_messages.clear();
  }
  f_.av_log_set_callback(CaptureLog);
}

LogCapture::~LogCapture() { f_.av_log_set_callback(f_.av_log_default_callback); }

std::string LogCapture::reason() const {
  std::lock_guard<std::mutex> lock(log_mutex);
  for (const std::string& message : error_messages) {
    if (!Generic(message)) return message;
  }
  return error_messages.empty() ? std::string() : error_messages.back();
}

}  // namespace census
