#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// What the window says when a report's worker does not end with a report or the library's
// error; the same for every window.

std::string LibraryStoppedMessage(const std::string& path, const std::string& cause);
std::string FileChangedMessage(const std::string& path);
std::string TimeLimitMessage(const std::string& path, std::chrono::seconds limit);
std::string ReportStoppedMessage(const std::string& path);
std::string WorkerNotStartedMessage(const std::string& program, const std::string& reason);
std::string WorkerEndedEarlyMessage(const std::string& path, std::uint32_t exitCode);
std::string WorkerDamagedAnswerMessage(const std::string& path, const std::string& what);
// Its output ended before the answer did, and it had not exited graceMs later.
std::string WorkerHeldOnMessage(const std::string& path, int graceMs);

// What the box's details add when a report fails: the file, what kind of database it is, and
// what the library's verifier makes of it.

// The details' first line, whatever failed: the file, on one line. "Not a Berkeley DB database:
// PATH" when it has no access method's magic number in either byte order and is not encrypted,
// "File: PATH" otherwise.
std::string FileLine(const std::string& path, bool notDatabase = false);

// "The file is a Berkeley DB hash database (...)." for hash, recno, queue and heap; empty for
// any other type.
std::string KindLine(int type, std::uint32_t pageSize, bool swapped);

// After the library's message, for a file whose metadata page says it is encrypted.
std::string EncryptedFileLine();
// After the library's message, for an encrypted file that the password given does not read.
std::string WrongPasswordLine();

// The command a user can run to verify the file with the library's own utility.
std::string VerifyCommand(const std::string& path);

std::string VerifiedSoundLine();
std::string VerifierFoundHeading();
// Before what a verifier that did not finish had found.
std::string VerifierFoundBeforeHeading();
std::string VerifierStoppedLine(const std::string& cause, const std::string& path);
std::string VerifierTimeLimitLine(std::chrono::seconds limit, const std::string& path);
std::string VerifierNotRunLine(std::uintmax_t boundMiB, const std::string& path);
std::string VerificationStoppedLine(const std::string& path);

// The layers of the worker's confinement that this system could not apply, for the details of
// a failed report; empty when there are none.
std::string UnconfinedLine(const std::vector<std::string>& layers);
