#include "MapLimit.h"

// A 64-bit process can map any file, up to what the library reads in place. A 32-bit one has
// its addresses in pieces: up to a bound; here a map that cannot be made falls back to the
// cache.
std::size_t ReportMapSize() {
    if constexpr (sizeof(void*) >= 8) {
        return static_cast<std::size_t>(kMapSizeCeiling);
    }
    return std::size_t{256} << 20;
}
