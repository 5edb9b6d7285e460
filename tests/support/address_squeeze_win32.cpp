#include <windows.h>

#include <algorithm>

#include "address_squeeze.h"

namespace ostrel_test {

const char* AddressSqueeze::Unavailable() { return ""; }

AddressSqueeze::AddressSqueeze(double mib) {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const std::uintptr_t granularity = system.dwAllocationGranularity;
  // The free blocks, each trimmed to the reservation granularity.
  std::vector<AddressRange> free_blocks;
  free_blocks.reserve(4096);
  auto address = reinterpret_cast<std::uintptr_t>(system.lpMinimumApplicationAddress);
  const auto end = reinterpret_cast<std::uintptr_t>(system.lpMaximumApplicationAddress);
  while (address < end) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info) == 0) break;
    const auto base = reinterpret_cast<std::uintptr_t>(info.BaseAddress);
    const std::uintptr_t next = base + info.RegionSize;
    if (info.State == MEM_FREE) {
      const std::uintptr_t start = (base + granularity - 1) / granularity * granularity;
      if (next > start && next - start >= granularity) free_blocks.push_back({start, (next - start) / granularity * granularity});
    }
    if (next <= address) break;
    address = next;
  }
  std::sort(free_blocks.begin(), free_blocks.end(),
            [](const AddressRange& a, const AddressRange& b) { return a.size > b.size; });
  std::uint64_t left = 0;
  for (const AddressRange& block : free_blocks) left += block.size;
  const auto keep = static_cast<std::uint64_t>(mib * 1024 * 1024);
  reserved_.reserve(free_blocks.size());
  // The largest blocks go first, whole, until what is left is `keep`; the
  // block that crosses it keeps its tail free.
  for (const AddressRange& block : free_blocks) {
    if (left <= keep) break;
    std::uint64_t take = std::min<std::uint64_t>(block.size, left - keep) / granularity * granularity;
    if (take == 0) break;
    void* got = VirtualAlloc(reinterpret_cast<void*>(block.start), static_cast<SIZE_T>(take), MEM_RESERVE, PAGE_NOACCESS);
    if (got == nullptr) continue;
    reserved_.push_back({block.start, static_cast<std::size_t>(take)});
    left -= take;
  }
  active_ = !reserved_.empty();
}

AddressSqueeze::~AddressSqueeze() {
  for (const AddressRange& range : reserved_) VirtualFree(reinterpret_cast<void*>(range.start), 0, MEM_RELEASE);
}

}  // namespace ostrel_test
