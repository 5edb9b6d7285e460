// Why a filter runs slower through the 32-bit DLL under Wine than on Linux:
// one measured sentence per filter, for the census's "Slower on the real
// target" section. The table lives in win32_reasons.cpp.
#pragma once

#include <string>

namespace census {

// The reason measured for `filter` (a filter's name as the census lists it),
// or an empty string when none has been found yet.
std::string Win32Reason(const std::string& filter);

}  // namespace census
