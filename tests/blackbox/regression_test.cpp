// Inputs the fuzz targets (fuzz/) found to end the host process, replayed
// through the exports: faults the library had to keep away from FFmpeg, and
// faults of FFmpeg 4.3.7 itself, mended by the bundle's patches
// (scripts/ffmpeg-patches). Each must now give the result the interface
// gives for it, leave the host's buffer untouched unless the call completed,
// and leave the context usable; under the sanitizer suite the same cases
// are AddressSanitizer and UBSan checks of the library's side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "pictures.h"
#include "context_fixture.h"
#include "guarded_frame.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

struct AbortCase {
  const char* label;
  int sample_rate;
  int tempo_percent;
  const char* chain;
  int nb_samples;  // stereo 16-bit
  int calls;
  bool refused;  // no graph can take it: every call must return 0
};

void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.label; }

class AtempoAborts : public ParamContextFixture<AbortCase> {
 protected:
  // One call on a buffer of exactly the block's size, followed by an
  // inaccessible page; returns the result after checking what it may be.
  int Call(int nb_samples, int rate, int tempo, const char* chain, int seed) {
    GuardedBuffer buffer(std::size_t(nb_samples) * 2 * 2);
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer.data()[i] = static_cast<std::uint8_t>(i * 7 + seed);
    const std::vector<std::uint8_t> before(buffer.data(), buffer.data() + buffer.size());
    AudioBlockInfo block{2, 16, 0, nb_samples, buffer.data()};
    const int result = api_.ProcessAudio(context_, &block, rate, tempo, chain);
    EXPECT_TRUE(result == 1 || result == 0 || result == -1) << result;
    if (result != 1) {
      EXPECT_EQ(std::memcmp(buffer.data(), before.data(), before.size()), 0);
    }
    return result;
  }
};

TEST_P(AtempoAborts, GiveAnAllowedResultAndLeaveTheContextUsable) {
  const AbortCase& c = GetParam();
  for (int call = 0; call < c.calls; ++call) {
    const int result = Call(c.nb_samples, c.sample_rate, c.tempo_percent, c.chain, call);
    if (c.refused) {
      EXPECT_EQ(result, 0) << "call " << call;
    }
  }
  for (int call = 0; call < 4; ++call) EXPECT_EQ(Call(1024, 44100, 150, "", call), 1) << "call " << call;
}

// atempo sizes its window as rate / 24 and asserts it is not zero; with a
// tempo above 6 it reads its input in steps larger than its ring buffer and
// asserts it did not overshoot, which input frames over three windows do.
INSTANTIATE_TEST_SUITE_P(
    FuzzFindings, AtempoAborts,
    ::testing::Values(
        AbortCase{"RateOfOneHertz", 1, 150, "", 1024, 3, true},
        AbortCase{"RateJustBelowAtempoWindow", 23, 150, "", 1024, 3, true},
        AbortCase{"ChainResamplesBelowAtempoWindow", 44100, 150, "aresample=2", 1024, 4, false},
        AbortCase{"ChainRelabelsRateBelowAtempoWindow", 44100, 150, "asetrate=r=20", 1024, 4, false},
        // Not an abort: each 1 Hz block is 1024 s of sound, which took
        // seconds per call to convert back to the block's rate.
        AbortCase{"ChainRelabelsRateToOneHertz", 44100, 150, "asetrate=r=1", 1024, 3, true},
        AbortCase{"LargeBlocksAtTempo1000", 44100, 1000, "", 8192, 4, false},
        AbortCase{"LargerBlocksAtTempo5000", 44100, 5000, "", 32768, 4, false},
        AbortCase{"ChainGathersLargeFramesAtTempo1000", 44100, 1000, "asetnsamples=n=16384", 1024, 24, false}),
    [](const ::testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.label); });

