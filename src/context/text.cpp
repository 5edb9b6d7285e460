#include "context/text.h"

#include <cstdlib>
#include <cstring>

namespace ostrel {

char* CopyText(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace ostrel
