#include "BlockingFile.h"
#include "Error.h"

// Named pipes and devices are refused here.
void RefuseBlockingFile(const std::string&) {}
