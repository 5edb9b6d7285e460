// The audio filter-chain text: "name=options" items separated by ",".
#pragma once

namespace ostrel {

// The longest chain item, its terminator included: longer items are cut.
constexpr int kChainItemSize = 260;

// Reads the token that starts at *cursor and ends at the first `delimiter`
// (or the end of the text) into `output`, cut to size - 1 bytes, and moves
// *cursor past the delimiter (or to the terminator). False, touching nothing,
// when an argument is null, size < 2 or the text is used up.
bool NextToken(const char** cursor, const char* delimiter, char* output, int size);

}  // namespace ostrel
