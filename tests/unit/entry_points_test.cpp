// Resolving the entry-point table: every name once, in table order, and a
// required name that does not resolve fails the whole table instead of
// leaving a null, where an optional one is left null; clearing it leaves no
// entry behind.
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
  fake.asked.push_back(std::string(kCodecLibraryFiles[static_cast<int>(library)].name) + ":" + name);
  return name == fake.missing ? nullptr : &fake.dummy;
}

// Every row of the table as "library:function", in table order.
std::vector<std::string> TableRows() {
  std::vector<std::string> rows;
#define OSTREL_ROW(library, function) rows.push_back(#library ":" #function);
  OSTREL_CODEC_ENTRY_POINTS(OSTREL_ROW)
  OSTREL_OPTIONAL_CODEC_ENTRY_POINTS(OSTREL_ROW)
#undef OSTREL_ROW
  return rows;
}

std::size_t FilledEntries(const CodecEntryPoints& table) {
  std::size_t filled = 0;
#define OSTREL_FILLED(library, function) filled += table.function != nullptr;
  OSTREL_CODEC_ENTRY_POINTS(OSTREL_FILLED)
  OSTREL_OPTIONAL_CODEC_ENTRY_POINTS(OSTREL_FILLED)
#undef OSTREL_FILLED
  return filled;
}

TEST(ResolveEntryPoints, AsksForEveryNameFromItsLibraryInTableOrder) {
  FakeLibraries fake;
  CodecEntryPoints table;
  ASSERT_TRUE(ResolveEntryPoints(table, Resolve, &fake));
  EXPECT_EQ(fake.asked, TableRows());
  EXPECT_EQ(FilledEntries(table), TableRows().size());
}

TEST(ClearEntryPoints, LeavesEveryEntryNull) {
  FakeLibraries fake;
  CodecEntryPoints table;
  ASSERT_TRUE(ResolveEntryPoints(table, Resolve, &fake));
  ClearEntryPoints(table);
  EXPECT_EQ(FilledEntries(table), 0u);
}

TEST(ResolveEntryPoints, FailsAtANameThatDoesNotResolve) {
  for (const char* missing : {"avfilter_register_all", "av_frame_alloc", "avcodec_fill_audio_frame"}) {
    FakeLibraries fake;
    fake.missing = missing;
    CodecEntryPoints table;
    EXPECT_FALSE(ResolveEntryPoints(table, Resolve, &fake)) << missing;
    EXPECT_NE(fake.asked.back().find(missing), std::string::npos) << "resolution went on past " << missing;
  }
}

// InitOstrel's reason names the function the libraries lack, as
// "library:function".
TEST(ResolveEntryPoints, NamesTheNameThatDoesNotResolve) {
  for (const char* missing : {"avfilter_register_all", "av_log_format_line2", "avcodec_fill_audio_frame"}) {
    FakeLibraries fake;
    fake.missing = missing;
    CodecEntryPoints table;
    const char* named = nullptr;
    EXPECT_FALSE(ResolveEntryPoints(table, Resolve, &fake, &named)) << missing;
    ASSERT_NE(named, nullptr) << missing;
    EXPECT_EQ(std::string(named), fake.asked.back());
  }
  FakeLibraries complete;
  CodecEntryPoints table;
  const char* named = nullptr;
  EXPECT_TRUE(ResolveEntryPoints(table, Resolve, &complete, &named));
  EXPECT_EQ(named, nullptr);
}

// A plain FFmpeg lacks the bundle's own additions: the table still resolves,
// without them.
TEST(ResolveEntryPoints, LeavesAnOptionalNameThatDoesNotResolveNull) {
  FakeLibraries fake;
  fake.missing = "av_buffer_account_select";
  CodecEntryPoints table;
  ASSERT_TRUE(ResolveEntryPoints(table, Resolve, &fake));
  EXPECT_EQ(table.av_buffer_account_select, nullptr);
  EXPECT_NE(table.avcodec_fill_audio_frame, nullptr);
  EXPECT_EQ(FilledEntries(table), TableRows().size() - 1);
}

}  // namespace
}  // namespace ostrel
