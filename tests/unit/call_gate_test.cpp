// The call gate by itself: what a closed gate refuses, and that closing and
// waiting entries really wait. Each wait is checked by order, not by time: the
// side that must come first sets a flag just before it lets the other go.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/call_gate.h"

namespace ostrel {
namespace {

// Long enough that a gate that does not wait lets the other side through
// before the flag is set.
void Linger() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

TEST(CallGate, AClosedGateRefusesAndAnOpenedOneAdmits) {
  {
    LoadingLock loading;
    ClosedGate closed;
    CallPass refused(CallPass::kRefuseWhileClosed);
    EXPECT_FALSE(refused.inside());
  }
  CallPass admitted(CallPass::kRefuseWhileClosed);
  EXPECT_TRUE(admitted.inside());
}

TEST(CallGate, ClosingWaitsForTheCallsInside) {
  std::atomic<bool> inside{false}, leaving{false}, left_before_closed{false};
  std::thread call([&] {
    CallPass pass(CallPass::kRefuseWhileClosed);
    ASSERT_TRUE(pass.inside());
    inside = true;
    Linger();
    leaving = true;
  });
  while (!inside) std::this_thread::yield();
  {
    LoadingLock loading;
    ClosedGate closed;
    left_before_closed = leaving.load();
  }
  call.join();
  EXPECT_TRUE(left_before_closed);
}

TEST(CallGate, AWaitingEntryWaitsUntilTheGateOpens) {
  std::atomic<bool> opening{false}, entered_after_opening{false}, started{false};
  std::thread call;
  {
    LoadingLock loading;
    ClosedGate closed;
    call = std::thread([&] {
      started = true;
      CallPass pass(CallPass::kWaitWhileClosed);
      entered_after_opening = opening.load();
    });
    while (!started) std::this_thread::yield();
    Linger();
    opening = true;
  }
  call.join();
  EXPECT_TRUE(entered_after_opening);
}

}  // namespace
}  // namespace ostrel
