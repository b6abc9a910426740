#include <windows.h>

#include <algorithm>

#include "MapLimit.h"

// A 64-bit process can map any file, up to what the library reads in place. A 32-bit one has
// 2 GiB of addresses in pieces: up to a bound, and only what fits in the largest free piece,
// less room for the library's own allocations, since here a view that cannot be made fails the
// library's whole environment instead of falling back to the cache.
std::size_t ReportMapSize() {
    if constexpr (sizeof(void*) >= 8) {
        return static_cast<std::size_t>(kMapSizeCeiling);
    }
    constexpr std::size_t kBound = std::size_t{256} << 20;
    constexpr std::size_t kRoom = std::size_t{32} << 20;
    std::size_t largest = 0;
    MEMORY_BASIC_INFORMATION block;
    for (const char* p = nullptr; VirtualQuery(p, &block, sizeof block) == sizeof block;
         p = static_cast<const char*>(block.BaseAddress) + block.RegionSize) {
        if (block.State == MEM_FREE && block.RegionSize > largest) {
            largest = block.RegionSize;
        }
    }
    // 0 would mean the library's default; 1 maps nothing.
    return largest > kRoom ? (std::min)(kBound, largest - kRoom) : 1;
}
