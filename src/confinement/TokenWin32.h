#pragma once

#include <string>
#include <vector>

#include "WindowsApi.h"

// The worker's token, made from the window's own as the policy says (PolicyWin32.h): no
// privileges, the policy's groups for denial only, low integrity. The layers that could not be
// applied are added to unconfined; none is made when not even the privileges could be taken.
Handle MakeWorkerToken(std::vector<std::string>& unconfined);
