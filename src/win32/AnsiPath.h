#pragma once

#include <string>

// The library takes a file's name in the ANSI code page's bytes; the system holds names in
// UTF-16, and its own conversion to that code page puts a near letter, or "?", for one that the
// code page lacks: a name of fullwidth letters, "\uff41\uff42.db", becomes "ab.db", another file.

// The path in the ANSI code page, exactly; where the code page lacks one of its letters, its
// short (8.3) name where the system gives one that it holds exactly. Throws Error naming the
// path where neither can be given.
std::string AnsiPath(const std::wstring& path);

// The text in the ANSI code page for display, "?" for a letter it lacks.
std::string AnsiText(const std::wstring& text);
