// SplitChain: the chain rules the library, ostrel-host check and the census
// share. A fake lookup knows every name but those starting with "x"; the
// visitor takes every item left in unless its options are "refuse".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio/chain_text.h"

namespace ostrel {
namespace {

// An item as the visitor saw it: "name|options|skip".
std::string Seen(const ChainItem& item) {
  static const char* const kSkips[] = {"in", "no-equals", "no-name", "no-options", "past-limit", "unknown"};
  return std::string(item.name) + "|" + item.options + "|" + kSkips[static_cast<int>(item.skip)];
}

struct SplitChainCase {
  const char* label;
  std::string text;
  int most_filters;
  std::vector<std::string> seen;
};

void PrintTo(const SplitChainCase& c, std::ostream* os) { *os << c.label; }

class SplitChainRules : public ::testing::TestWithParam<SplitChainCase> {};

TEST_P(SplitChainRules, HandsEachItemWithItsSkip) {
  const SplitChainCase& c = GetParam();
  std::vector<std::string> seen;
  std::vector<std::string> looked_up;
  const auto known = [&](const char* name) {
    looked_up.emplace_back(name);
    return name[0] != 'x';
  };
  const int result = SplitChain(c.text.c_str(), c.most_filters, known, [&](const ChainItem& item) {
    seen.push_back(Seen(item));
    return item.skip == ChainSkip::kNone && std::strcmp(item.options, "refuse") != 0 ? 1 : 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(seen, c.seen);
  // Only well-formed items within the limit are looked up.
  for (const std::string& name : looked_up) {
    EXPECT_FALSE(name.empty());
    EXPECT_EQ(name.find('='), std::string::npos) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SplitChainRules,
    ::testing::Values(
        SplitChainCase{"Empty", "", 32, {}},
        SplitChainCase{"OneItem", "volume=0.5", 32, {"volume|0.5|in"}},
        SplitChainCase{"OptionsKeepTheirEquals", "highpass=f=200:p=1", 32, {"highpass|f=200:p=1|in"}},
        SplitChainCase{"BareName", "dynaudnorm", 32, {"dynaudnorm||no-equals"}},
        SplitChainCase{"NoName", "=3", 32, {"|3|no-name"}},
        SplitChainCase{"NoOptions", "aformat=", 32, {"aformat||no-options"}},
        SplitChainCase{"EmptyBetweenCommas", "a=1,,b=2", 32, {"a|1|in", "||no-equals", "b|2|in"}},
        SplitChainCase{"UnknownFilter", "xyz=1,volume=2", 32, {"xyz|1|unknown", "volume|2|in"}},
        SplitChainCase{"NamesAreNotTrimmed", " volume=2", 32, {" volume|2|in"}},
        SplitChainCase{"CommaInsideQuotesSplitsToo", "pan='stereo,c0=c1'", 32,
                       {"pan|'stereo|in", "c0|c1'|in"}},
        // Only items that went in count towards the limit: a skipped or
        // refused item leaves room for the next.
        SplitChainCase{"LimitCountsUsedItemsOnly", "a=1,b=refuse,xq=1,c=1,d=1,e=", 2,
                       {"a|1|in", "b|refuse|in", "xq|1|unknown", "c|1|in", "d|1|past-limit", "e||no-options"}},
        SplitChainCase{"LongItemCutToItsSize", "v=" + std::string(300, '9'), 32,
                       {"v|" + std::string(kChainItemSize - 3, '9') + "|in"}}),
    [](const ::testing::TestParamInfo<SplitChainCase>& info) { return std::string(info.param.label); });

TEST(SplitChain, ANegativeAnswerEndsTheSplitWithIt) {
  int visits = 0;
  const int result = SplitChain("a=1,b=2,c=3", 32, [](const char*) { return true; }, [&](const ChainItem& item) {
    ++visits;
    return std::strcmp(item.name, "b") == 0 ? -12 : 1;
  });
  EXPECT_EQ(result, -12);
  EXPECT_EQ(visits, 2);
}

TEST(SplitChain, ANullTextHasNoItems) {
  int visits = 0;
  EXPECT_EQ(SplitChain(nullptr, 32, [](const char*) { return true; }, [&](const ChainItem&) { return ++visits; }), 0);
  EXPECT_EQ(visits, 0);
}

}  // namespace
}  // namespace ostrel
