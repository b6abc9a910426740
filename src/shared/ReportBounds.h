#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// How much of a report the window takes from its worker. A worker that sends more is not
// reporting a file: it is broken or taken over, and is ended.

// Statistics lines in the report of one B-tree, the longest record of any kind: a recno
// database has the same after the line of its kind; hash, queue and heap have fewer.
constexpr std::size_t kStatLines = 21;

// A file of named databases gets the report of at most this many of them; one line then says
// how many more it holds.
constexpr std::size_t kMaxNamedDatabases = 1000;

// Bytes of a database's name shown in its heading line; a longer name is cut with a mark.
constexpr std::size_t kMaxNameShown = 1024;

// The longest report ReportStatistics makes (Statistics.h): its two first lines and a B-tree's
// statistics, the only kind that lists named databases; per named database three lines, a kind
// line and statistics; the line that counts the rest.
constexpr std::size_t kMaxReportLines =
    2 + kStatLines + kMaxNamedDatabases * (3 + 1 + kStatLines) + 1;

// Bytes of one line of the pane. The longest a sound report has is "Opened: PATH", a path the
// library can open being at most 4 KiB (PATH_MAX on Linux; 260 characters on Windows), or a
// heading with a name cut to 1 KiB. Twice that: a longer line costs the pane's layout tens of
// milliseconds or more (a line of 64 KiB held the Qt pane for 0.3 to 0.6 s).
constexpr std::size_t kMaxLineBytes = std::size_t{8} << 10;
// Bytes of one line of the Windows pane, where the edit control lays out and draws each line
// whole, at every paint of it: under Wine 8.0, a step that puts 8 lines of 8 KiB in a full
// view took 55 to 90 ms of its thread's work, 25 to 40 ms with lines of 4 KiB. The longest
// line a sound report has there is a heading whose name, cut at kMaxNameShown bytes, has each
// byte shown as an escape of four ("\x01"): with its cut mark 4,137 bytes for a name of 5,000
// bytes, 4,143 for one of a GB. A path is at most MAX_PATH characters, 785 bytes with
// "Opened: " in a code page of three bytes a letter; a longer one, which only a long-path name
// ("\\?\") gives, is cut here as at kMaxLineBytes.
constexpr std::size_t kMaxWindowsLineBytes = 4608;

// What one line of the pane shows as itself beyond ASCII; the rest is shown as escapes (\u{0301}),
// which cost the pane's layout what ASCII does. Measured on the Qt pane with the common fonts
// (the color emoji font among them), a view full of lines of 8 KiB drawn whole: 14 ms of ASCII,
// 40 to 55 ms of Hebrew, Arabic or combining marks, 1.9 s of emoji joined into sequences, 3.4 s
// of emoji; with these bounds 15 to 30 ms. A path or a database name keeps its accents, its
// Han, Hangul or Arabic as written: its characters are at most a few hundred and each carries
// a few marks.
// - the characters: letters of every script, marks, symbols, bytes that are no character;
constexpr std::size_t kMaxNonAsciiPerLine = 1024;
// - of them, symbols and emoji, a color glyph each;
constexpr std::size_t kMaxPictographsPerLine = 8;
// - the marks one character carries (combining marks, joiners, emoji modifiers, a flag's
//   tags): a letter of any script has at most four or five, an emoji sequence's or a flag's
//   at most seven; more are a stack drawn over the lines around.
constexpr std::size_t kMaxMarksPerCharacter = 8;

// Bytes of the pane's lines and the failure's text that one report may send. The longest
// sound report is under 2 MiB: 25,024 lines, most of them statistics of under 40 bytes, 1,000
// headings of at most about 1 KiB. Four times that keeps any later report's longer lines clear
// of the bound, while the window holds the whole pane in a few tens of MiB.
constexpr std::size_t kMaxReportBytes = std::size_t{8} << 20;

// Distinct lines of the library's error callback kept for a failure's details, and the bytes
// of them; the rest is counted in one line. A damaged file's real diagnostics are a few
// dozen lines of under 200 bytes; the verifier on a badly damaged file prints hundreds of
// thousands. A kept line is cut to kMaxDiagnosticLineBytes, so that the details stay a few
// hundred KiB whatever comes.
constexpr std::size_t kMaxDiagnosticLines = 1000;
constexpr std::size_t kMaxDiagnosticBytes = std::size_t{128} << 10;
constexpr std::size_t kMaxDiagnosticLineBytes = 2048;
// Bytes of the library's lines the report's worker may send, kept or not. The library says a
// few lines, or one line many times, before it gives up on a file: 100 lines of a damaged file
// are 7 KB. (The verifier's lines are bounded by its time: it prints about 30,000 lines per
// MiB of a badly damaged file, and has 5 s.)
constexpr std::size_t kMaxDiagnosticStreamBytes = std::size_t{64} << 20;
// Distinct lines beyond those that are told apart for the count (by a hash each); more are
// counted as lines only.
constexpr std::size_t kMaxCountedDistinct = 100000;

// What one step of a window's loop takes from the worker: at most these bytes from its output,
// and records for at most this long, so that no flood holds the window's events. The window's
// loop steps again at once while the output has more.
constexpr std::size_t kMaxStepBytes = std::size_t{64} << 10;
constexpr int kStepBudgetMs = 10;

// Layers of confinement a worker may say it could not apply, and the bytes of a layer's name
// ("Landlock network rules"); more is not a worker's answer.
constexpr std::size_t kMaxUnconfined = 32;
constexpr std::size_t kMaxLayerName = 256;

// How long a worker that ended its answer or closed its output may take to exit before it is
// ended; the window's loop goes on meanwhile.
constexpr int kExitGraceMs = 1000;

// Files up to this size are verified when their report fails; the box waits for the verifier
// at most this long after the failure.
constexpr std::uintmax_t kVerifyBoundMiB = 100;
constexpr std::chrono::seconds kVerifyWait{5};

// How often the worker says how much of the file it has read (a few times a second, the first
// time after twice that), and the progress records a report may send per second of its time
// limit: twice as many as it sends.
constexpr int kProgressEveryMs = 250;
constexpr std::size_t kMaxProgressRecordsPerSecond = 8;

// Bytes of a file's password in a request. The library takes a password of any length and
// keeps it for the open (its utilities take one from the command line, where Linux allows one
// argument 128 KiB). The windows' entries take at most kMaxPasswordCharacters characters,
// which are at most three bytes each in UTF-8 (a character beyond the 16-bit range is two of
// the entry's characters and four bytes) and two in an ANSI code page: 48 KiB, within the bound.
constexpr std::size_t kMaxPasswordBytes = std::size_t{64} << 10;
constexpr std::size_t kMaxPasswordCharacters = 16384;
