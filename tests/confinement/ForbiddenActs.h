#pragma once

#include <functional>
#include <string>

// One act a confined worker must not be able to do, prepared before the worker confines
// itself: whatever it needs (a process id, a descriptor, a socket) is found then, so that once
// confined the act makes only the call it is named for. The act says what happened as one
// line: "ACT: refused (REASON)" or "ACT: done". targets: the fault file's content, lines
// "key=value" the test wrote (a port, socket paths, the window's process id, ...).
std::function<std::string()> PrepareForbiddenAct(const std::string& act,
                                                 const std::string& targets);
