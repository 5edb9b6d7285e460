// ProcessVideo through the loaded library, the direct libavfilter loop and
// the floor of any in-place path that hands the frame to FFmpeg (one copy of
// the frame in and one back out), as contenders that process one picture
// over and over.
#pragma once

#include <memory>

#include "contender.h"
#include "rows.h"

namespace ostrel_bench {

// A new context of the library; its graph is built on the first frame.
std::unique_ptr<Contender> MakeLibraryVideo(const VideoCase& c);
// Null when the graph does not build.
std::unique_ptr<Contender> MakeDirectVideo(const VideoCase& c);
std::unique_ptr<Contender> MakeTwoCopies(const VideoCase& c);

}  // namespace ostrel_bench
