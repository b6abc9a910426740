#pragma once

#include <string>
#include <vector>

#include "WindowsApi.h"

// The worker's tokens, made from the window's own as the policy says (PolicyWin32.h): no
// privileges, the policy's groups for denial only, low integrity. primary, its process's, also
// has the NULL SID alone as restricting SID: with it the worker can open nothing by name. start,
// an impersonation token for its first thread, grants what primary would without that list,
// for the loader and the library's load; the worker drops it before it reads the file. The
// layers that could not be applied are added to unconfined; no primary is made when not even
// the privileges could be taken, no start when primary has no restricting SIDs. plain is
// primary without them, for a system that will not start a process with the start token.
struct WorkerTokens {
    Handle primary;
    Handle start;
    Handle plain;
};
WorkerTokens MakeWorkerTokens(std::vector<std::string>& unconfined);

// The plain token alone (no restricting SIDs), for a process that loads as it runs.
Handle MakeWorkerToken(std::vector<std::string>& unconfined);
