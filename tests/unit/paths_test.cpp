// Path building never writes past its buffer; a path that does not fit fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/codec_runtime.h"

namespace ostrel {
namespace {

using platform::PathChar;
using PathString = std::basic_string<PathChar>;

PathString Widen(const std::string& text) { return PathString(text.begin(), text.end()); }

TEST(JoinPath, FitsExactlyOrFails) {
  const PathString directory = Widen("abc");
  // "abc" + separator + "de" + terminator = 7 characters.
  std::vector<PathChar> buffer(8, PathChar('#'));
  EXPECT_TRUE(JoinPath(buffer.data(), 7, directory.c_str(), "de"));
  EXPECT_EQ(PathString(buffer.data()), Widen("abc") + platform::kPathSeparator + Widen("de"));
  EXPECT_EQ(buffer[7], PathChar('#'));

  std::fill(buffer.begin(), buffer.end(), PathChar('#'));
  EXPECT_FALSE(JoinPath(buffer.data(), 6, directory.c_str(), "de"));
  EXPECT_EQ(buffer[0], PathChar(0));
  for (std::size_t i = 6; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], PathChar('#'));
}

TEST(FindCodecDirectory, DirectoryTooLongForTheFolderNameFails) {
  const PathString directory(platform::kPathCapacity - 5, PathChar('d'));
  std::vector<PathChar> out(platform::kPathCapacity + 1, PathChar('#'));
  EXPECT_FALSE(FindCodecDirectory(directory.c_str(), out.data(), platform::kPathCapacity));
  EXPECT_EQ(out[platform::kPathCapacity], PathChar('#'));
}

TEST(LoadCodecLibrary, FileNameTooLongFailsWithoutLoading) {
  const PathString folder(platform::kPathCapacity - 4, PathChar('f'));
  EXPECT_EQ(LoadCodecLibrary(folder.c_str(), "avfilter-7.dll"), nullptr);
}

}  // namespace
}  // namespace ostrel
