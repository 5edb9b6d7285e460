// Exit codes and the one-line error report every command uses.
#pragma once

#include <filesystem>
#include <string>

namespace ostrel_host {

enum ExitCode : int {
  kExitOk = 0,
  kExitProcessingFailed = 1,  // the library refused blocks or filtered no frame
  kExitUsage = 2,             // bad command line
  kExitBadFile = 3,           // unreadable or unsupported input, unwritable output
  kExitLibrary = 4,           // the library did not load or InitOstrel failed
  kExitInterrupted = 130,     // stopped by an interrupt; the partial output is removed
};

// Prints "ostrel-host: error: SUBJECT: PROBLEM" on one line of standard
// error and returns `code`.
int Fail(ExitCode code, const std::string& subject, const std::string& problem);

// False, with `error` set, when `file` does not exist or is a folder;
// `what` names the file kind the folder message says it is not.
bool IsInputFile(const std::filesystem::path& file, const char* what, std::string* error);

// The exit-code table as the help texts show it.
const char* ExitCodeHelp();

}  // namespace ostrel_host