// Faults of FFmpeg 4.3.7 that a description or chain reaches. Without the
// bundle's patches each of these crashes the player (a null or wild
// pointer, or a SIMD store to an unaligned row), writes or reads outside a
// buffer, or computes with undefined behaviour.
struct FfmpegFaultCase {
  const char* label;
  bool video;        // else a chain on a float stereo block of 1024 samples
  const char* text;  // the description or the chain
  int width;         // video frame size
  int height;
  int calls;
  int first_done;    // the first call to return 1; -1: every call returns 0
  bool nan_sample;   // audio: one sample of each block is NaN
};

void PrintTo(const FfmpegFaultCase& c, std::ostream* os) { *os << c.label; }

class FfmpegFaults : public ParamContextFixture<FfmpegFaultCase> {
 protected:
  int CallVideo(int width, int height, const char* description, int seed) {
    const Picture source = PatternPicture(width, height, seed);
    GuardedFrame buffer(source);
    const int result = api_.ProcessVideo(context_, buffer.info(), description);
    EXPECT_TRUE(result == 1 || result == 0) << result;
    if (result != 1) {
      EXPECT_TRUE(buffer.Holds(source));
    }
    return result;
  }

  int CallAudio(const char* chain, bool nan_sample, int seed) {
    constexpr int kSamples = 1024;
    std::vector<float> samples(kSamples * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      samples[i] = 0.5f * std::sin(0.01f * static_cast<float>(i + seed * samples.size()));
    }
    if (nan_sample) samples[7] = std::numeric_limits<float>::quiet_NaN();
    GuardedBuffer buffer(samples.size() * sizeof(float));
    std::memcpy(buffer.data(), samples.data(), buffer.size());
    AudioBlockInfo block{2, 32, 1, kSamples, buffer.data()};
    const int result = api_.ProcessAudio(context_, &block, 44100, 100, chain);
    EXPECT_TRUE(result == 1 || result == 0) << result;
    if (result != 1) {
      EXPECT_EQ(std::memcmp(buffer.data(), samples.data(), buffer.size()), 0);
    }
    return result;
  }
};

TEST_P(FfmpegFaults, GiveTheirResultAndLeaveTheContextUsable) {
  const FfmpegFaultCase& c = GetParam();
  for (int call = 0; call < c.calls; ++call) {
    const int result = c.video ? CallVideo(c.width, c.height, c.text, call) : CallAudio(c.text, c.nan_sample, call);
    const int expected = c.first_done >= 0 && call >= c.first_done ? 1 : 0;
    EXPECT_EQ(result, expected) << "call " << call;
  }
  for (int call = 0; call < 3; ++call) {
    EXPECT_EQ(c.video ? CallVideo(c.width, c.height, "null", call) : CallAudio("", false, call), 1) << "call " << call;
  }
}

