// ProcessAudio through the loaded library and the direct libavfilter loop, as
// contenders that process successive blocks of the shared signal.
#pragma once

#include <memory>

#include "contender.h"
#include "rows.h"

namespace ostrel_bench {

const ProgrammeSignal& Signal(SampleKind kind);

// A new context of the library; its graph is built on the first block.
// `write_back` is given to SetOstrelOption's "audio_write_back" unless null.
std::unique_ptr<Contender> MakeLibraryAudio(const AudioCase& c, const char* write_back = nullptr);
// Null when the graph does not build or, checked once per case, when its
// output differs from the library's.
std::unique_ptr<Contender> MakeDirectAudio(const AudioCase& c);

}  // namespace ostrel_bench
