// The filters that need a library linked into the bundle (zimg, soxr,
// FreeType + FriBidi, HarfBuzz + libass, Rubber Band) through the library,
// with the font the codec folder ships. Pictures are compared with a direct
// graph on the same libraries, the drawtext picture also with a sum checked
// in, so that Linux and Windows must draw the same bytes; the audio chains'
// tones are measured.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pictures.h"
#include "tone_measure.h"
#include "reference_audio.h"
#include "reference_video.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

fs::path FontsFolder() { return CodecFolder() / "fonts"; }
fs::path BundledFont() { return FontsFolder() / "DejaVuSans.ttf"; }

// A black picture: Y 16, U and V 128.
Picture BlackPicture(int width, int height) {
  Picture picture(width, height);
  std::memset(picture.plane(0), 16, std::size_t(width) * height);
  std::memset(picture.plane(1), 128, std::size_t(width) * height / 2);
  return picture;
}

int BrightLumaPixels(const Picture& picture) {
  int count = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) count += picture.at(0, x, y) > 128;
  }
  return count;
}

std::uint64_t Fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (std::uint8_t byte : bytes) hash = (hash ^ byte) * 1099511628211ull;
  return hash;
}

// A file written for one test, removed after it.
class TemporaryFile {
 public:
  TemporaryFile(const std::string& name, const std::string& text)
      : path_(TemporaryRoot() / ("ostrel-external-" + std::to_string(Counter()++) + "-" + name)) {
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~TemporaryFile() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  static int& Counter() {
    static int counter = 0;
    return counter;
  }
  fs::path path_;
};

class ExternalVideo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::is_regular_file(BundledFont())) << BundledFont();
    context_ = api_.CreateOstrelContext();
    ASSERT_NE(context_, nullptr);
  }
  void TearDown() override { api_.DestroyOstrelContext(context_); }

  int Process(Picture& picture, const std::string& description) {
    VideoFrameInfo frame = picture.info();
    return api_.ProcessVideo(context_, &frame, description.c_str());
  }

  // Runs `frames` frames of `source` through the library and a direct graph;
  // every output must match. Returns the last output.
  Picture RunAgainstDirect(const Picture& source, const std::string& description, int frames) {
    ReferenceVideoGraph reference(source.width, source.height, description.c_str());
    EXPECT_TRUE(reference.ok()) << description;
    Picture picture = source;
    for (int call = 0; call < frames; ++call) {
      const std::vector<Picture> expected = reference.Process(source);
      EXPECT_EQ(expected.size(), 1u) << "call " << call;
      picture = source;
      EXPECT_EQ(Process(picture, description), 1) << description << ", call " << call;
      if (expected.size() == 1) {
        EXPECT_EQ(picture.bytes, expected[0].bytes) << "call " << call;
      }
    }
    return picture;
  }

  const Exports& api_ = SharedRuntime();
  OstrelContext* context_ = nullptr;
};

// The sum of the 160x48 picture below with "Ostrel 4" drawn, as Linux x86-64
// and the win32 DLL both draw it.
constexpr std::uint64_t kDrawtextSum = 0xef03034c7b85e401ull;

TEST_F(ExternalVideo, DrawtextWithTheBundledFontDrawsTheSameBytesEverywhere) {
  const Picture source = BlackPicture(160, 48);
  const std::string description =
      "drawtext=fontfile=" + GraphPath(BundledFont()) + ":text=Ostrel 4:fontsize=24:fontcolor=white:x=4:y=8";
  const Picture drawn = RunAgainstDirect(source, description, 3);
  EXPECT_GT(BrightLumaPixels(drawn), 150);
  // Nothing below the text's line.
  for (int x = 0; x < drawn.width; ++x) ASSERT_EQ(drawn.at(0, x, 47), 16) << x;
  EXPECT_EQ(Fnv1a(drawn.bytes), kDrawtextSum) << std::hex << Fnv1a(drawn.bytes);
}

