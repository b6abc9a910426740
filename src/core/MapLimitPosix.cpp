#include <cstdint>

#include "MapLimit.h"

// A 64-bit process can map any file. A 32-bit one has its addresses in pieces: up to a bound;
// here a map that cannot be made falls back to the cache.
std::size_t ReportMapSize() {
    if constexpr (sizeof(void*) >= 8) {
        return SIZE_MAX;
    }
    return std::size_t{256} << 20;
}
