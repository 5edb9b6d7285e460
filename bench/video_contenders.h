// ProcessVideo through the loaded library, the direct libavfilter loop and
// the floor of any in-place path that hands the frame to FFmpeg (one copy of
// the frame in and one back out), as contenders that process one picture
// over and over.
#pragma once

#include <memory>
#include <string>

#include "contender.h"
#include "rows.h"

namespace ostrel_bench {

// A new context of the library; its graph is built on the first frame.
std::unique_ptr<Contender> MakeLibraryVideo(const VideoCase& c);
// Null when the graph does not build.
std::unique_ptr<Contender> MakeDirectVideo(const VideoCase& c);
std::unique_ptr<Contender> MakeTwoCopies(const VideoCase& c);

// A new context of the library with "video_threads" set to `threads`,
// timed by the wall clock; null when the library refuses the option.
std::unique_ptr<Contender> MakeThreadedLibraryVideo(const ThreadsCase& c, int threads);

// The case's description with the LUT file's path in place of "{cube}"; the
// file is written on first use and removed at exit.
std::string ThreadsDescription(const ThreadsCase& c);

}  // namespace ostrel_bench
