#include "runtime/call_gate.h"

#include <atomic>
#include <cstdint>

#include "runtime/platform.h"

// Helgrind sees only locks and thread starts as ordering, not atomics. These
// client requests tell it what the gate orders: what a call did inside comes
// before the change that waited for it, and the change before the calls that
// enter after it. Outside valgrind each is a few register instructions.
#if __has_include(<valgrind/helgrind.h>)
#include <valgrind/helgrind.h>
#define OSTREL_GATE_BEFORE(address) ANNOTATE_HAPPENS_BEFORE(address)
#define OSTREL_GATE_AFTER(address) ANNOTATE_HAPPENS_AFTER(address)
#else
#define OSTREL_GATE_BEFORE(address) ((void)0)
#define OSTREL_GATE_AFTER(address) ((void)0)
#endif

namespace ostrel {
namespace {

// The calls inside, and in the top bit whether the gate is closed. One word,
// so that a call's increment and a change's closing are ordered against each
// other: either the change sees the call counted, or the call sees the gate
// closed. A refused call counts itself for a moment; the change waits past it.
// On a cache line of its own, so that calls on several threads contend only
// for the counter itself.
constexpr std::uint32_t kClosed = std::uint32_t{1} << 31;
alignas(64) std::atomic<std::uint32_t> gate{0};

}  // namespace

bool TryEnterCall() {
  const std::uint32_t before = gate.fetch_add(1, std::memory_order_acquire);
  if ((before & kClosed) == 0) {
    OSTREL_GATE_AFTER(&gate);
    return true;
  }
  gate.fetch_sub(1, std::memory_order_relaxed);
  return false;
}

void EnterCallWaiting() {
  for (unsigned round = 0;; ++round) {
    if ((gate.load(std::memory_order_relaxed) & kClosed) == 0 && TryEnterCall()) return;
    platform::PauseWhileWaiting(round);
  }
}

void LeaveCall() {
  OSTREL_GATE_BEFORE(&gate);
  gate.fetch_sub(1, std::memory_order_release);
}

LoadingLock::LoadingLock() { platform::LockLoading(); }
LoadingLock::~LoadingLock() { platform::UnlockLoading(); }

ClosedGate::ClosedGate() {
  gate.fetch_or(kClosed, std::memory_order_relaxed);
  for (unsigned round = 0; (gate.load(std::memory_order_acquire) & ~kClosed) != 0; ++round) {
    // A host that ends the library from its own unloading at exit: the
    // threads counted inside were stopped mid-call and never leave.
    if (platform::OtherThreadsStoppedForExit()) break;
    platform::PauseWhileWaiting(round);
  }
  OSTREL_GATE_AFTER(&gate);
}

ClosedGate::~ClosedGate() {
  OSTREL_GATE_BEFORE(&gate);
  gate.fetch_and(~kClosed, std::memory_order_release);
}

}  // namespace ostrel
