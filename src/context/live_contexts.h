// The contexts created and not yet destroyed, so that UninitOstrel can free
// their graphs while the libraries that made them are still loaded.
// CreateOstrelContext/DestroyOstrelContext may run on several threads at once
// and take no lock, so the set is a fixed table of atomic slots: a context
// claims a free one by compare-exchange and clears it when it goes.
#pragma once

struct OstrelContext;

namespace ostrel {

// Far more contexts than a player has streams; past it a context is simply
// not listed (see RegisterLiveContext).
constexpr int kLiveContextSlots = 4096;

// Claims a slot for `context` and returns its index, or -1 when every slot is
// taken. A context without a slot still works; only UninitOstrel does not see
// it, so its graphs are dropped unfreed at a re-initialisation, as they are
// when no table exists.
int RegisterLiveContext(OstrelContext* context);

// Frees the slot RegisterLiveContext gave; nothing for -1.
void UnregisterLiveContext(int slot);

// Calls `visit` for every listed context. Only while no call that registers
// or unregisters runs: behind the closed call gate (runtime/call_gate.h).
void ForEachLiveContext(void (*visit)(OstrelContext*));

}  // namespace ostrel
