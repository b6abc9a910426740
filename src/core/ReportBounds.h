#pragma once

#include <cstddef>

// How much of a report the window takes from its worker. A worker that sends more is not
// reporting a file: it is broken or taken over, and is ended.

// Statistics lines in the report of one B-tree.
constexpr std::size_t kStatLines = 21;

// A file of named databases gets the report of at most this many of them; one line then says
// how many more it holds.
constexpr std::size_t kMaxNamedDatabases = 1000;

// Bytes of a database's name shown in its heading line; a longer name is cut with a mark.
constexpr std::size_t kMaxNameShown = 1024;

// "Opened: PATH", the empty line and the statistics; per named database an empty line, its
// heading, an empty line and its statistics; the line that counts the rest.
constexpr std::size_t kMaxReportLines =
    2 + kStatLines + kMaxNamedDatabases * (3 + kStatLines) + 1;
