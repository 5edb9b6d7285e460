// Path character type and limits of the platform being built for.
#pragma once

#include <cstddef>

#if defined(_WIN32)
namespace ostrel::platform {
using PathChar = wchar_t;
constexpr std::size_t kPathCapacity = 260;  // MAX_PATH
constexpr PathChar kPathSeparator = L'\\';
}  // namespace ostrel::platform
#else
#include <climits>
namespace ostrel::platform {
using PathChar = char;
constexpr std::size_t kPathCapacity = PATH_MAX;
constexpr PathChar kPathSeparator = '/';
}  // namespace ostrel::platform
#endif
