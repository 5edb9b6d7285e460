#include "context/graph_account.h"

#include <new>

#include "runtime/codec_runtime.h"

namespace ostrel {
namespace {

// The parent of every account. libavutil changes its fields with atomic
// operations; so does this file.
AVBufferAccount process_account{};

std::int64_t Load(const std::int64_t& field) { return __atomic_load_n(&field, __ATOMIC_RELAXED); }

}  // namespace

AVBufferAccount* OpenGraphAccount() {
  if (Codec().av_buffer_account_select == nullptr) return nullptr;
  auto* account = new (std::nothrow) AVBufferAccount{};
  if (account != nullptr) account->parent = &process_account;
  return account;
}

void CloseGraphAccount(AVBufferAccount* account, bool libraries_gone) {
  if (account == nullptr) return;
  if (libraries_gone) {
    delete account;
    return;
  }
  // A graph released inside a call goes while its account is selected:
  // nothing may be charged to it afterwards.
  const auto select = Codec().av_buffer_account_select;
  if (select != nullptr) {
    AVBufferAccount* selected = select(nullptr);
    if (selected != account) select(selected);
  }
  // A buffer released after this would credit freed memory; one that
  // outlived its graph is left its account.
  if (Load(account->buffers) == 0) delete account;
}

std::int64_t GraphAccountBytes(const AVBufferAccount* account) {
  return account != nullptr ? Load(account->bytes) : 0;
}

AccountSelection::AccountSelection(AVBufferAccount* account) {
  const auto select = Codec().av_buffer_account_select;
  if (select == nullptr || account == nullptr) return;
  previous_ = select(account);
  selected_ = true;
}

AccountSelection::~AccountSelection() {
  // The libraries may have gone meanwhile (nothing in a call releases them,
  // but the table is cleared with them).
  const auto select = Codec().av_buffer_account_select;
  if (selected_ && select != nullptr) select(previous_);
}

void ChargeProcessInput(std::int64_t bytes) {
  __atomic_fetch_add(&process_account.bytes, bytes, __ATOMIC_RELAXED);
}

std::int64_t ProcessHeldBytes() { return Load(process_account.bytes); }

bool WithinProcessBudget(std::int64_t held, std::int64_t charge, std::int64_t share) {
  return held + charge <= share || ProcessHeldBytes() + charge <= kProcessHeldBytes;
}

}  // namespace ostrel
