#include <windows.h>

#include <chrono>
#include <thread>

#include "PageReads.h"

// The library's reads on Windows go through its own file handles, each a copy of the handed one
// (HandedFilesWin32.cpp), whose answers count what it reads of the file here. What it walks in
// its map is not counted: a file past the map's bound (MapLimitWin32.cpp) is read through its
// cache, and only such a file's report says how far it has come.

namespace {

// The worker reads on one thread.
std::uint64_t bytesRead = 0;
ReadTick tick = nullptr;
unsigned sinceTick = 0;
constexpr unsigned kReadsPerTick = 64;
#ifdef QUILLMERE_TESTING
unsigned slowMsPerMiB = 0;
#endif

}  // namespace

// The library maps what it may, as ever: under Wine its cache's reads take four times as long
// as its map (a B-tree of 10^6 keys, 43 MiB: 390 against 90 ms). A file of named databases,
// each of which the library opens on its own and reads a few pages of, is read through the
// cache: each open would map it again. The test build's slow source is read through the cache,
// as a file past the map's bound is.
ReadMode ChooseReadMode(std::uint32_t magic, std::uint32_t flags, std::uint64_t /*fileSize*/,
                        std::uint64_t /*mapBound*/) {
#ifdef QUILLMERE_TESTING
    if (slowMsPerMiB != 0) {
        return ReadMode::Pages;
    }
#endif
    if ((magic == kBtreeMagic && (flags & kSubDatabasesFlag) != 0) ||
        (magic == kSwappedBtreeMagic && (flags & (kSubDatabasesFlag << 24)) != 0)) {
        return ReadMode::Pages;
    }
    return ReadMode::LibraryMap;
}

void InstallPageReads() {}

// The mode is the map's size the report gives the library (Worker.cpp).
void SetReadMode(ReadMode /*mode*/) {}

void OnPageReads(ReadTick newTick) {
    tick = newTick;
    bytesRead = 0;
    sinceTick = 0;
}

void CountPageRead(std::uint64_t bytes) {
#ifdef QUILLMERE_TESTING
    if (slowMsPerMiB != 0 && (bytesRead >> 20) != ((bytesRead + bytes) >> 20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(slowMsPerMiB));
    }
#endif
    bytesRead += bytes;
    if (tick != nullptr && ++sinceTick == kReadsPerTick) {
        sinceTick = 0;
        tick(bytesRead);
    }
}

#ifdef QUILLMERE_TESTING
void SlowPageReads(unsigned msPerMiB) {
    slowMsPerMiB = msPerMiB;
}
#endif
