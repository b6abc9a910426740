#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "WindowsApi.h"

// The worker's job as the policy says (PolicyWin32.h): it ends the worker with the window and
// bounds it to one process, a memory limit for a file of fileSize bytes, the report's time
// limit in processor time, and no desktop. A limit the system refuses is added to unconfined
// and the others kept. Raises Error with the system's words when no job can be made at all.
Handle MakeWorkerJob(std::chrono::milliseconds timeLimit, std::uintmax_t fileSize,
                     std::vector<std::string>& unconfined);

// Whether the job that the window itself runs in, if any, lets a process it starts leave it.
bool OuterJobLetsGo();

// For a worker that runs in no job of its own: its job's layers, named once.
void NameJobMissing(std::vector<std::string>& unconfined);
