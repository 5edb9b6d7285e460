// What a Windows host's loader sees in the shipped files: ostrel.dll exports
// exactly its undecorated names, and nothing shipped needs a DLL that a
// player's machine lacks (the MinGW run-time DLLs above all).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "pe_image.h"
#include "test_support.h"

namespace ostrel_test {
namespace {

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

TEST(ShippedFiles, OstrelExportsExactlyItsTenUndecoratedNames) {
  PeTables tables;
  std::string error;
  ASSERT_TRUE(ReadPeTables(BuiltLibrary(), &tables, &error)) << error;
  EXPECT_TRUE(tables.is_i386_dll);
  const std::set<std::string> expected = {"InitOstrel",           "UninitOstrel", "CreateOstrelContext",
                                          "DestroyOstrelContext", "ProcessAudio", "ProcessVideo",
                                          "SetOstrelOption",      "SetOstrelLogCallback",
                                          "GetOstrelDelay",       "ResetOstrelContext"};
  // A decorated name (_InitOstrel, InitOstrel@0) or any further name differs.
  EXPECT_EQ(std::set<std::string>(tables.export_names.begin(), tables.export_names.end()), expected)
      << "exported: " << Joined(tables.export_names);
  EXPECT_EQ(tables.export_names.size(), expected.size());
  // Ordinal-only slots would be further exports without a name.
  EXPECT_EQ(tables.exported_functions, expected.size());
}

TEST(ShippedFiles, OstrelImportsOnlyWindowsDlls) {
  PeTables tables;
  std::string error;
  ASSERT_TRUE(ReadPeTables(BuiltLibrary(), &tables, &error)) << error;
  EXPECT_FALSE(tables.imported_dlls.empty());
  for (const std::string& name : tables.imported_dlls) {
    EXPECT_TRUE(IsWindowsSystemDll(name)) << "ostrel.dll imports " << name;
  }
}

TEST(ShippedFiles, CodecDllsImportOnlyWindowsDllsAndEachOther) {
  std::set<std::string> bundle;
  for (const auto& entry : fs::directory_iterator(CodecFolder())) {
    if (entry.is_regular_file()) bundle.insert(entry.path().filename().string());  // not fonts/
  }
  for (const std::string& file : CodecLibraryFileNames()) EXPECT_EQ(bundle.count(file), 1u) << file;
  for (const std::string& file : bundle) {
    SCOPED_TRACE(file);
    PeTables tables;
    std::string error;
    ASSERT_TRUE(ReadPeTables(CodecFolder() / file, &tables, &error)) << error;
    EXPECT_TRUE(tables.is_i386_dll);
    for (const std::string& name : tables.imported_dlls) {
      EXPECT_TRUE(IsWindowsSystemDll(name) || bundle.count(name) != 0) << file << " imports " << name;
    }
  }
}

// The external libraries linked into the FFmpeg DLLs (zimg, soxr, FreeType,
// FriBidi, HarfBuzz, libass, Rubber Band) stay inside them: every export is
// one of FFmpeg's own.
TEST(ShippedFiles, CodecDllsExportOnlyFfmpegNames) {
  const char* const own_prefixes[] = {"av", "sws", "swr", "postproc", "pp_", "ff_"};
  for (const auto& entry : fs::directory_iterator(CodecFolder())) {
    if (!entry.is_regular_file()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    PeTables tables;
    std::string error;
    ASSERT_TRUE(ReadPeTables(entry.path(), &tables, &error)) << error;
    EXPECT_FALSE(tables.export_names.empty());
    for (const std::string& name : tables.export_names) {
      bool own = false;
      for (const char* prefix : own_prefixes) own = own || name.rfind(prefix, 0) == 0;
      EXPECT_TRUE(own) << name;
    }
  }
}

}  // namespace
}  // namespace ostrel_test