TEST_F(ExternalVideo, AssDrawsTheSubtitleFileWithTheBundledFont) {
  const TemporaryFile script("test.ass",
                             "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 180\n\n"
                             "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, BackColour, "
                             "Bold, Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV\n"
                             "Style: Default,DejaVu Sans,32,&H00FFFFFF,&H00000000,0,0,1,0,0,2,10,10,10\n\n"
                             "[Events]\nFormat: Layer, Start, End, Style, Text\n"
                             "Dialogue: 0,0:00:00.00,0:00:05.00,Default,Ostrel\n");
  const Picture source = BlackPicture(320, 180);
  const std::string description =
      "ass=filename=" + GraphPath(script.path()) + ":fontsdir=" + GraphPath(FontsFolder());
  const Picture drawn = RunAgainstDirect(source, description, 3);
  EXPECT_GT(BrightLumaPixels(drawn), 200);
  // Bottom-centred: the top half stays black.
  for (int y = 0; y < 90; ++y) ASSERT_EQ(drawn.at(0, 160, y), 16) << y;
}

TEST_F(ExternalVideo, SubtitlesReadsAnSrtFile) {
  const TemporaryFile script("test.srt", "1\n00:00:00,000 --> 00:00:05,000\nOstrel\n\n");
  const Picture source = BlackPicture(320, 180);
  const std::string description = "subtitles=filename=" + GraphPath(script.path()) +
                                  ":fontsdir=" + GraphPath(FontsFolder()) + ":force_style='FontName=DejaVu Sans'";
  const Picture drawn = RunAgainstDirect(source, description, 3);
  EXPECT_GT(BrightLumaPixels(drawn), 30);
}

// Untagged I420 taken as PQ BT.2020, tone-mapped to BT.709: the recipe of
// docs/filter-text.md.
const char kHdrToSdr[] =
    "zscale=tin=smpte2084:min=bt2020nc:pin=bt2020:rin=tv:t=linear:npl=100:p=bt2020,format=gbrpf32le,"
    "zscale=p=bt709,tonemap=tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,format=yuv420p";

TEST_F(ExternalVideo, ZscaleToneMapsAndScales) {
  const Picture source = PatternPicture(64, 36);
  for (const char* description : {kHdrToSdr, "zscale=w=32:h=18,zscale=w=64:h=36"}) {
    SCOPED_TRACE(description);
    const Picture result = RunAgainstDirect(source, description, 2);
    EXPECT_NE(result.bytes, source.bytes);
  }
}

// A synthetic PQ frame: luma rising across the picture from black to the
// top of the TV range (PQ's 10 000 nits), chroma sweeping across and down so
// that saturated highlights reach the tone curve and the gamut conversion.
Picture PqPicture(int width, int height) {
  Picture picture(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      picture.plane(0)[y * width + x] = static_cast<std::uint8_t>(16 + 219 * x / (width - 1));
    }
  }
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width / 2; ++x) {
      picture.plane(1)[y * (width / 2) + x] = static_cast<std::uint8_t>(96 + 4 * y);
      picture.plane(2)[y * (width / 2) + x] = static_cast<std::uint8_t>(160 - 2 * x);
    }
  }
  return picture;
}

// What Debian 12's ffmpeg 5.1 (which links zimg too) gives for PqPicture(64,
// 36) through kHdrToSdr, the FNV-1a sum of its bytes: ffmpeg -f rawvideo
// -pix_fmt yuv420p -s 64x36 -i pq.yuv -vf "<kHdrToSdr>" -f rawvideo out.yuv.
// The library gave the same bytes on Linux and in the win32 DLL under Wine
// when it was recorded.
constexpr std::uint64_t kHdrToSdrLater = 0x409ac73fd5372a76;
// Levels the library may be off what Debian's ffmpeg gives now: zimg 3.0.4
// is the same library on both sides, and tonemap and the float conversions
// around it compute alike; more is a change in one of them.
constexpr int kHdrTolerance = 1;

int MaxDifference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int most = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) most = std::max(most, std::abs(int{a[i]} - int{b[i]}));
  return most;
}

