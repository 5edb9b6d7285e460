// Console, file and command-line services that differ between platforms
// (platform_posix.cpp, platform_win32.cpp).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ostrel_host::platform {

namespace fs = std::filesystem;

// The program's arguments as UTF-8, without the program name.
std::vector<std::string> Arguments(int argc, char** argv);

bool StandardErrorIsTerminal();

// From here on an interrupt (SIGINT or SIGTERM; Ctrl-C, Ctrl-Break or the
// console closing on Windows) only sets a flag the long loops read, so that
// they stop and remove their partial output; a second one ends the program
// at once.
void WatchInterrupts();
bool Interrupted();

// Moves `from` over `to`, replacing it in one step where the system can.
bool MoveOver(const fs::path& from, const fs::path& to, std::string* error);

}  // namespace ostrel_host::platform
