#pragma once

#include <windows.h>

#include <string>

// Windows: the report's files as the window handed them to the worker, and the library's file
// calls answered from them (HandedFilesWin32.cpp).

// Takes the handles' values from the command line: --file H or --file-error CODE, and
// --extents N:H,... (the digits of each extent file's name and its handle).
void TakeHandedFiles(int argc, char** argv);

// Replaces the loaded library's imports of the system's calls that name a file by ours, which
// answer from the handed handles, keep its temporary files in memory and refuse every other
// name. False when the library's imports could not be changed.
bool AnswerLibraryFileCalls();

// The file's name as the library is given it, and the folder whose new temporary files are
// kept in memory.
void NameHandedFiles(const std::string& path, const std::string& temporaryFolder);

// The file's handle as the window handed it (none when it handed its error), for the worker's
// own reads: not to be closed.
HANDLE HandedFile();
