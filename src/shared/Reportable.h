#pragma once

#include <string>

// Raises Error, before the library sees the file, when the library or an entry point the report
// calls is missing, or when opening the path would block.
void CheckReportable(const std::string& path);
