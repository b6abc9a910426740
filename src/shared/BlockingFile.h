#pragma once

#include <string>

// Raises Error for a path whose opening could block for good (a named pipe, a device), before
// the library sees it. One implementation file per system.
void RefuseBlockingFile(const std::string& path);
