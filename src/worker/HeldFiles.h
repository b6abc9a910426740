#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ConfineLinux.h"

// What a report, an identify or a verify reads, opened before the worker is confined: once
// confined it names no path. The library's opens and its tests of a path are answered from here
// (src/confinement/LibraryFilesLinux.cpp), and so are the worker's own reads of the file.

// Opens the file (a folder named as the file as well) for reading; of a named pipe only its
// facts are taken, since opening one could block or wake a writer. For a regular file, each of
// a queue's extent files beside it ("__dbq.NAME.N") that is a regular file on the file's own
// device, opened without following a link: a link, a pipe, a device or a folder of that name is
// not opened, nor counted as an extent. The descriptors are kept above the worker's limit of
// open files, which stays the library's alone.
void HoldReportFiles(const std::string& path);

// The entry for a path as the library names it; null for any other.
const HeldFile* FindHeldFile(std::string_view path);

// The report's file, or null before HoldReportFiles.
const HeldFile* HeldReportFile();

// The numbers of the extent files held, ascending.
std::vector<std::uint32_t> HeldExtentNumbers();

// The names of the extent files held, as entries of their folder.
std::vector<std::string> HeldExtentNames();

// The descriptors of the regular files held, the file first.
std::vector<int> HeldRegularFiles();
