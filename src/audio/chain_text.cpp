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

const char* ChainSkipText(ChainSkip skip) {
  switch (skip) {
    case ChainSkip::kNone: return "";
    case ChainSkip::kNoEquals: return "no '=' (items are name=options)";
    case ChainSkip::kNoName: return "empty filter name";
    case ChainSkip::kNoOptions: return "empty options";
    case ChainSkip::kPastLimit: return "past the limit of 32 filters";
    case ChainSkip::kUnknownFilter: return "unknown filter";
  }
  return "";
}

bool ReadChainItem(const char** cursor, ChainItemText* read) {
  if (!NextToken(cursor, ",", read->text, kChainItemSize)) return false;
  std::strcpy(read->name, read->text);
  ChainItem& item = read->item;
  item.text = read->text;
  item.name = read->name;
  char* equals = std::strchr(read->name, '=');
  if (equals == nullptr) {
    item.options = "";
    item.skip = ChainSkip::kNoEquals;
    return true;
  }
  *equals = '\0';
  item.options = read->text + (equals - read->name) + 1;
  item.skip = read->name[0] == '\0'   ? ChainSkip::kNoName
              : item.options[0] == '\0' ? ChainSkip::kNoOptions
                                        : ChainSkip::kNone;
  return true;
}

}  // namespace ostrel
