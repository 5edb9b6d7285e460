// Small text helpers shared by the two paths.
#pragma once

namespace ostrel {

// Case-insensitive byte comparison with _stricmp's meaning (ASCII letters
// folded to lower case); <0, 0 or >0.
int CompareIgnoringCase(const char* left, const char* right);

// A heap copy of `text` from the general-purpose allocator; null on exhaustion.
char* CopyText(const char* text);

}  // namespace ostrel
