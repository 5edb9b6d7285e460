#include "library.h"

namespace ostrel_host {
namespace {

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

std::unique_ptr<OstrelLibrary> OstrelLibrary::Load(const fs::path& file, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  void* module = platform::OpenModule(file, error);
  if (module == nullptr) return nullptr;
  std::unique_ptr<OstrelLibrary> library(new OstrelLibrary(module, file));
  OstrelApi& api = library->api_;
  std::string missing;
  Resolve(module, "InitOstrel", &api.InitOstrel, &missing);
  Resolve(module, "UninitOstrel", &api.UninitOstrel, &missing);
  Resolve(module, "CreateOstrelContext", &api.CreateOstrelContext, &missing);
  Resolve(module, "DestroyOstrelContext", &api.DestroyOstrelContext, &missing);
  Resolve(module, "ProcessAudio", &api.ProcessAudio, &missing);
  Resolve(module, "ProcessVideo", &api.ProcessVideo, &missing);
  if (!missing.empty()) {
    *error = "it does not export " + missing;
    return nullptr;
  }
  return library;
}

OstrelLibrary::~OstrelLibrary() { platform::CloseModule(module_); }

}  // namespace ostrel_host
