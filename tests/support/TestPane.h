#pragma once

#include <string>
#include <vector>

#include "Statistics.h"

// A pane that keeps its lines, for reading the report back.
class TestPane : public TextLines {
  public:
    std::vector<std::string> lines;
    void Clear() override { lines.clear(); }
    void Add(const std::string& line) override { lines.push_back(line); }
};
