// Tempo schedules driven through the library as a player drives them: a
// stream of blocks whose tempo steps every few blocks, and a campaign of
// such streams with random tempi over the whole accepted range (50 % to
// 10000 %), random block lengths, channel counts, sample formats and rates,
// optionally with the address space squeezed around some of the calls
// (address_squeeze.h). Everything is drawn from one 64-bit seed with a
// generator of our own, so a seed gives the same calls on every platform.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "host/library.h"

namespace ostrel_test {

struct TempoCampaignOptions {
  std::uint64_t seed = 1;
  std::int64_t calls = 10000;
  // Runs a stretch of calls of every other stream under an AddressSqueeze
  // (0.5 to 8 MiB left); ignored where a squeeze is unavailable.
  bool squeeze = false;
  // Each stream's seed and parameters go here before its first call, so that
  // the last line names the stream a process died in.
  std::FILE* trace = nullptr;
};

struct TempoCampaignFigures {
  std::int64_t calls = 0;
  std::int64_t streams = 0;
  std::int64_t tempo_steps = 0;
  std::int64_t completed = 0;  // returned 1
  std::int64_t refused = 0;    // returned 0 (only allowed under a squeeze)
  std::int64_t no_frame = 0;   // returned -1 (only allowed under a squeeze)
  std::int64_t squeezed_calls = 0;
  std::int64_t processed = 0;  // returned 1 with the block changed
  // Calls that broke what the header promises: another result, a 0 or -1
  // outside a squeeze, or bytes written past the block. The first is
  // described in `finding`.
  std::int64_t findings = 0;
  std::string finding;
  bool squeeze_available = true;
};

TempoCampaignFigures RunTempoCampaign(const ostrel_host::OstrelApi& api, const TempoCampaignOptions& options);

}  // namespace ostrel_test
