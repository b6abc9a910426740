#pragma once

#include <string>

// Reports the file through the library, writing the pane's lines, the library's diagnostics
// and the outcome as records to standard output.
void ServeReport(const std::string& path);

// The path the window sent, or none when its request is not one.
bool ReadRequest(std::string& path);
