#pragma once

#include <cstddef>
#include <string>

#include "ReportBounds.h"

// What the report needs of the pane it writes to.
class TextLines {
  public:
    virtual ~TextLines() = default;
    virtual void Clear() = 0;
    virtual void Add(const std::string& line) = 0;
    // The lines added so far must be shown now: the library is about to be called and may not
    // come back, or the report has ended. A pane that shows each line as it is added has
    // nothing to do.
    virtual void Flush() {}
    // The bytes of a line the pane lays out within a step of the window's loop; a longer line
    // is cut to them, with a mark (PaneLine).
    virtual std::size_t LineBytes() const { return kMaxLineBytes; }
};
