#include <windows.h>

#include "stack_thread.h"

namespace ostrel_test {
namespace {

DWORD WINAPI RunBody(void* body) {
  (*static_cast<const std::function<void()>*>(body))();
  return 0;
}

}  // namespace

bool RunOnThreadWithStack(std::size_t stack_bytes, const std::function<void()>& body) {
  // The size reserved for the stack, as a program's linker setting gives its
  // threads, rather than the part committed at the start.
  HANDLE thread = CreateThread(nullptr, stack_bytes, RunBody, const_cast<std::function<void()>*>(&body),
                               STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread == nullptr) return false;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return true;
}

}  // namespace ostrel_test