INSTANTIATE_TEST_SUITE_P(
    FuzzFindings, FfmpegFaults,
    ::testing::Values(
        // Options that fail to parse freed a static pad name.
        FfmpegFaultCase{"TmixOptionNotANumber", true, "tmix=frames=abc", 32, 4, 2, -1, false},
        FfmpegFaultCase{"TmedianOptionNotANumber", true, "tmedian=radius=abc", 32, 4, 2, -1, false},
        FfmpegFaultCase{"TmixUnknownOptionInAChain", false, "tmix=nosuchoption=1", 0, 0, 2, 0, false},
        // pad hands blend a row that starts off the SIMD alignment.
        FfmpegFaultCase{"TblendIntoPad", true, "tblend=all_mode=average,pad=101:111:28:50", 32, 4, 4, 1, false},
        // The clone padding cloned a frame that never came.
        FfmpegFaultCase{"TpadCloneWithoutFrames", true, "trim=end_frame=0,tpad=stop=7:stop_mode=clone", 32, 4,
                        3, -1, false},
        // A NaN level indexed drmeter's histogram at INT_MIN.
        FfmpegFaultCase{"DrmeterNanSample", false, "drmeter=length=0.01", 0, 0, 4, 0, true},
        // The same in astats' histogram, 8 GiB below it: a crash where
        // nothing is mapped there, silent damage where something is.
        FfmpegFaultCase{"AstatsNanSample", false, "astats", 0, 0, 4, 0, true},
        FfmpegFaultCase{"AstatsAfterHugeVolume", false, "volume=1e300,astats", 0, 0, 4, 0, false},
        // Odd-height inputs copied a chroma row past the output, before it
        // when vflip hands the picture bottom-up.
        FfmpegFaultCase{"VstackOddHeightVflip", true, "scale=116:95,split[a][b];[a][b]vstack,vflip", 32, 242, 3,
                        0, false},
        FfmpegFaultCase{"XstackOddSizeVflip", true,
                        "scale=95:95,split[a][b];[a][b]xstack=inputs=2:layout=0_0|w0_h0,vflip", 32, 242, 3, 0,
                        false},
        // End of text taken for a parsed number or channel name.
        FfmpegFaultCase{"PanEmptyGain", false, "pan=stereo|c0=", 0, 0, 2, 0, false},
        FfmpegFaultCase{"PanTrailingPlus", false, "pan=stereo|c0=c0+", 0, 0, 2, 0, false},
        // Sizes beyond int from a divisor or an expression.
        FfmpegFaultCase{"ScaleHugeDivisor", true, "scale=w=-1000000000:h=100", 32, 4, 2, 0, false},
        FfmpegFaultCase{"ScaleWidthBeyondInt", true, "scale=w=1e20:h=10", 32, 4, 2, -1, false},
        // Chroma planes below bwdif's minimum size.
        FfmpegFaultCase{"BwdifSmallChroma", true, "format=yuv410p,bwdif", 8, 6, 3, -1, false},
        // A pad count from an option: every pad reallocated the whole
        // array, which kept the caller busy for more than 25 s.
        FfmpegFaultCase{"VstackOf709kInputs", true, "split[a][b];[a][b]vstack=709k", 16, 8, 2, -1, false},
        // kerndeint copied the last four lines of planes that have fewer.
        FfmpegFaultCase{"KerndeintSmallPicture", true, "kerndeint", 8, 6, 2, -1, false},
        // pp read the line above pictures shorter than 16 lines (found by
        // the long fuzz run).
        FfmpegFaultCase{"PostprocShortPicture", true, "pp", 32, 16, 2, 0, false},
        // The picture thistogram keeps leaked with its graph (LeakSanitizer
        // reports it at the end of the sanitizer suite).
        FfmpegFaultCase{"ThistogramGraphReleased", true, "thistogram", 32, 16, 2, 0, false},
        // signature divided by a block size of 0 below 32x32: SIGFPE.
        FfmpegFaultCase{"SignatureSmallPicture", true, "signature", 16, 16, 2, -1, false},
        // Blocks read or written whole past small planes.
        FfmpegFaultCase{"FftdnoizSmallChroma", true, "format=yuv410p,fftdnoiz", 8, 6, 2, 0, false},
        FfmpegFaultCase{"Bm3dSmallChroma", true, "format=yuv410p,bm3d", 8, 6, 2, -1, false},
        // A negative number of wavelet steps counted down for ever.
        FfmpegFaultCase{"VaguedenoiserTinyPicture", true, "vaguedenoiser", 4, 4, 2, -1, false},
        // NV12 to planar chroma went out as aligned vectors into pad's window
        // of its larger frame, whose planes start anywhere: SIGSEGV in
        // ff_nv12ToUV_avx (found by the bounded fuzz run).
        FfmpegFaultCase{"Nv12ToPlanarIntoPad", true, "format=nv12,format=yuv420p,pad=112:112:50:34", 64, 32, 2, 0,
                        false},
        // NV12 chroma deinterleaved with aligned stores into a row pad
        // starts off the alignment (found by the long fuzz run).
        FfmpegFaultCase{"Nv12IntoPadWindow", true, "format=nv12,format=yuv420p,pad=iw+48:ih+58:24:29", 32, 4, 3,
                        0, false},
        // waveform tinted a gray output through its palette.
        FfmpegFaultCase{"WaveformOfGray", true, "format=gray,waveform", 32, 16, 2, 0, false},
        // A blur radius beyond half a row read past the row.
        FfmpegFaultCase{"AvgblurRadiusBeyondRow", true, "avgblur=sizeX=1024", 4, 4, 2, 0, false},
        // A sharp filter on extreme 16-bit pictures overflowed swscale's sums.
        FfmpegFaultCase{"ScaleToYa16WithSharpFilter", true,
                        "format=yuva444p16le,geq=lum='if(mod(Y+X\\,2)\\,65535\\,0)':a='if(mod(Y\\,2)\\,65535\\,0)',"
                        "scale=47:53:flags=lanczos,format=ya16le",
                        32, 32, 1, 0, false}),
    [](const ::testing::TestParamInfo<FfmpegFaultCase>& info) { return std::string(info.param.label); });

