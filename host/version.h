// ostrel-host --version: this program's version, the library file's and the
// FFmpeg libraries' the library loaded.
#pragma once

#include <string>

namespace ostrel_host {

// Prints the versions; kExitLibrary when the library does not load or
// InitOstrel fails (after printing what it could).
int PrintVersions(const std::string& library_option);

}  // namespace ostrel_host
