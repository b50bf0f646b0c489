// The guard's rules: what a module must never do while it is loaded in a check's child process,
// and how a check that fails for it says so. A module starts no thread and no process, opens no
// file for writing, creates, removes, renames none and changes none's owner, mode, times or
// attributes, opens and connects no socket, and reaches no other process, terminal, IPC object or
// privileged call. Each attempt fails as the module sees it (the call returns its error, EPERM on
// Linux), and the check fails with the first attempt and during which module call it was made.
//
// The guard (system/guard.h) is the operating system's part: it denies the calls and notes what
// it saw of each attempt, its kind, the call, the path and what the module was doing. The words
// for them are here.
#pragma once

#include "system/guard.h"

#include <string>

namespace zelk::sim {

// The reason a check fails for the attempts, or empty when nothing was attempted:
// "the module tried to open \"/tmp/x\" for writing (openat) during onLoad", and, when there were
// more, "(and 3 more attempts)".
std::string trespassReason(const Trespasses& seen);

// `reason` without the count of further attempts that trespassReason gives it: two failures on
// the same first attempt are the same, however many attempts followed.
std::string withoutFurtherAttempts(std::string reason);

} // namespace zelk::sim