TEST_F(ExternalVideo, HdrToSdrMatchesLaterFfmpeg) {
  const Picture source = PqPicture(64, 36);
  Picture picture = source;
  ASSERT_EQ(Process(picture, kHdrToSdr), 1);
  EXPECT_EQ(Fnv1a(picture.bytes), kHdrToSdrLater);
#if !defined(_WIN32)
  // Debian's ffmpeg, which scripts/install-deps.sh installs: without it the
  // test fails rather than compare with nothing.
  const fs::path ffmpeg = "/usr/bin/ffmpeg";
  ASSERT_TRUE(fs::is_regular_file(ffmpeg)) << ffmpeg << " is missing: scripts/install-deps.sh installs it";
  const TemporaryFile input("pq.yuv", std::string(source.bytes.begin(), source.bytes.end()));
  const TemporaryFile output("sdr.yuv", "");
  const std::string command = ffmpeg.string() +
                              " -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p -s 64x36 -i '" +
                              input.path().string() + "' -vf '" + kHdrToSdr + "' -f rawvideo -pix_fmt yuv420p '" +
                              output.path().string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream file(output.path(), std::ios::binary);
  const std::vector<std::uint8_t> later{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_EQ(later.size(), source.bytes.size());
  EXPECT_LE(MaxDifference(picture.bytes, later), kHdrTolerance);
  // What the win32 run is held to.
  EXPECT_EQ(Fnv1a(later), kHdrToSdrLater) << "Debian's ffmpeg gives other bytes than were recorded";
#endif
}

// A 1 kHz stereo tone in float blocks of 1024 samples at 44.1 kHz, through a
// chain at tempo 100; returns the left channel of every block from the
// first second on.
constexpr int kToneBlock = 1024, kToneRate = 44100, kToneCalls = 4 * kToneRate / kToneBlock;

// Block `call` of that tone, both channels alike.
std::vector<float> ToneBlock(int call) {
  std::vector<float> block(std::size_t(kToneBlock) * 2);
  for (int i = 0; i < kToneBlock; ++i) {
    const double t = double(call * kToneBlock + i) / kToneRate;
    block[std::size_t(i) * 2] = block[std::size_t(i) * 2 + 1] = float(0.5 * std::sin(2 * 3.14159265358979 * 1000 * t));
  }
  return block;
}

std::vector<float> ToneThroughChain(const std::string& chain, int* failed_calls) {
  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  std::vector<float> left;
  *failed_calls = 0;
  const int block_samples = kToneBlock, rate = kToneRate;
  for (int call = 0; call < kToneCalls; ++call) {
    std::vector<float> block = ToneBlock(call);
    AudioBlockInfo info{2, 32, 1, block_samples, block.data()};
    if (api.ProcessAudio(context, &info, rate, 100, chain.c_str()) != 1) ++*failed_calls;
    if (call * block_samples >= rate) {
      for (int i = 0; i < block_samples; ++i) left.push_back(block[std::size_t(i) * 2]);
    }
  }
  api.DestroyOstrelContext(context);
  return left;
}

struct ToneCase {
  const char* label;
  const char* chain;
  double pitch_ratio;   // the output's fundamental against 1 kHz
  double worst_thd_db;  // THD+N the output must stay below
  double pitch_tolerance;
};

void PrintTo(const ToneCase& c, std::ostream* os) { *os << c.label; }

class ExternalAudio : public ::testing::TestWithParam<ToneCase> {};

// The chain must do what its filter does to the tone, with no thread
// started: soxr resamples cleanly (the library converts back to the block's
// rate after it), Rubber Band moves the pitch and keeps the length.
TEST_P(ExternalAudio, ChangesTheToneAsTheFilterDoesWithoutAThread) {
  const ToneCase& c = GetParam();
  const int threads_before = ThreadCount();
  int failed = 0;
  const std::vector<float> left = ToneThroughChain(c.chain, &failed);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(ThreadCount(), threads_before);
  ASSERT_FALSE(left.empty());
  EXPECT_NEAR(FundamentalHz(left, 44100), 1000 * c.pitch_ratio, 1000 * c.pitch_ratio * c.pitch_tolerance);
  EXPECT_LT(ThdPlusNoiseDb(left, 44100), c.worst_thd_db);
  EXPECT_GT(ostrel_host::RmsDbfs(left), -12.0);  // the tone's -9 dBFS, not silence
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ExternalAudio,
    // Rubber Band's real-time mode is far from a clean tone on its own (THD+N
    // +0.7 dB, its peak at 1194 or 1206 Hz by the stretch measured; Debian's
    // ffmpeg 5.1 and `rubberband --realtime -f 1.2` give the same, only its
    // offline mode a clean 1200 Hz): only its pitch is held.
    ::testing::Values(ToneCase{"Soxr", "aresample=48000:resampler=soxr", 1.0, -60, 0.002},
                      ToneCase{"SoxrPrecision", "aresample=32000:resampler=soxr:precision=28", 1.0, -60, 0.002},
                      ToneCase{"Rubberband", "rubberband=pitch=1.2", 1.2, 10, 0.01}),
    [](const ::testing::TestParamInfo<ToneCase>& info) { return std::string(info.param.label); });

struct DirectCase {
  const char* label;
  const char* chain;
  ChainFilter filter;  // the same item, as the direct graph gets it
};

void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.label; }

