#pragma once

#include <string>

// Raises Error for a path whose opening could block for good (a named pipe, a device), before
// the library sees it. One implementation file per system.
void RefuseBlockingFile(const std::string& path);

#if !defined(_WIN32)
// A process that names no path once confined (the report's worker) tells a named pipe from
// what it learnt of the path before; unset, the system is asked.
void AnswerNamedPipesFrom(bool (*isNamedPipe)(const std::string& path));
#endif
