#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Diagnostics.h"
#include "MapLimit.h"
#include "Secret.h"
#include "TextLines.h"

// The numbers of a queue's extent files that are beside the file at path, ascending.
using ExtentFiles = std::function<std::vector<std::uint32_t>(const std::string& path)>;

// ExtentFiles as the file system shows them now: the regular files, not links, of the extent
// files' names. A confined worker answers from the files it opened before instead.
std::vector<std::uint32_t> ExtentFilesBeside(const std::string& path);

// The library keeps a queue's extent files in the file's folder ("." for a path without one),
// each named "__dbq.NAME.N", NAME the file's own name and N the extent's number in decimal.
std::string QueueExtentFolder(const std::string& path);
// The extent's number of an entry of that folder, none when it is not one of path's.
std::optional<std::uint32_t> QueueExtentNumber(std::string_view entry, const std::string& path);

// The line after the statistics of a queue whose records lie in extent files not beside it.
inline constexpr char kMissingExtentsLine[] =
    "Extent files this queue needs are not beside it: their records are not counted.";

// The report every window shows: clears the pane, opens path read-only through the loaded
// library and appends
//   "Opened: <path>", an empty line, and the statistics: for a B-tree its kStatLines StatLines;
//   for a database of another kind its KindSentence, then a StatLine for each field of the
//   library's statistics record of that kind, in the record's order; for a queue whose records
//   lie in extent files that extents does not list, then kMissingExtentsLine.
// When the B-tree is the list of the file's named databases, each of them follows in the list's
// order, at most kMaxNamedDatabases of them: an empty line, "Database: " and its ShownName, an
// empty line, and its statistics as the file's own would be, or the library's error for it;
// then, when the file holds more, the MoreDatabasesLine.
// Raises Error on any failure of the file's own database, with every handle closed and every
// record released; its details are what the library said, each line of which is also handed
// to listener as it comes. A password that is not empty is given to every handle before its
// open, for a file the library encrypted with it (AES). The library maps a file smaller than
// mapSize and reads it in place; with 0 it maps none and reads every page through its cache.
void ReportStatistics(const std::string& path, TextLines& pane,
                      const Diagnostics::Listener& listener = {}, const Secret& password = {},
                      const ExtentFiles& extents = ExtentFilesBeside,
                      std::size_t mapSize = ReportMapSize());

// ReportStatistics, the pane not cleared, of a path CheckReportable has passed: the worker
// checks each request once, before anything opens the file.
void ReportReportable(const std::string& path, TextLines& pane,
                      const Diagnostics::Listener& listener, const Secret& password,
                      const ExtentFiles& extents, std::size_t mapSize);

// "This is a Berkeley DB hash database.": the line before the statistics of a database that is
// not a B-tree.
std::string KindSentence(int type);

// One statistics line: the label padded to 13 characters, then the value in decimal.
std::string StatLine(std::string_view label, std::uint64_t value);

// A database's name as its heading shows it, on one line: UTF-8 characters as they are;
// controls, line separators and bytes of no UTF-8 character as escapes (\n, \t, \r, \xNN),
// a backslash as \\; cut after at most kMaxNameShown bytes of the name, with a mark.
std::string ShownName(std::string_view name);

// The line after the last database reported when the file holds more.
std::string MoreDatabasesLine(std::uint64_t more);
