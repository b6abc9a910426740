#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

// What a report leaves behind is put away off the window's thread: a killed worker the system
// is still taking down (freeing what it held or mapped takes it up to seconds), a folder of
// many files. One thread does it all in turn, for the whole program.

// Runs job on the reaper's thread, after those handed over before it. The job must not raise.
void Reap(std::function<void()> job);

// Removes the folder and whatever is in it, links removed, never followed: here when it holds
// a few entries, else on the reaper's thread.
void RemoveFolder(const std::filesystem::path& folder);

// Waits, at most for bound, until the reaper has done all it was handed; true when it has.
// The program's end does so, so that its workers' folders go with it.
bool FinishReaping(std::chrono::milliseconds bound);
