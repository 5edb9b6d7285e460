// Resolving the entry-point table: every name in table order, and a name
// that does not resolve fails the whole table instead of leaving a null.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/codec_entry_points.h"

namespace ostrel {
namespace {

struct FakeLibraries {
  std::string missing;
  std::vector<std::string> asked;
  int dummy = 0;
};

void* Resolve(void* user, CodecLibrary library, const char* name) {
  auto& fake = *static_cast<FakeLibraries*>(user);
  const char* prefix = library == CodecLibrary::avfilter ? "avfilter:" : library == CodecLibrary::avutil ? "avutil:" : "avcodec:";
  fake.asked.push_back(std::string(prefix) + name);
  return name == fake.missing ? nullptr : &fake.dummy;
}

TEST(ResolveEntryPoints, AsksForEveryNameFromItsLibraryInTableOrder) {
  FakeLibraries fake;
  CodecEntryPoints table;
  ASSERT_TRUE(ResolveEntryPoints(table, Resolve, &fake));
  ASSERT_GE(fake.asked.size(), 25u);
  EXPECT_EQ(fake.asked.front(), "avfilter:avfilter_register_all");
  EXPECT_EQ(fake.asked[1], "avfilter:avfilter_get_by_name");
  EXPECT_EQ(fake.asked.back(), "avcodec:avcodec_fill_audio_frame");
  EXPECT_NE(table.av_frame_alloc, nullptr);
  EXPECT_NE(table.avcodec_fill_audio_frame, nullptr);
}

TEST(ResolveEntryPoints, FailsAtANameThatDoesNotResolve) {
  for (const char* missing : {"avfilter_register_all", "av_buffersrc_write_frame", "avcodec_fill_audio_frame"}) {
    FakeLibraries fake;
    fake.missing = missing;
    CodecEntryPoints table;
    EXPECT_FALSE(ResolveEntryPoints(table, Resolve, &fake)) << missing;
    EXPECT_NE(fake.asked.back().find(missing), std::string::npos) << "resolution went on past " << missing;
  }
}

}  // namespace
}  // namespace ostrel
