// The census's reference: one case's frames or blocks through the library
// and through Debian's own ffmpeg (5.1) on the same input, the library's
// conversions applied to ffmpeg's output (I420 at the host's size, fitted as
// the library fits it; audio pinned to the block's format as the library
// pins it, then atempo at 1), and the difference measured. Results are
// key=value lines, as for the other modes; Verdict() turns them into the
// table's column.
#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "case_run.h"

namespace census {

namespace fs = std::filesystem;

// Calls run through the library for the comparison: two seconds of video,
// about 4.6 s of audio.
constexpr int kReferenceVideoCalls = 50;
constexpr int kReferenceAudioCalls = 200;

// Runs the case's calls through the library twice (two contexts, to see
// whether its output is random) and through `ffmpeg` twice (the same), and
// writes ref_* values. Returns the exit code (0 when it compared or found
// why it could not).
int RunReference(const fs::path& library, const fs::path& ffmpeg, const CaseSettings& settings,
                 std::FILE* out);

// What a reference run's values say, for the table: "matches 5.1",
// "differs by version (why)", "4.3 fault, patched (...)" or a measured
// difference nothing explains. `values` are the child's key=value lines;
// empty when no reference ran.
struct ReferenceVerdict {
  std::string column;   // the table's cell
  bool unexplained = false;
  bool compared = false;
};
ReferenceVerdict Verdict(Path path, const std::string& text, const std::map<std::string, std::string>& values);

// The table's section on the reference: how the column was made, what its
// verdicts count, the differences explained and the cases nothing explains.
struct ReferenceRow {
  Path path;
  std::string text;
  ReferenceVerdict verdict;
};
void WriteReferenceSection(std::ostream& out, const std::vector<ReferenceRow>& rows);

}  // namespace census
