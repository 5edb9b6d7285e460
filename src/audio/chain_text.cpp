#include "audio/chain_text.h"

#include <cstring>

namespace ostrel {

bool NextToken(const char** cursor, const char* delimiter, char* output, int size) {
  if (cursor == nullptr || *cursor == nullptr || delimiter == nullptr || output == nullptr ||
      size < 2 || **cursor == '\0') {
    return false;
  }
  const char* start = *cursor;
  const char* end = std::strstr(start, delimiter);
  const char* next = nullptr;
  if (end != nullptr) {
    next = end + std::strlen(delimiter);
  } else {
    end = start + std::strlen(start);
    next = end;
  }
  std::size_t length = static_cast<std::size_t>(end - start);
  if (length > static_cast<std::size_t>(size - 1)) length = static_cast<std::size_t>(size - 1);
  std::memcpy(output, start, length);
  output[length] = '\0';
  *cursor = next;
  return true;
}

}  // namespace ostrel
