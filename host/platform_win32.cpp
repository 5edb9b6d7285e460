// windows.h first: the other Windows headers rely on what it defines.
#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "platform.h"

namespace ostrel_host::platform {

std::vector<std::string> Arguments(int, char**) {
  // The narrow argv is in the ANSI code page; the wide command line holds
  // every file name as typed.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(fs::path(wide[i]).u8string());
  LocalFree(wide);
  return arguments;
}

bool StandardErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

namespace {
volatile LONG interrupted = 0;

// Runs on a thread of its own. Returning FALSE hands the event on to the
// default handler, which ends the process: so for the second one.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
  if (InterlockedExchange(&interrupted, 1) != 0) return FALSE;
  // On closing, Windows ends the process when the handler returns: give the
  // loop the moment it needs to remove its file.
  if (event == CTRL_CLOSE_EVENT) Sleep(2000);
  return TRUE;
}
}  // namespace

void WatchInterrupts() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

bool Interrupted() { return InterlockedCompareExchange(&interrupted, 0, 0) != 0; }

bool MoveOver(const fs::path& from, const fs::path& to, std::string* error) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
  *error = "cannot rename the finished file into place (error " + std::to_string(GetLastError()) + ")";
  return false;
}

}  // namespace ostrel_host::platform
