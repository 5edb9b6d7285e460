#include "shared_direct.h"

#include <stdexcept>
#include <string>

#include "test_support.h"

namespace ostrel_test {

const ostrel_direct::DirectFunctions& SharedDirectFunctions() {
  static const ostrel_direct::DirectFunctions functions = [] {
    ostrel_direct::DirectFunctions resolved;
    std::string missing;
    auto resolve = [](void*, const char* library, const char* function) {
      return SharedCodecSymbol(library, function);
    };
    if (!ostrel_direct::ResolveDirectFunctions(&resolved, resolve, nullptr, &missing)) {
      throw std::runtime_error("the shared codec folder lacks " + missing);
    }
    return resolved;
  }();
  return functions;
}

}  // namespace ostrel_test
