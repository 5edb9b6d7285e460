// The reasons table is searched by name: a row must be found by its own name
// and by nothing else, whatever sits beside it in the table.
#include "win32_reasons.h"

#include <gtest/gtest.h>

namespace census {
namespace {

TEST(Win32Reasons, FoundByItsExactNameOnly) {
  EXPECT_FALSE(Win32Reason("acontrast").empty());
  EXPECT_FALSE(Win32Reason("surround").empty());
  // Prefixes, extensions and names before the first or past the last row.
  EXPECT_EQ(Win32Reason("acontras"), "");
  EXPECT_EQ(Win32Reason("acontrast2"), "");
  EXPECT_EQ(Win32Reason(""), "");
  EXPECT_EQ(Win32Reason("zzz"), "");
  EXPECT_EQ(Win32Reason("Acontrast"), "");
}

}  // namespace
}  // namespace census
