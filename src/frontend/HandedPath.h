#pragma once

#include <string>

// A path handed to a window from outside (its command line, a drop) made full as its dialog
// makes a typed one: on Linux absolute and clean, on its bytes, with no trailing separator; on
// Windows as the system makes it full (AbsolutePath). One implementation file per system.
std::string HandedPath(const std::string& path);
