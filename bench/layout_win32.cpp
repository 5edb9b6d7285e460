#include "host_library.h"

namespace ostrel_bench {

// The harness runs from <layout>/lostrel-4/.
std::string LayoutDirectory() {
  return ostrel_host::platform::ExecutableFile().parent_path().parent_path().u8string();
}

}  // namespace ostrel_bench