struct RoundTripCase {
  const char* label;
  int width;
  int height;
  int pattern;  // which test picture
  const char* description;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.label; }

class FfmpegFaultPixels : public ::testing::TestWithParam<RoundTripCase> {};

// An NV12 round trip is a plain interleave and back, so it must give every
// pixel back, whatever part of each row the assembly takes and whatever part
// is copied byte by byte.
TEST_P(FfmpegFaultPixels, Nv12RoundTripKeepsEveryPixel) {
  const RoundTripCase& c = GetParam();
  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  const Picture source = PatternPicture(c.width, c.height, c.pattern);
  Picture picture = source;
  VideoFrameInfo frame = picture.info();
  ASSERT_EQ(api.ProcessVideo(context, &frame, c.description), 1);
  EXPECT_EQ(picture.bytes, source.bytes);
  api.DestroyOstrelContext(context);
}

INSTANTIATE_TEST_SUITE_P(
    Nv12, FfmpegFaultPixels,
    ::testing::Values(
        // Chroma widths that are not a multiple of the vectors (35 here),
        // where the split of the chroma ends byte by byte.
        RoundTripCase{"Nv12OddChromaWidth", 70, 32, 0, "format=nv12,format=yuv420p"},
        RoundTripCase{"Nv21OddChromaWidth", 70, 32, 0, "format=nv21,format=yuv420p"},
        // Into a window of a padded picture and back out of it.
        RoundTripCase{"PadWindowAt0", 34, 6, 0,
                      "format=nv12,format=yuv420p,pad=iw+48:ih+58:0:30,crop=34:6:0:30"},
        RoundTripCase{"PadWindowAt16", 34, 6, 16,
                      "format=nv12,format=yuv420p,pad=iw+48:ih+58:16:30,crop=34:6:16:30"},
        RoundTripCase{"PadWindowAt24", 34, 6, 24,
                      "format=nv12,format=yuv420p,pad=iw+48:ih+58:24:30,crop=34:6:24:30"}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.label); });

// swaprect kept every frame whose expressions failed to evaluate: a player
// naming a bad expression lost a frame's worth of memory on every call.
TEST(FfmpegFaultMemory, SwaprectWithABadExpressionKeepsMemoryFlat) {
  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  Picture picture = PatternPicture(640, 480);  // 450 KiB a frame
  const auto call = [&] {
    VideoFrameInfo frame = picture.info();
    return api.ProcessVideo(context, &frame, "swaprect=w=foo");
  };
  for (int warm = 0; warm < 20; ++warm) ASSERT_EQ(call(), 0);
  const std::int64_t before = MemoryInUse();
  for (int round = 0; round < 200; ++round) ASSERT_EQ(call(), 0);
  const std::int64_t after = MemoryInUse();
  api.DestroyOstrelContext(context);
  if (MemoryGrowthMeasurable()) {
    // 200 leaked frames would be 88 MiB.
    EXPECT_LT(after, before + 16 * 1024 * 1024) << "grew from " << before << " to " << after << " bytes";
  }
}

