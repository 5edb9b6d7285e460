// The lock-free table of live contexts. Its entries are only compared here,
// never used, so any distinct addresses stand for contexts.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "context/live_contexts.h"

namespace ostrel {
namespace {

constexpr int kThreads = 8;
constexpr int kHeldPerThread = 8;
std::vector<char> stand_ins(kLiveContextSlots + kThreads * kHeldPerThread);

OstrelContext* StandIn(int index) { return reinterpret_cast<OstrelContext*>(&stand_ins[index]); }

std::multiset<OstrelContext*>* visited = nullptr;
std::multiset<OstrelContext*> Listed() {
  std::multiset<OstrelContext*> listed;
  visited = &listed;
  ForEachLiveContext([](OstrelContext* context) { visited->insert(context); });
  visited = nullptr;
  return listed;
}

// Claims every slot for stand-ins 0 .. kLiveContextSlots - 1; the slots in
// their order.
std::vector<int> FillTable() {
  std::vector<int> slots;
  for (int i = 0; i < kLiveContextSlots; ++i) slots.push_back(RegisterLiveContext(StandIn(i)));
  return slots;
}

TEST(LiveContexts, AFullTableRefusesAndAFreedSlotIsClaimedAgain) {
  ASSERT_TRUE(Listed().empty());
  const std::vector<int> slots = FillTable();
  const std::set<int> distinct(slots.begin(), slots.end());
  EXPECT_EQ(distinct.size(), std::size_t{kLiveContextSlots});
  EXPECT_EQ(*distinct.begin(), 0);
  EXPECT_EQ(*distinct.rbegin(), kLiveContextSlots - 1);
  EXPECT_EQ(Listed().size(), std::size_t{kLiveContextSlots});

  // One past: not listed, and unregistering its -1 frees nothing.
  OstrelContext* const extra = StandIn(kLiveContextSlots);
  EXPECT_EQ(RegisterLiveContext(extra), -1);
  UnregisterLiveContext(-1);
  EXPECT_EQ(Listed().size(), std::size_t{kLiveContextSlots});
  EXPECT_EQ(Listed().count(extra), 0u);

  UnregisterLiveContext(slots[100]);
  EXPECT_EQ(Listed().count(StandIn(100)), 0u);
  const int reclaimed = RegisterLiveContext(extra);
  EXPECT_EQ(reclaimed, slots[100]);
  EXPECT_EQ(Listed().count(extra), 1u);

  for (int i = 0; i < kLiveContextSlots; ++i) {
    if (i != 100) UnregisterLiveContext(slots[i]);
  }
  UnregisterLiveContext(reclaimed);
  EXPECT_TRUE(Listed().empty());
}

// Threads claiming and freeing at once never give one slot to two contexts
// and never lose one: afterwards exactly the kept ones are listed, and once
// they go every slot can be claimed again.
TEST(LiveContexts, ClaimsOnManyThreadsAtOnceLoseNoSlot) {
  ASSERT_TRUE(Listed().empty());
  std::vector<std::vector<int>> kept_slots(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mine = kept_slots[t]] {
      std::vector<int> held;
      for (int i = 0; i < 20000; ++i) {
        const int k = i % kHeldPerThread;
        if (held.size() == std::size_t{kHeldPerThread}) {
          UnregisterLiveContext(held[k]);
          held[k] = RegisterLiveContext(StandIn(kLiveContextSlots + t * kHeldPerThread + k));
        } else {
          held.push_back(RegisterLiveContext(StandIn(kLiveContextSlots + t * kHeldPerThread + k)));
        }
      }
      mine = held;
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::multiset<OstrelContext*> expected;
  for (int i = 0; i < kThreads * kHeldPerThread; ++i) expected.insert(StandIn(kLiveContextSlots + i));
  EXPECT_EQ(Listed(), expected);
  for (const auto& slots : kept_slots) {
    for (int slot : slots) {
      EXPECT_GE(slot, 0);
      UnregisterLiveContext(slot);
    }
  }
  const std::vector<int> slots = FillTable();
  EXPECT_EQ(std::count(slots.begin(), slots.end(), -1), 0);
  for (int slot : slots) UnregisterLiveContext(slot);
  EXPECT_TRUE(Listed().empty());
}

}  // namespace
}  // namespace ostrel
