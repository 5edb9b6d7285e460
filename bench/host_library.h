// The library as a host sees it: loaded by file name from a layout with
// lostrel-4/ beside it, its six exports resolved, InitOstrel called once.
#pragma once

#include <string>

#include "host/library.h"
#include "ostrel.h"

namespace ostrel_bench {

using HostExports = ostrel_host::OstrelApi;

// The layout the build made, the library file in it and its codec folder.
// On Linux the bench binary's run path points into the codec folder; the
// Windows harness sits in the codec folder itself, so that its own imports
// of FFmpeg are the very DLLs the library loads (layout_*.cpp).
std::string LayoutDirectory();
std::string LayoutLibrary();
std::string LayoutCodecFolder();

// The process-wide loaded and initialised library. Exits the program with a
// message when it cannot be loaded or initialised: no row means anything then.
const HostExports& Library();

// A context of the loaded library, destroyed with its owner.
class HostContext {
 public:
  HostContext() : context_(Library().CreateOstrelContext()) {}
  ~HostContext() { Library().DestroyOstrelContext(context_); }
  HostContext(const HostContext&) = delete;
  HostContext& operator=(const HostContext&) = delete;
  OstrelContext* get() const { return context_; }

 private:
  OstrelContext* context_;
};

}  // namespace ostrel_bench
