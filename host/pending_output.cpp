#include "pending_output.h"

#include <cstdio>
#include <random>

#include "platform.h"

namespace ostrel_host {
namespace {

std::string RandomSuffix() {
  std::random_device source;
  const unsigned value = source();
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

}  // namespace

PendingOutput::PendingOutput(fs::path final_path) : final_path_(std::move(final_path)) {
  // The same folder, so the final rename never crosses file systems; a
  // random part, so two runs on one output do not share a temporary.
  const std::string name = "." + final_path_.filename().u8string() + ".partial-" + RandomSuffix();
  temporary_ = final_path_.parent_path() / fs::u8path(name);
}

PendingOutput::~PendingOutput() {
  if (committed_) return;
  std::error_code ignored;
  fs::remove(temporary_, ignored);
}

bool PendingOutput::CheckDestination(std::string* error) const {
  std::error_code failed;
  const fs::path folder = final_path_.parent_path();
  if (!folder.empty() && !fs::is_directory(folder, failed)) {
    *error = "cannot write it: the folder " + folder.u8string() + " does not exist";
    return false;
  }
  if (fs::is_directory(final_path_, failed)) {
    *error = "cannot write it: a folder has that name";
    return false;
  }
  return true;
}

bool PendingOutput::Commit(std::string* error) {
  if (!platform::MoveOver(temporary_, final_path_, error)) return false;
  committed_ = true;
  return true;
}

}  // namespace ostrel_host
