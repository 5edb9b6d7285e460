// The codec libraries of a lostrel-N folder, one row each. The loader opens
// the first three and resolves the entry-point table from them; the others are
// their dependencies, which the platform layer loads from the same folder. The
// host reads the same rows to name the files it looks for, so a new library or
// a new major version is one line here. Plain data only: the host includes it
// without the rest of the run-time.
#pragma once

// X(name, major): the libraries the loader opens, in load order.
#define OSTREL_OPENED_CODEC_LIBRARIES(X) \
  X(avfilter, 7)                         \
  X(avutil, 56)                          \
  X(avcodec, 58)

// X(name, major): what those need from the folder.
#define OSTREL_DEPENDENT_CODEC_LIBRARIES(X) \
  X(swscale, 5)                             \
  X(swresample, 3)                          \
  X(avformat, 58)

// X(name, major): what the GPL bundle's libavfilter needs besides.
#define OSTREL_GPL_CODEC_LIBRARIES(X) X(postproc, 55)

// A library's file names: the bundle's own, built with a private suffix so
// that it is never taken for a player's FFmpeg of the same version (nor the
// player's for it), and FFmpeg's usual name, for a folder filled with a stock
// build.
#if defined(_WIN32)
#define OSTREL_PRIVATE_FILE_NAME(name, major) #name "-ostrel-" #major ".dll"
#define OSTREL_PLAIN_FILE_NAME(name, major) #name "-" #major ".dll"
#else
#define OSTREL_PRIVATE_FILE_NAME(name, major) "lib" #name "-ostrel.so." #major
#define OSTREL_PLAIN_FILE_NAME(name, major) "lib" #name ".so." #major
#endif

namespace ostrel {

// The codec folder is lostrel-N beside the library's own file: the highest N
// from kHighestCodecFolderNumber down to kLowestCodecFolderNumber that is a
// folder, so a newer bundle can sit beside an older one.
inline constexpr char kCodecFolderPrefix[] = "lostrel-";
inline constexpr int kHighestCodecFolderNumber = 20;
inline constexpr int kLowestCodecFolderNumber = 2;

// The libraries the loader opens, in load order.
enum class CodecLibrary {
#define OSTREL_LIBRARY_ENUMERATOR(name, major) name,
  OSTREL_OPENED_CODEC_LIBRARIES(OSTREL_LIBRARY_ENUMERATOR)
#undef OSTREL_LIBRARY_ENUMERATOR
};

#define OSTREL_COUNT_LIBRARY(name, major) +1
inline constexpr int kOpenedCodecLibraryCount = 0 OSTREL_OPENED_CODEC_LIBRARIES(OSTREL_COUNT_LIBRARY);
#undef OSTREL_COUNT_LIBRARY

struct CodecLibraryFiles {
  const char* name;  // as FFmpeg calls it ("avfilter")
  const char* private_name;
  const char* plain_name;
  bool opened;    // by the loader itself, not only as a dependency
  bool gpl_only;  // absent from an LGPL bundle
};

#define OSTREL_FILES_ROW(name, major, opened, gpl_only) \
  {#name, OSTREL_PRIVATE_FILE_NAME(name, major), OSTREL_PLAIN_FILE_NAME(name, major), opened, gpl_only},
#define OSTREL_OPENED_ROW(name, major) OSTREL_FILES_ROW(name, major, true, false)
#define OSTREL_DEPENDENT_ROW(name, major) OSTREL_FILES_ROW(name, major, false, false)
#define OSTREL_GPL_ROW(name, major) OSTREL_FILES_ROW(name, major, false, true)
// Opened libraries first, in CodecLibrary order, so kCodecLibraryFiles[library]
// is that library's row.
inline constexpr CodecLibraryFiles kCodecLibraryFiles[] = {
    OSTREL_OPENED_CODEC_LIBRARIES(OSTREL_OPENED_ROW)
    OSTREL_DEPENDENT_CODEC_LIBRARIES(OSTREL_DEPENDENT_ROW)
    OSTREL_GPL_CODEC_LIBRARIES(OSTREL_GPL_ROW)};
#undef OSTREL_FILES_ROW
#undef OSTREL_OPENED_ROW
#undef OSTREL_DEPENDENT_ROW
#undef OSTREL_GPL_ROW

}  // namespace ostrel
