#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// What the report needs of the pane it writes to.
class TextLines {
  public:
    virtual ~TextLines() = default;
    virtual void Clear() = 0;
    virtual void Add(const std::string& line) = 0;
};

// Clears the pane, opens path read-only as a B-tree through the loaded library and appends
// "Opened: <path>", an empty line and 21 statistics lines. Raises Error on any failure, with
// the handle closed and the statistics record released.
void ReportBtreeStats(const std::string& path, TextLines& pane);

// One statistics line: the label padded to 13 characters, then the value in decimal.
std::string StatLine(std::string_view label, std::uint64_t value);
