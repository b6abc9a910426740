#pragma once

#include <string>

// Tries one act a confined worker must not be able to do and says what happened, as one
// line: "ACT: refused (REASON)" or "ACT: done". targets: the fault file's content, lines
// "key=value" the test wrote (a port, socket paths, the window's process id, ...).
std::string TryForbiddenAct(const std::string& act, const std::string& targets);
