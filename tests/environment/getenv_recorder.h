// The test program's own getenv and secure_getenv, exported so that every
// library loaded into it, the Ostrel library and its codec folder included,
// binds its calls to them; while recording they note each name asked for and
// the file of the code that asked. Calls the C library makes inside itself
// (the loader's LD_LIBRARY_PATH, setlocale's LANG and LC_*, tzset's TZ) do
// not go through the exported symbol and are not seen.
#pragma once

#include <string>
#include <vector>

namespace ostrel_test {

struct EnvironmentRead {
  std::string name;
  std::string caller;  // the file of the module that called; empty when unknown
};

// Starts recording, dropping what was recorded before.
void StartRecordingEnvironmentReads();
// Stops recording and returns what was recorded since the start, in order.
std::vector<EnvironmentRead> StopRecordingEnvironmentReads();

}  // namespace ostrel_test
