// An output file that appears whole or not at all: everything is written to
// a temporary name in the same folder, then renamed over the final name.
#pragma once

#include <filesystem>
#include <string>

namespace ostrel_host {

namespace fs = std::filesystem;

class PendingOutput {
 public:
  explicit PendingOutput(fs::path final_path);
  // Removes the temporary file unless Commit succeeded.
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  const fs::path& temporary() const { return temporary_; }
  const fs::path& final_path() const { return final_path_; }

  // False, with `error` set, when the output cannot be put in place: its
  // folder is missing, or the name is taken by a folder.
  bool CheckDestination(std::string* error) const;

  // Call after the writer has closed the temporary file.
  bool Commit(std::string* error);

 private:
  fs::path final_path_;
  fs::path temporary_;
  bool committed_ = false;
};

}  // namespace ostrel_host
