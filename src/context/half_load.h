// Which codec load a half's graph belongs to, checked by each path itself.
// Graphs are made by the libraries of one load; after UninitOstrel and a new
// InitOstrel those may sit at other addresses, so a graph of an earlier load
// is never called or freed, only forgotten.
#pragma once

#include "context/ostrel_context.h"
#include "runtime/codec_runtime.h"

namespace ostrel {

// Makes the half one of the current load, forgetting (without a call into
// FFmpeg) a graph of an earlier one. Only while initialised, when a current
// load exists.
template <typename Half>
void AdoptCurrentLoad(Half& half, void (*forget)(Half&)) {
  if (half.load == CurrentLoad()) return;
  forget(half);
  half.load = CurrentLoad();
}

// Lets the half's graph go: `release` frees it through the libraries loaded
// now when they made it, `forget` drops it otherwise (a graph of an earlier
// load, or one left after the libraries went). Either way the half holds no
// graph and rebuilds on its next call.
template <typename Half>
void ReleaseGraphOfCurrentLoad(Half& half, void (*release)(Half&, HalfState), void (*forget)(Half&)) {
  if (!CodecReady() || half.load != CurrentLoad()) return forget(half);
  release(half, HalfState::kNoGraph);
  half.rebuild = true;
}

}  // namespace ostrel
