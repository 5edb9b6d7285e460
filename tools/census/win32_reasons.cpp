#include "win32_reasons.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace census {
namespace {

struct Reason {
  const char* filter;
  const char* why;
};

// One row per filter, sorted by name (the lookup relies on it, and it keeps
// additions from different hands apart). Each reason says what was measured.
constexpr Reason kReasons[] = {
    {"null", "Wine's per-call cost: the library's call alone, no filter work"},
};

constexpr bool Before(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return static_cast<unsigned char>(*a) < static_cast<unsigned char>(*b);
}

constexpr bool Sorted() {
  for (std::size_t i = 1; i < std::size(kReasons); ++i) {
    if (!Before(kReasons[i - 1].filter, kReasons[i].filter)) return false;
  }
  return true;
}
// A merge that puts a row out of place would make the lookup miss rows.
static_assert(Sorted(), "kReasons must be sorted by filter name, one row per filter");

}  // namespace

std::string Win32Reason(const std::string& filter) {
  const auto found = std::lower_bound(std::begin(kReasons), std::end(kReasons), filter,
                                      [](const Reason& r, const std::string& name) { return r.filter < name; });
  if (found == std::end(kReasons) || filter != found->filter) return "";
  return found->why;
}

}  // namespace census
