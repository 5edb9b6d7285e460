// Calls a function the way a 32-bit Windows host calls a cdecl export:
// arguments pushed right to left, the caller pops them afterwards. The probe
// records how far the callee moved the stack pointer (a __stdcall callee pops
// its own arguments) and whether it kept the registers Windows' calling
// conventions make callee-saved.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace ostrel_test {

struct CdeclCall {
  std::uint32_t result = 0;      // EAX after the call
  std::int32_t stack_moved = 0;  // bytes the callee left ESP above where it found it
  bool ebx_kept = false;
  bool esi_kept = false;
  bool edi_kept = false;
};

// `misalign` (0, 4, 8 or 12) is how far ESP sits below a 16-byte boundary at
// the call instruction: Windows hosts guarantee only 4-byte alignment.
CdeclCall CallCdecl(const void* function, std::initializer_list<std::uint32_t> arguments,
                    std::uint32_t misalign);

template <typename T>
std::uint32_t Word(T* pointer) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(pointer));
}

}  // namespace ostrel_test
