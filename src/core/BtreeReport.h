#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Diagnostics.h"

// What the report needs of the pane it writes to.
class TextLines {
  public:
    virtual ~TextLines() = default;
    virtual void Clear() = 0;
    virtual void Add(const std::string& line) = 0;
};

// Raises Error, before the library sees the file, when the library or an entry point the report
// calls is missing, or when opening the path would block.
void CheckReportable(const std::string& path);

// Clears the pane, opens path read-only as a B-tree through the loaded library and appends
// "Opened: <path>", an empty line and 21 statistics lines. Raises Error on any failure, with
// the handle closed and the statistics record released; its details are what the library said,
// each line of which is also handed to listener as it comes.
void ReportBtreeStats(const std::string& path, TextLines& pane,
                      const Diagnostics::Listener& listener = {});

// One statistics line: the label padded to 13 characters, then the value in decimal.
std::string StatLine(std::string_view label, std::uint64_t value);