// Once its transition was over, xfade took no more frames from its first
// input, so with split in front every frame stayed queued there. Past the
// transition (offset 1 s + duration 1 s, 50 frames at 25 per second) and the
// catch-up on the second input's backlog, each call must give back its own
// picture's luma (xfade works in 4:4:4, so chroma comes back resampled) and
// memory must stay flat.
TEST(FfmpegFaultMemory, XfadeAfterItsTransitionKeepsMemoryFlat) {
  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  constexpr int kWidth = 320, kHeight = 192;  // 90 KiB a frame
  int index = 0;
  const auto call = [&] {
    const Picture source = PatternPicture(kWidth, kHeight, index++);
    Picture picture = source;
    VideoFrameInfo frame = picture.info();
    const int result = api.ProcessVideo(context, &frame, "split[a][b];[a][b]xfade=duration=1:offset=1");
    const auto luma_end = std::next(picture.bytes.begin(), kWidth * kHeight);
    return result == 1 && std::equal(picture.bytes.begin(), luma_end, source.bytes.begin());
  };
  for (int warm = 0; warm < 100; ++warm) call();
  const std::int64_t before = MemoryInUse();
  int other = 0;
  for (int round = 0; round < 300; ++round) other += call() ? 0 : 1;
  const std::int64_t after = MemoryInUse();
  api.DestroyOstrelContext(context);
  EXPECT_EQ(other, 0) << "calls that did not give back their own picture";
  if (MemoryGrowthMeasurable()) {
    // 300 frames kept, in the 4:4:4 xfade works in, would be 53 MiB.
    EXPECT_LT(after, before + 8 * 1024 * 1024) << "grew from " << before << " to " << after << " bytes";
  }
}

// A .cube file whose DOMAIN_MIN line holds two numbers instead of three was
// taken as half a domain; it is refused now like any malformed entry.
TEST(FfmpegFaultFiles, Lut3dRefusesATruncatedDomainLine) {
  const fs::path file = TemporaryRoot() / "truncated-domain.cube";
  {
    std::ofstream cube(file);
    cube << "LUT_3D_SIZE 2\nDOMAIN_MIN 0 0\n";
    for (int i = 0; i < 8; ++i) cube << (i & 1) << " " << ((i >> 1) & 1) << " " << (i >> 2) << "\n";
  }
  // The path as an option value inside a graph description: forward
  // slashes, and the drive's colon escaped for both levels of parsing.
  std::string path = file.generic_string();
  std::string escaped;
  for (char c : path) escaped += c == ':' ? std::string("\\\\:") : std::string(1, c);
  const std::string description = "lut3d=file=" + escaped;

  const Exports& api = SharedRuntime();
  OstrelContext* context = api.CreateOstrelContext();
  ASSERT_NE(context, nullptr);
  Picture picture = PatternPicture(32, 16);
  VideoFrameInfo frame = picture.info();
  EXPECT_EQ(api.ProcessVideo(context, &frame, description.c_str()), 0) << description;

  // The same table with the whole line is taken.
  {
    std::ofstream cube(file);
    cube << "LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\n";
    for (int i = 0; i < 8; ++i) cube << (i & 1) << " " << ((i >> 1) & 1) << " " << (i >> 2) << "\n";
  }
  const std::string again = description + ":interp=nearest";  // another text, so the graph is rebuilt
  frame = picture.info();
  EXPECT_EQ(api.ProcessVideo(context, &frame, again.c_str()), 1) << again;
  api.DestroyOstrelContext(context);
  fs::remove(file);
}

}  // namespace
}  // namespace ostrel_test
