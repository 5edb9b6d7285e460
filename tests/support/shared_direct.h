// The direct graphs' functions from the libraries the shared run-time loaded,
// so that a reference graph runs on the very instances the library uses.
#pragma once

#include "direct_graph.h"

namespace ostrel_test {

// Resolved once; throws when the codec folder lacks one of them.
const ostrel_direct::DirectFunctions& SharedDirectFunctions();

}  // namespace ostrel_test
