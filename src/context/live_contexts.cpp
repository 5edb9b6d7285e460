#include "context/live_contexts.h"

#include <atomic>

namespace ostrel {
namespace {

// Zero-initialised before any code runs, so a context may be created before
// InitOstrel or from a thread that starts while the library is loading.
std::atomic<OstrelContext*> live_slots[kLiveContextSlots];
// Where the next claim starts looking, so that threads creating contexts at
// once mostly try different slots and a claim rarely walks the whole table.
std::atomic<unsigned> next_slot{0};

}  // namespace

int RegisterLiveContext(OstrelContext* context) {
  const unsigned start = next_slot.fetch_add(1, std::memory_order_relaxed);
  for (unsigned step = 0; step < unsigned{kLiveContextSlots}; ++step) {
    const unsigned slot = (start + step) % unsigned{kLiveContextSlots};
    OstrelContext* expected = nullptr;
    if (live_slots[slot].load(std::memory_order_relaxed) == nullptr &&
        live_slots[slot].compare_exchange_strong(expected, context, std::memory_order_acq_rel)) {
      next_slot.store(slot + 1, std::memory_order_relaxed);
      return static_cast<int>(slot);
    }
  }
  return -1;
}

void UnregisterLiveContext(int slot) {
  if (slot < 0 || slot >= kLiveContextSlots) return;
  live_slots[slot].store(nullptr, std::memory_order_release);
}

void ForEachLiveContext(void (*visit)(OstrelContext*)) {
  for (std::atomic<OstrelContext*>& slot : live_slots) {
    OstrelContext* context = slot.load(std::memory_order_acquire);
    if (context != nullptr) visit(context);
  }
}

}  // namespace ostrel
