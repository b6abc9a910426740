#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Secret.h"

// What the worker needs of its system, one implementation file per system.

// Makes the worker end with the window (it never outlives it) and die quietly on a crash, with
// no dialog and no debugger: the window reads the crash from how the worker ended.
void GuardWorker(int argc, char** argv);

// All of standard input, up to its end, in a buffer wiped when it goes (the request holds the
// file's password); at most maxBytes, and false when more comes.
bool ReadInput(Secret& input, std::size_t maxBytes);

// Writes the bytes whole to standard output; a window that has gone ends the worker.
void WriteOutput(std::string_view bytes);

// Confines the worker before it opens the file; returns the layers it could not apply,
// in words ("Landlock", "Landlock network rules", "seccomp filter", ...).
std::vector<std::string> ConfineWorker(const std::string& path);

// Whether the worker may read the file without that layer, one of those ConfineWorker names.
bool RunsWithout(const std::string& layer);

// The report's private temporary folder, which the window made for it; empty when none.
std::string TemporaryFolder();

// Up to size bytes from the start of the report's file, read where the confined worker may read
// it; how many were read.
std::size_t ReadFileStart(const std::string& path, char* bytes, std::size_t size);

// The size of the report's regular file in bytes as the worker found it where it may read it;
// 0 for any other file or none.
std::uint64_t ReportFileSize(const std::string& path);

// The numbers of the queue's extent files the worker can read (Statistics.h's ExtentFiles).
std::vector<std::uint32_t> ReadableExtentFiles(const std::string& path);
