#include "PageReads.h"

// The library's reads on Windows go through its own file handles, which it does not let a
// program take over: the library maps what it may, as ever.
ReadMode ChooseReadMode(std::uint32_t /*magic*/, std::uint32_t /*flags*/,
                        std::uint64_t /*fileSize*/, std::uint64_t /*mapBound*/) {
    return ReadMode::LibraryMap;
}
void InstallPageReads() {}
void SetReadMode(ReadMode /*mode*/) {}
void OnPageReads(ReadTick /*tick*/) {}
#ifdef QUILLMERE_TESTING
void SlowPageReads(unsigned /*msPerMiB*/) {}
#endif
