#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// What the window gives a worker as it starts it, the start layers of Policy.h.

// Takes this process (the window) out of reach of any process of the same user, before its
// first worker starts: its memory, environment and descriptors under /proc and ptrace are
// refused, whatever Landlock the kernel has. Once per process.
void MakeWindowUnreachable();

// The worker's whole environment: the variables of kWorkerEnvironment that this process has.
std::vector<std::string> WorkerEnvironment();

// Starts the program with the arguments (its own path first) and WorkerEnvironment(), its
// standard streams on input, output and error and nothing else this process holds, in
// kWorkerFolder, with every signal at its default and none blocked, in a process group of its
// own. 0 with pid set, or the error number of why it could not start.
int StartConfinedProcess(const std::string& program, const std::vector<std::string>& arguments,
                         int input, int output, int error, pid_t& pid);
