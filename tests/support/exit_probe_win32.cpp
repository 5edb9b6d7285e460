// A DLL whose unloading at process exit calls the UninitOstrel it was given,
// as a plugin that ends the library from its own DllMain does, and then ends
// the process with a code that says it got there (tests/blackbox/overlap_test.cpp).
#include <windows.h>

#include "ostrel.h"

namespace {
PFN_UninitOstrel uninit_at_exit = nullptr;
}

extern "C" __declspec(dllexport) void SetUninitAtExit(PFN_UninitOstrel uninit) { uninit_at_exit = uninit; }

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH && uninit_at_exit != nullptr) {
    uninit_at_exit();
    TerminateProcess(GetCurrentProcess(), 7);
  }
  return TRUE;
}
