// The interface as a 32-bit Windows host sees it: exports resolved with
// GetProcAddress and called as cdecl from a stack that may be only 4-byte
// aligned, and records laid out by byte offset rather than by our header.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdecl_probe.h"
#include "pictures.h"
#include "test_support.h"

#if !defined(_WIN32) || defined(_WIN64)
#error "These tests are for 32-bit Windows, where ostrel.h checks the record layout"
#endif

namespace ostrel_test {
namespace {

std::int32_t __stdcall PopsItsOwnArguments(std::int32_t a, std::int32_t b) { return a - b; }

// Without this the tests below could pass with a probe that sees nothing.
TEST(CdeclProbe, SeesAStdcallCalleePopItsArguments) {
  const CdeclCall call = CallCdecl(reinterpret_cast<const void*>(&PopsItsOwnArguments), {9, 4}, 4);
  EXPECT_EQ(call.result, 5u);
  EXPECT_EQ(call.stack_moved, 8);
}

struct StackCase {
  const char* label;
  std::uint32_t misalign;
};

void PrintTo(const StackCase& c, std::ostream* os) { *os << c.label; }

class CdeclExports : public ::testing::TestWithParam<StackCase> {
 protected:
  std::uint32_t Call(const char* name, std::initializer_list<std::uint32_t> arguments) {
    const void* function = library_->Symbol(name);
    EXPECT_NE(function, nullptr) << name;
    if (function == nullptr) return 0;
    const CdeclCall call = CallCdecl(function, arguments, GetParam().misalign);
    EXPECT_EQ(call.stack_moved, 0) << name << " popped its own arguments (not cdecl)";
    EXPECT_TRUE(call.ebx_kept) << name << " changed EBX";
    EXPECT_TRUE(call.esi_kept) << name << " changed ESI";
    EXPECT_TRUE(call.edi_kept) << name << " changed EDI";
    return call.result;
  }

  CodecLayout layout_;
  std::unique_ptr<LoadedLibrary> library_;
};

// Every export, doing real work (graphs built, FFmpeg called), so that code
// that assumed 16-byte stack alignment would fault on the misaligned runs.
TEST_P(CdeclExports, EveryExportBalancesTheStackAndKeepsSavedRegisters) {
  std::string error;
  library_ = layout_.LoadWithCodecFolder(&error);
  ASSERT_NE(library_, nullptr) << error;

  ASSERT_EQ(Call("InitOstrel", {}), 1u);
  auto* context = reinterpret_cast<OstrelContext*>(std::uintptr_t(Call("CreateOstrelContext", {})));
  ASSERT_NE(context, nullptr);

  Picture picture = PatternPicture(32, 16);
  const Picture source = picture;
  VideoFrameInfo frame = picture.info();
  const char* hflip = "hflip";
  EXPECT_EQ(Call("ProcessVideo", {Word(context), Word(&frame), Word(hflip)}), 1u);
  EXPECT_EQ(picture.at(0, 0, 0), source.at(0, 31, 0));
  EXPECT_EQ(picture.at(2, 0, 7), source.at(2, 15, 7));

  std::vector<std::int16_t> samples(2 * 1024);
  const char* chain = "volume=0.5";
  bool changed = false;
  for (int call = 0; call < 20 && !changed; ++call) {
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>((i * 37 + call) % 2000);
    const auto before = samples;
    AudioBlockInfo block{2, 16, 0, 1024, samples.data()};
    ASSERT_EQ(Call("ProcessAudio", {Word(context), Word(&block), 44100u, 150u, Word(chain)}), 1u);
    changed = samples != before;
  }
  EXPECT_TRUE(changed) << "no audio output within 20 blocks";

  Call("DestroyOstrelContext", {Word(context)});
  Call("UninitOstrel", {});
}

INSTANTIATE_TEST_SUITE_P(StackAlignments, CdeclExports,
                         ::testing::Values(StackCase{"Aligned16", 0}, StackCase{"Off4", 4}, StackCase{"Off8", 8},
                                           StackCase{"Off12", 12}),
                         [](const ::testing::TestParamInfo<StackCase>& info) { return std::string(info.param.label); });

// The records a host builds from the documented offsets, each ending right
// before an inaccessible page so that a read past its size faults.
template <typename T>
void Put(GuardedBuffer& record, std::size_t offset, T value) {
  std::memcpy(record.data() + offset, &value, sizeof value);
}

class RecordOffsets : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = layout_.LoadWithCodecFolder(&error);
    ASSERT_NE(library_, nullptr) << error;
    ASSERT_EQ(api().InitOstrel(), 1);
  }
  void TearDown() override {
    if (library_ != nullptr) api().UninitOstrel();
  }
  const Exports& api() const { return library_->api(); }

  CodecLayout layout_;
  std::unique_ptr<LoadedLibrary> library_;
};

TEST_F(RecordOffsets, VideoFrameInfoAt16And20And24WithTheFirst16BytesUntouched) {
  OstrelContext* context = api().CreateOstrelContext();
  Picture picture = PatternPicture(48, 16);
  const Picture source = picture;
  GuardedBuffer record(28);
  for (std::size_t i = 0; i < 16; ++i) record.data()[i] = static_cast<std::uint8_t>(0xA0 + i);
  Put<std::int32_t>(record, 16, 48);
  Put<std::int32_t>(record, 20, 16);
  Put<std::uint32_t>(record, 24, Word(picture.bytes.data()));

  EXPECT_EQ(api().ProcessVideo(context, reinterpret_cast<VideoFrameInfo*>(record.data()), "hflip"), 1);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 48; ++x) ASSERT_EQ(picture.at(0, x, y), source.at(0, 47 - x, y)) << x << "," << y;
  }
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(record.data()[i], 0xA0 + i) << "host byte " << i;
  api().DestroyOstrelContext(context);
}

TEST_F(RecordOffsets, AudioBlockInfoAt0And4And8And12And16ReadsLikeTheHeaderRecord) {
  // Two contexts fed the same blocks, one through the byte-built record and
  // one through the header's struct, must hand back the same bytes.
  OstrelContext* by_offset = api().CreateOstrelContext();
  OstrelContext* by_header = api().CreateOstrelContext();
  GuardedBuffer record(20);
  bool changed = false;
  for (int call = 0; call < 20; ++call) {
    std::vector<float> samples(2 * 512);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = float((i * 7 + call * 3) % 100) / 200.0f;
    auto copy = samples;
    const auto before = samples;
    Put<std::int32_t>(record, 0, 2);
    Put<std::int32_t>(record, 4, 32);
    Put<std::int32_t>(record, 8, 1);
    Put<std::int32_t>(record, 12, 512);
    Put<std::uint32_t>(record, 16, Word(samples.data()));
    AudioBlockInfo header_block{2, 32, 1, 512, copy.data()};
    ASSERT_EQ(api().ProcessAudio(by_offset, reinterpret_cast<AudioBlockInfo*>(record.data()), 48000, 125,
                                 "volume=0.5"),
              1);
    ASSERT_EQ(api().ProcessAudio(by_header, &header_block, 48000, 125, "volume=0.5"), 1);
    ASSERT_EQ(samples, copy) << "call " << call;
    changed = changed || samples != before;
  }
  EXPECT_TRUE(changed) << "no audio output within 20 blocks";
  api().DestroyOstrelContext(by_offset);
  api().DestroyOstrelContext(by_header);
}

}  // namespace
}  // namespace ostrel_test
