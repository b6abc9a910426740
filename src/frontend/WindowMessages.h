#pragma once

#include <cstddef>
#include <string>

// What a window says when it is handed files other than through its dialog (on its command
// line, or dropped on it) and cannot take them: it opens one file at a time.
std::string SeveralFilesGivenMessage(std::size_t count);
std::string SeveralFilesDroppedMessage(std::size_t count);
std::string NotAFileDroppedMessage();

// What a window says of an argument that begins with "-" and is none of its options: the
// argument as given, and that "--" before it passes it as a file's name.
std::string UnknownOptionMessage(const std::string& argument);

// What the help says of "--".
std::string EndOfOptionsHelp();

// The dialog that asks for an encrypted file's password: its caption, the line above the entry
// (which also names the entry for a screen reader), and the notes below it when it asks again.
std::string PasswordCaption();
std::string PasswordPrompt(const std::string& path);
std::string WrongPasswordNote();
std::string EmptyPasswordNote();
// Windows: a character the ANSI code page, in which the library takes the password, lacks.
std::string PasswordBeyondCodePageNote();
