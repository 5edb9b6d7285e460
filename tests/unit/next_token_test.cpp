#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/chain_text.h"

namespace ostrel {
namespace {

struct SplitCase {
  const char* label;
  const char* text;
  int buffer_size;
  std::vector<std::string> tokens;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.label; }

class NextTokenSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(NextTokenSplits, YieldsTheExpectedTokens) {
  const SplitCase& c = GetParam();
  const char* cursor = c.text;
  std::vector<char> buffer(static_cast<std::size_t>(c.buffer_size), '#');
  std::vector<std::string> tokens;
  while (NextToken(&cursor, ",", buffer.data(), c.buffer_size)) tokens.emplace_back(buffer.data());
  EXPECT_EQ(tokens, c.tokens);
  EXPECT_EQ(*cursor, '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NextTokenSplits,
    ::testing::Values(
        SplitCase{"Empty", "", 260, {}},
        SplitCase{"Single", "volume=0.5", 260, {"volume=0.5"}},
        SplitCase{"Two", "volume=0.5,highpass=f=200", 260, {"volume=0.5", "highpass=f=200"}},
        SplitCase{"AdjacentDelimiters", "a,,b", 260, {"a", "", "b"}},
        SplitCase{"LeadingDelimiter", ",a", 260, {"", "a"}},
        SplitCase{"TrailingDelimiterYieldsNoMore", "a,", 260, {"a"}},
        SplitCase{"OnlyDelimiters", ",,", 260, {"", ""}},
        SplitCase{"NothingTrimmed", " a , b", 260, {" a ", " b"}},
        SplitCase{"LongTokenCutCursorMovesOn", "abcdefgh,xy", 4, {"abc", "xy"}},
        SplitCase{"SmallestBuffer", "abc,d", 2, {"a", "d"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.label); });

TEST(NextToken, RefusesWithoutTouchingAnything) {
  char buffer[8] = "keep";
  const char* text = "a,b";
  const char* cursor = text;
  const char* null_position = nullptr;
  const char* used_up = text + 3;

  EXPECT_FALSE(NextToken(nullptr, ",", buffer, 8));
  EXPECT_FALSE(NextToken(&null_position, ",", buffer, 8));
  EXPECT_FALSE(NextToken(&cursor, nullptr, buffer, 8));
  EXPECT_FALSE(NextToken(&cursor, ",", nullptr, 8));
  EXPECT_FALSE(NextToken(&cursor, ",", buffer, 1));
  EXPECT_FALSE(NextToken(&cursor, ",", buffer, 0));
  EXPECT_FALSE(NextToken(&cursor, ",", buffer, -5));
  EXPECT_FALSE(NextToken(&used_up, ",", buffer, 8));
  EXPECT_EQ(cursor, text);
  EXPECT_EQ(used_up, text + 3);
  EXPECT_STREQ(buffer, "keep");
}

TEST(NextToken, MultiCharacterDelimiterIsMatchedWhole) {
  const char* cursor = "a,b::c";
  char buffer[16];
  ASSERT_TRUE(NextToken(&cursor, "::", buffer, 16));
  EXPECT_STREQ(buffer, "a,b");
  ASSERT_TRUE(NextToken(&cursor, "::", buffer, 16));
  EXPECT_STREQ(buffer, "c");
}

}  // namespace
}  // namespace ostrel
