#pragma once

#include <cstddef>
#include <string>

// The report's file as the worker itself reads it (the first bytes of its first page, or a test
// build's whole small file): on Windows through the handle the window handed it, since the
// worker opens nothing by name there; on Linux by its path. At most size bytes; fewer at the
// file's end or when it cannot be read.
std::string ReadFileStart(const std::string& path, std::size_t size);
