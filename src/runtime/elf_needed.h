// Reads the DT_NEEDED entries of an ELF shared object without loading it.
#pragma once

#include <string>
#include <vector>

namespace ostrel::platform {

// The sonames `path` depends on, in the order the file lists them; empty when
// the file cannot be read or is not an ELF shared object.
std::vector<std::string> ReadNeededLibraries(const char* path);

}  // namespace ostrel::platform
