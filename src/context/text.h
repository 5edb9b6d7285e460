// A text helper shared by the two paths.
#pragma once

namespace ostrel {

// A heap copy of `text` from the general-purpose allocator; null on exhaustion.
char* CopyText(const char* text);

}  // namespace ostrel