class ExternalAudioExact : public ::testing::TestWithParam<DirectCase> {};

// Measuring the tone cannot tell a chain that runs the filter from one that
// runs it on other input or hands its output on in another order: every
// block must be the bytes of a direct graph of the same filters on the same
// libraries, built as the library builds it (aformat back to the block's
// format, block-sized frames, atempo at 1), call by call.
TEST_P(ExternalAudioExact, EveryBlockIsTheDirectGraphs) {
  const DirectCase& c = GetParam();
  ReferenceTempoGraph reference(3, 2, kToneRate, 1.0, {c.filter}, kToneBlock);
  ASSERT_TRUE(reference.ok());
  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  int changed = 0;
  for (int call = 0; call < kToneCalls; ++call) {
    std::vector<float> block = ToneBlock(call);
    std::vector<std::uint8_t> bytes(block.size() * sizeof(float));
    std::memcpy(bytes.data(), block.data(), bytes.size());
    const std::vector<std::uint8_t> expected = reference.Process(bytes, kToneBlock);
    changed += expected != bytes;
    AudioBlockInfo info{2, 32, 1, kToneBlock, block.data()};
    ASSERT_EQ(api.ProcessAudio(context, &info, kToneRate, 100, c.chain), 1) << "call " << call;
    std::memcpy(bytes.data(), block.data(), bytes.size());
    ASSERT_EQ(bytes, expected) << "call " << call;
  }
  api.DestroyOstrelContext(context);
  // Nearly every call gave the filter's output, not the block as it went in.
  EXPECT_GT(changed, kToneCalls - 10);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, ExternalAudioExact,
    ::testing::Values(DirectCase{"Soxr", "aresample=48000:resampler=soxr", {"aresample", "48000:resampler=soxr"}},
                      DirectCase{"SoxrPrecision", "aresample=32000:resampler=soxr:precision=28",
                                 {"aresample", "32000:resampler=soxr:precision=28"}},
                      DirectCase{"Rubberband", "rubberband=pitch=1.2", {"rubberband", "pitch=1.2"}}),
    [](const ::testing::TestParamInfo<DirectCase>& info) { return std::string(info.param.label); });

// soxr is really the resampler: its output differs from swr's own.
TEST(ExternalAudioEngine, SoxrIsNotSwr) {
  int failed = 0;
  const std::vector<float> soxr = ToneThroughChain("aresample=48000:resampler=soxr", &failed);
  const std::vector<float> swr = ToneThroughChain("aresample=48000", &failed);
  EXPECT_NE(soxr, swr);
}

TEST_F(ExternalVideo, DrawingFiltersStartNoThread) {
  const TemporaryFile script("threads.srt", "1\n00:00:00,000 --> 00:00:05,000\nOstrel\n\n");
  const int threads_before = ThreadCount();
  for (const std::string& description :
       {"drawtext=fontfile=" + GraphPath(BundledFont()) + ":text=Ostrel",
        "subtitles=filename=" + GraphPath(script.path()) + ":fontsdir=" + GraphPath(FontsFolder()),
        std::string(kHdrToSdr)}) {
    Picture picture = PatternPicture(64, 36);
    ASSERT_EQ(Process(picture, description), 1) << description;
    EXPECT_EQ(ThreadCount(), threads_before) << description;
  }
}

}  // namespace
}  // namespace ostrel_test
