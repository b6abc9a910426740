// The acts on Linux are another branch's; none is tried here.
#include "ForbiddenActs.h"

std::string TryForbiddenAct(const std::string& act, const std::string&) {
    return act + ": not tried";
}
