/*
 * Supplies the input check and the error report shared by the commands. IsInputFile fills in a
 * problem text without printing it, and the caller passes that text to Fail, which prints it and
 * hands back the exit code to return.
 */
#include "outcome.h"

#include <cstdio>

namespace ostrel_host {

bool IsInputFile(const std::filesystem::path& file, const char* what, std::string* error) {
  // Passing an error_code selects the overloads that do not throw, so a path that cannot be
  // examined becomes a plain answer.
  std::error_code failed;
  if (!std::filesystem::exists(file, failed)) {
    *error = "no such file";
    return false;
  }
  if (std::filesystem::is_directory(file, failed)) {
    *error = std::string("is a folder, not ") + what;
    return false;
  }
  return true;
}

int Fail(ExitCode code, const std::string& subject, const std::string& problem) {
  std::string line = "ostrel-host: error: ";
  if (!subject.empty()) line += subject + ": ";
  line += problem;
  // A message from the system may end in a newline of its own.
  for (char& c : line) {
    // Breaks inside the message become spaces as well, which keeps the report on one line.
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  // Flushed first so that a report already printed appears before the error when both streams
  // share a terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", line.c_str());
  return code;
}

const char* ExitCodeHelp() {
  return "Exit codes:\n"
         "  0  done\n"
         "  1  processing failed: the library refused audio blocks, or filtered no video\n"
         "     frame (the output is still written, with those blocks or frames unchanged)\n"
         "  2  bad command line\n"
         "  3  bad input or output file (missing, unreadable, unsupported, malformed,\n"
         "     truncated, odd picture size, cannot be written); no output is left behind\n"
         "  4  the library could not be loaded, or InitOstrel failed (no usable codec\n"
         "     folder lostrel-N beside the library file)\n";
}

}  // namespace ostrel_host
