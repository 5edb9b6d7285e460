#pragma once

namespace ostrel {

// The three codec libraries, in load order.
enum class CodecLibrary { avfilter, avutil, avcodec };
constexpr int kCodecLibraryCount = 3;

}  // namespace ostrel
