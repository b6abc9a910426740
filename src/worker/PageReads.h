#pragma once

#include <cstdint>

// How the worker has the library read a file's pages, chosen per file by its kind and size from
// what was measured (docs/performance.md):
//   LibraryMap  the library maps the file itself and walks it in place;
//   FileMap     the library reads each page through its cache, which our read copies from a
//               map of the whole file made at its first read;
//   Chunks      the same, our read filling a few buffers of kChunkBytes with one system call
//               each and copying the pages from them;
//   Pages       the library's cache, each page read as asked.
enum class ReadMode { LibraryMap, FileMap, Chunks, Pages };

// The magic numbers of the first page, in either byte order (12 bytes into it).
inline constexpr std::uint32_t kHashMagic = 0x061561;
inline constexpr std::uint32_t kQueueMagic = 0x042253;
inline constexpr std::uint32_t kSwappedHashMagic = 0x61150600;
inline constexpr std::uint32_t kSwappedQueueMagic = 0x53220400;
inline constexpr std::uint32_t kBtreeMagic = 0x053162;
inline constexpr std::uint32_t kSwappedBtreeMagic = 0x62310500;

inline constexpr std::uint32_t kChunkBytes = 256 * 1024;

// Below it the library's own map costs less than the chunks' buffers and system calls.
inline constexpr std::uint64_t kSmallFileBytes = std::uint64_t{8} << 20;

// The rule: a file of named databases (a B-tree whose flags hold kSubDatabasesFlag),
// each of which the library opens on its own and reads a few pages of, page by page: any map
// would be made again for each of them; a file under kSmallFileBytes through the library's map; a
// hash database, which the library walks bucket by bucket with its overflow pages all over the file
// and never maps, through a map of our own up to the map's bound; a queue, which the library walks
// fastest in place, through the library's map while it may map it; every other file (B-tree, recno,
// heap, and any file past those bounds) in chunks. mapBound is the report's map size (MapLimit.h).
// flags: the access method's, 48 bytes into the first page, as this machine reads them.
ReadMode ChooseReadMode(std::uint32_t magic, std::uint32_t flags, std::uint64_t fileSize,
                        std::uint64_t mapBound);

// The flag of a B-tree that lists named databases (BTM_SUBDB), in the file's own byte order.
inline constexpr std::uint32_t kSubDatabasesFlag = 0x20;

// Has the loaded library's page reads go through ours, the file's bytes the same. Does nothing
// where the library lacks the hooks or the system is not served so.
void InstallPageReads();

// The mode of the reads from now on; LibraryMap reads as asked.
void SetReadMode(ReadMode mode);

// Called now and then as the library reads, with the bytes it has read so far through ours
// (counted from this call on).
using ReadTick = void (*)(std::uint64_t bytesRead);
void OnPageReads(ReadTick tick);

#ifdef _WIN32
// Windows: bytes the library has read of the report's file, as the answers to its reads of the
// handed handle's copies count them (HandedFilesWin32.cpp).
void CountPageRead(std::uint64_t bytes);
#endif

#ifdef QUILLMERE_TESTING
// The test build's slow source: each MiB the library reads through ours takes that much longer.
void SlowPageReads(unsigned msPerMiB);
#endif
