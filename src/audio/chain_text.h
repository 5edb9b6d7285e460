// The audio filter-chain text: "name=options" items separated by ",".
// The library, ostrel-host's check and the census all read a chain through
// SplitChain, so that what they say about an item cannot drift apart.
#pragma once

namespace ostrel {

// The longest chain item, its terminator included: longer items are cut.
constexpr int kChainItemSize = 260;

// Reads the token that starts at *cursor and ends at the first `delimiter`
// (or the end of the text) into `output`, cut to size - 1 bytes, and moves
// *cursor past the delimiter (or to the terminator). False, touching nothing,
// when an argument is null, size < 2 or the text is used up.
bool NextToken(const char** cursor, const char* delimiter, char* output, int size);

// Why an item is left out before any instance of it is made.
enum class ChainSkip {
  kNone,           // left in: the caller tries its options
  kNoEquals,       // a bare name
  kNoName,         // "=options"
  kNoOptions,      // "name="
  kPastLimit,      // the chain already holds the most filters it takes
  kUnknownFilter,  // FFmpeg has no filter of that name
};

// The library's own words for a skip, as its log line says them.
const char* ChainSkipText(ChainSkip skip);

// One item as the library reads it. The texts live until the next item.
struct ChainItem {
  const char* text;     // the item, cut to kChainItemSize - 1 characters
  const char* name;     // before the first "=" (the whole item without one)
  const char* options;  // after it ("" without one)
  ChainSkip skip;
};

// The item at *cursor, split and checked for its form alone (kNoEquals,
// kNoName, kNoOptions or kNone); *cursor moves past it. False when the text
// is used up. Takes no memory: everything is in the caller's `item`.
struct ChainItemText {
  char text[kChainItemSize];
  char name[kChainItemSize];
  ChainItem item;
};
bool ReadChainItem(const char** cursor, ChainItemText* read);

// Splits `text` at every comma, inside quotes too, and hands each item to
// `visit(const ChainItem&)`: items the rules leave out come with their
// ChainSkip, the others with kNone for the caller to try. `known(name)`
// says whether FFmpeg has a filter of that name (the caller's own lookup).
// `visit` answers 1 when the item went into the graph (it counts towards
// `most_filters`), 0 when it was left out, or a negative code that ends
// the split; SplitChain returns that code, or 0.
template <typename Known, typename Visit>
int SplitChain(const char* text, int most_filters, Known known, Visit visit) {
  ChainItemText read;
  int used = 0;
  const char* cursor = text;
  while (ReadChainItem(&cursor, &read)) {
    ChainItem& item = read.item;
    if (item.skip == ChainSkip::kNone && used >= most_filters) item.skip = ChainSkip::kPastLimit;
    if (item.skip == ChainSkip::kNone && !known(item.name)) item.skip = ChainSkip::kUnknownFilter;
    const int result = visit(static_cast<const ChainItem&>(item));
    if (result < 0) return result;
    if (result > 0 && item.skip == ChainSkip::kNone) ++used;
  }
  return 0;
}

}  // namespace ostrel
