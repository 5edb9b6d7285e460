// The win32 timing's runner against a stand-in for ostrel_census_win32.exe:
// a shell script that speaks its lines and does what each case's text says
// ("ok", "crash": dies by SIGKILL mid-case, "hang": never finishes).
#include "win32_timing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace census {
namespace {

constexpr const char* kStandIn = R"sh(#!/bin/sh
cases= from=0
while [ $# -gt 1 ]; do
  case "$1" in --cases) cases=$2 ;; --from) from=$2 ;; esac
  shift 2
done
cases=$(printf '%s' "$cases" | sed 's/^Z://; s|\\|/|g')
echo "ready stand-in"
n=0
while IFS="$(printf '\t')" read -r path warmup calls text; do
  if [ "$n" -ge "$from" ]; then
    echo "begin $n"
    case "$text" in
      crash) kill -9 $$ ;;
      hang) sleep 60 ;;
      *) echo "case $n cpu_us=$((n + 1)).5 measured=$calls stopped=none" ;;
    esac
  fi
  n=$((n + 1))
done < "$cases"
echo end
)sh";

class Win32TimingTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/ostrel-census-test-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    std::ofstream(folder_ / "stand-in.sh") << kStandIn;
    options_.launcher = {"/bin/sh"};
    options_.program = folder_ / "stand-in.sh";
    options_.library = folder_ / "ostrel.dll";
    options_.time_limit_seconds = 1;
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::vector<Win32TimingCase> Cases(const std::vector<std::string>& texts) {
    std::vector<Win32TimingCase> cases;
    for (const std::string& text : texts) cases.push_back({Path::video, text, 50, 300});
    return cases;
  }

  fs::path folder_;
  Win32TimingOptions options_;
};

// A case that kills its process or hangs costs that case only; the cases
// after it, in its batch and in the others, are timed, each under its own
// index whatever the number of processes at once.
TEST_P(Win32TimingTest, ADeathOrAHangCostsOnlyItsCase) {
  options_.jobs = GetParam();
  // No batch of 1, 2 or 3 ends on a failure, so each failure starts one
  // more process.
  const std::vector<std::string> texts = {"ok", "crash", "ok", "hang", "ok", "ok",
                                          "crash", "ok", "ok", "ok", "ok", "ok"};
  const Win32TimingRun run = TimeOnWin32(options_, Cases(texts));
  ASSERT_EQ(run.timings.size(), texts.size());
  EXPECT_EQ(run.clock, "stand-in");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Win32Timing& t = run.timings[i];
    SCOPED_TRACE("case " + std::to_string(i) + " " + texts[i]);
    if (texts[i] == "ok") {
      EXPECT_TRUE(t.measured);
      EXPECT_EQ(t.calls, 300);
      EXPECT_TRUE(t.failure.empty()) << t.failure;
      // The stand-in reports line n of its batch as n + 1.5 µs: the figure
      // is this case's only if the runner maps the batch's lines back.
      EXPECT_DOUBLE_EQ(t.cpu_us, double(i / std::size_t(GetParam())) + 1.5);
    } else {
      EXPECT_FALSE(t.measured);
      EXPECT_NE(t.failure.find(texts[i] == "crash" ? "died (killed by signal 9)" : "time-out"),
                std::string::npos)
          << t.failure;
    }
  }
  // One process per batch, and one more after each death or hang.
  EXPECT_EQ(run.processes, GetParam() + 3);
}

INSTANTIATE_TEST_SUITE_P(Processes, Win32TimingTest, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "at_once_" + std::to_string(info.param);
                         });

// A program that cannot start leaves every case unmeasured, with the reason.
TEST_F(Win32TimingTest, AProgramThatCannotStartMeasuresNothing) {
  options_.launcher = {"/bin/false"};
  options_.jobs = 2;
  const Win32TimingRun run = TimeOnWin32(options_, Cases({"ok", "ok", "ok"}));
  for (const Win32Timing& t : run.timings) {
    EXPECT_FALSE(t.measured);
    EXPECT_NE(t.failure.find("did not start"), std::string::npos) << t.failure;
  }
}

}  // namespace
}  // namespace census
