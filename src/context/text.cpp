#include "context/text.h"

#include <cstdlib>
#include <cstring>

namespace ostrel {

namespace {
int FoldCase(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }
}  // namespace

int CompareIgnoringCase(const char* left, const char* right) {
  const auto* a = reinterpret_cast<const unsigned char*>(left);
  const auto* b = reinterpret_cast<const unsigned char*>(right);
  while (*a != 0 && FoldCase(*a) == FoldCase(*b)) {
    ++a;
    ++b;
  }
  return FoldCase(*a) - FoldCase(*b);
}

char* CopyText(const char* text) {
  const std::size_t size = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(size));
  if (copy != nullptr) std::memcpy(copy, text, size);
  return copy;
}

}  // namespace ostrel
