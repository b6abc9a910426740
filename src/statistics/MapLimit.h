#pragma once

#include <cstddef>
#include <cstdint>

// How large a file the library may map and read in place for one report, instead of copying
// it page by page through its small cache (its own limit is 10 MiB); a larger file is read
// through the cache. One implementation file per system (MapLimitLinux.cpp, MapLimitWin32.cpp),
// since what a map that cannot be made does differs between them.
std::size_t ReportMapSize();

// No build asks for more. The library finds a page in the map at the page's number times the
// page size, computed in 32 bits (__memp_fget, mp/mp_fget.c), so in a file of more than 4 GiB
// the pages from 4 GiB on would be read 4 GiB too early, page 0 for the first of them. It maps
// a file only when the file is smaller than the map size: with this one, no file of 4 GiB or
// more, and those are read through the cache as the library's default reads them.
inline constexpr std::uint64_t kMapSizeCeiling = std::uint64_t{1} << 32;
