#include "player_ffmpeg.h"

#include <cstdlib>

namespace ostrel_test {

fs::path StockCodecFolder() {
  const char* value = std::getenv("OSTREL_STOCK_CODEC_FOLDER");
  return fs::u8path(value != nullptr && value[0] != '\0' ? value : OSTREL_TEST_STOCK_CODEC_FOLDER);
}

}  // namespace ostrel_test
