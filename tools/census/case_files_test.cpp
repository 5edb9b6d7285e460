// A case's placeholders become the files it reads: the font in the codec
// folder the library would load (the highest lostrel-N beside it), and the
// census's own subtitle fixtures, which must exist.
#include "case_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace census {
namespace {

struct CaseFilesCase {
  const char* label;
  std::string text;
  std::string expected;  // "<codec>" and "<fixtures>" stand for the folders
};

void PrintTo(const CaseFilesCase& c, std::ostream* os) { *os << c.label; }

std::string Replaced(std::string text, const std::string& mark, const std::string& value) {
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

class CaseFiles : public ::testing::TestWithParam<CaseFilesCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ostrel-case-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // The library's rule picks lostrel-7 over lostrel-3.
    for (const char* name : {"lostrel-3", "lostrel-7"}) fs::create_directories(folder_ / name / "fonts");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  fs::path folder_;
};

TEST_P(CaseFiles, NameTheFilesTheCaseReads) {
  const CaseFilesCase& c = GetParam();
  std::string expected = Replaced(c.expected, "<codec>", (folder_ / "lostrel-7").string());
  expected = Replaced(expected, "<fixtures>", OSTREL_CENSUS_FIXTURES);
  EXPECT_EQ(WithCaseFiles(c.text, folder_ / "libostrel.so"), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CaseFiles,
    ::testing::Values(
        CaseFilesCase{"NoPlaceholder", "hflip,scale=320:180", "hflip,scale=320:180"},
        CaseFilesCase{"Font", "drawtext=fontfile={font}:text=a",
                      "drawtext=fontfile=<codec>/fonts/DejaVuSans.ttf:text=a"},
        // "{font}" is not the start of "{fonts}".
        CaseFilesCase{"FontsAndScript", "ass=filename={ass}:fontsdir={fonts}",
                      "ass=filename=<fixtures>/census.ass:fontsdir=<codec>/fonts"},
        CaseFilesCase{"EveryOccurrence", "subtitles=filename={srt},subtitles=filename={srt}",
                      "subtitles=filename=<fixtures>/census.srt,subtitles=filename=<fixtures>/census.srt"},
        CaseFilesCase{"OthersLeftAlone", "lut3d=file={cube}", "lut3d=file={cube}"}),
    [](const ::testing::TestParamInfo<CaseFilesCase>& info) { return std::string(info.param.label); });

TEST(CaseFixtures, AreShippedWithTheCensus) {
  for (const char* name : {"census.ass", "census.srt"}) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(OSTREL_CENSUS_FIXTURES) / name)) << name;
  }
}

}  // namespace
}  // namespace census
