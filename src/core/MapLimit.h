#pragma once

#include <cstddef>

// How large a file the library may map and read in place for one report, instead of copying
// it page by page through its small cache (its own limit is 10 MiB); a larger file is read
// through the cache. One implementation file per system (MapLimitPosix.cpp, MapLimitWin32.cpp),
// since what a map that cannot be made does differs between them.
std::size_t ReportMapSize();
