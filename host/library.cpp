/*
 * Loads the library at run time and fills a table of its exports by name, and answers two
 * questions about a bundle folder: which files it lacks, and which module from it this process has
 * loaded. The system calls go through the platform functions. An OstrelLibrary owns its module, so
 * the table is valid only while that object lives.
 */
#include "library.h"

#include <algorithm>

#include "src/runtime/codec_library.h"

namespace ostrel_host {
namespace {

// Adds an absent name to `missing` rather than stopping, so Load can report the whole list at
// once.
template <typename Function>
bool Resolve(void* module, const char* name, Function* out, std::string* missing) {
  *out = reinterpret_cast<Function>(platform::FindExport(module, name));
  if (*out == nullptr) {
    if (!missing->empty()) *missing += ", ";
    *missing += name;
  }
  return *out != nullptr;
}

}  // namespace

std::vector<std::string> CodecLibraryFileNames() {
  std::vector<std::string> names;
  for (const ostrel::CodecLibraryFiles& files : ostrel::kCodecLibraryFiles) {
    if (files.opened) names.push_back(files.private_name);
  }
  return names;
}

std::vector<std::string> MissingCodecLibraryFiles(const fs::path& folder, std::size_t* gpl_only_from) {
  auto present = [&](const char* name) {
    // With the error code form, a file that cannot be examined counts as absent instead of
    // throwing.
    std::error_code failed;
    return fs::is_regular_file(folder / name, failed);
  };
  // The first table entry decides the naming. If it is there under both names, or neither, private
  // names are reported.
  const bool plain = !present(ostrel::kCodecLibraryFiles[0].private_name) &&
                     present(ostrel::kCodecLibraryFiles[0].plain_name);
  std::vector<std::string> missing;
  std::vector<std::string> gpl_only;
  for (const ostrel::CodecLibraryFiles& files : ostrel::kCodecLibraryFiles) {
    if (present(files.private_name) || present(files.plain_name)) continue;
    (files.gpl_only ? gpl_only : missing).push_back(plain ? files.plain_name : files.private_name);
  }
  *gpl_only_from = missing.size();
  // With two ordinary files and one GPL file missing, `gpl_only_from` is 2; it equals the list's
  // size when no GPL file is missing.
  missing.insert(missing.end(), gpl_only.begin(), gpl_only.end());
  return missing;
}

std::unique_ptr<OstrelLibrary> OstrelLibrary::Load(const fs::path& file, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  void* module = platform::OpenModule(file, error);
  if (module == nullptr) return nullptr;
  // The module is owned from here on, so the return for missing exports below also closes it.
  std::unique_ptr<OstrelLibrary> library(new OstrelLibrary(module, file));
  OstrelApi& api = library->api_;
  std::string missing;
  Resolve(module, "InitOstrel", &api.InitOstrel, &missing);
  Resolve(module, "UninitOstrel", &api.UninitOstrel, &missing);
  Resolve(module, "CreateOstrelContext", &api.CreateOstrelContext, &missing);
  Resolve(module, "DestroyOstrelContext", &api.DestroyOstrelContext, &missing);
  Resolve(module, "ProcessAudio", &api.ProcessAudio, &missing);
  Resolve(module, "ProcessVideo", &api.ProcessVideo, &missing);
  Resolve(module, "SetOstrelOption", &api.SetOstrelOption, &missing);
  Resolve(module, "SetOstrelLogCallback", &api.SetOstrelLogCallback, &missing);
  Resolve(module, "GetOstrelDelay", &api.GetOstrelDelay, &missing);
  Resolve(module, "ResetOstrelContext", &api.ResetOstrelContext, &missing);
  if (!missing.empty()) {
    *error = "it does not export " + missing;
    return nullptr;
  }
  return library;
}

OstrelLibrary::~OstrelLibrary() { platform::CloseModule(module_); }

LoadedModule FindLoadedModule(const fs::path& folder, const std::string& name) {
  std::vector<fs::path> files;
  std::error_code failed;
  for (const auto& entry : fs::directory_iterator(folder, failed)) {
    if (entry.is_regular_file(failed) && entry.path().filename().u8string().find(name) != std::string::npos) {
      files.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting makes the choice repeatable when several matching
  // files are loaded.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    if (void* module = platform::OpenLoadedModule(file)) return {file, module};
  }
  return {};
}

}  // namespace ostrel_host
