// What a graph holds in memory libavutil allocated for it. Counting only the
// host's input buffers misses every filter that copies in front of one that
// keeps frames (hflip before reverse, a conversion before thumbnail, aloop's
// own sample store): the copies are the graph's, made while libavfilter runs
// it. The bundle's libavutil charges them to an account selected for the
// calling thread around the calls into the graph, and credits it as they are
// released, on whatever thread and whenever that happens (a frame freed with
// the graph, after it, or by a buffer pool taking its buffer back for reuse,
// so a pool's idle buffers count for nothing). A plain FFmpeg in the codec
// folder has no such entry point; a half then counts the host's input alone.
//
// Every account charges the process's too, and the paths add the host's
// input to it, so that holding graphs together stay within what one process
// can give them.
#pragma once

#include <cstdint>

struct AVBufferAccount;

namespace ostrel {

// A new account for one half's graphs; null when the libraries cannot charge
// one or memory runs out.
AVBufferAccount* OpenGraphAccount();

// Gives the account up: it is freed when nothing charged to it remains,
// otherwise it stays for the buffers that still credit it. `libraries_gone`
// frees it regardless: no buffer of libraries no longer loaded is ever
// released.
void CloseGraphAccount(AVBufferAccount* account, bool libraries_gone);

// The bytes charged to the account and not yet credited; 0 for none.
std::int64_t GraphAccountBytes(const AVBufferAccount* account);

// Selects `account` for the calling thread while in scope, the previous one
// after it.
class AccountSelection {
 public:
  explicit AccountSelection(AVBufferAccount* account);
  ~AccountSelection();
  AccountSelection(const AccountSelection&) = delete;
  AccountSelection& operator=(const AccountSelection&) = delete;

 private:
  AVBufferAccount* previous_ = nullptr;
  bool selected_ = false;
};

// Adds the host's input a path hands a graph (or, negative, takes back) to
// the process's count.
void ChargeProcessInput(std::int64_t bytes);

// What every graph of the process holds: the host's input and what the
// bundle charged.
std::int64_t ProcessHeldBytes();

// What all graphs of the process may hold together before one that holds
// more than its share is given nothing more: 512 MiB in a 32-bit process
// (graph_limits.h's budget for a graph's pictures: of 2 GiB of address space
// the player, its decoders and the libraries need the rest), 4 GiB in a
// 64-bit one, above any one graph's budget.
constexpr std::int64_t kProcessHeldBytes =
    sizeof(void*) == 4 ? std::int64_t{512} << 20 : std::int64_t{4} << 30;

// Whether a half that holds `held` and would add `charge` may have it: always
// within `share`, what any stream may hold whatever the others do, so that
// one stuck graph cannot starve the others; beyond it only while the whole
// process stays within kProcessHeldBytes.
bool WithinProcessBudget(std::int64_t held, std::int64_t charge, std::int64_t share);

}  // namespace ostrel
