// The guard: what a module must never do while it is loaded in a check's child process, denied
// and noted. A module starts no thread and no process, opens no file for writing and creates,
// removes or renames none, and opens and connects no socket. Each attempt fails as the module
// sees it (the call returns its error, EPERM on Linux) and is noted in the GuardNote, which lives
// in the memory the child shares with the validator, so that the check fails with what was
// attempted and during which module call.
//
// Linux (guard_linux.cpp): a seccomp filter, installed in the child before the module is loaded,
// traps the system calls; the trap's handler notes the attempt and makes the call fail. Windows
// (guard_windows.cpp): the module's import table is pointed at stand-ins that note the attempt
// and fail; the child's job object admits no second process; threads are counted around the
// module's stay. docs/validator.md says what each sees and what it does not.
#pragma once

#include "system/fixed_text.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace zelk::sim {

// What a module tried.
enum class Trespass : int32_t {
    StartThread,
    StartProcess,
    WriteFile, // opened a file for writing
    CreateFile,
    RemoveFile,
    RenameFile,
    OpenSocket,
    ConnectSocket,
};

// Attempts noted, readable by the parent while and after the child runs: plain atomics and a
// fixed text, no pointers, written from a signal handler or a stand-in function.
struct GuardNote {
    std::atomic<int32_t> attempts{0}; // denied so far
    std::atomic<int32_t> noted{0};    // `first` is written whole
    // Where the first was: in random play (its failure gives the seed), and the step of the case
    // played then (activity's caseStep), where a shrinker cuts the case.
    std::atomic<int32_t> inRandomPlay{0};
    std::atomic<int64_t> caseStep{0};
    // The first attempt and where: "tried to open \"/tmp/x\" for writing (openat) during onLoad".
    char first[1024] = {};
};
static_assert(std::atomic<int32_t>::is_always_lock_free);

// Notes an attempt of `what` through `call` ("openat", "CreateFileW"), on `path` when the call
// names one (else null), during what activity() says the module is doing. Safe in a signal
// handler: it neither allocates nor locks.
void noteTrespass(GuardNote& note, Trespass what, const char* call, const char* path);

// The reason a check fails for the note, or empty when nothing was attempted:
// "the module tried to open \"/tmp/x\" for writing (openat) during onLoad", and, when there were
// more, "(and 3 more attempts)".
std::string trespassReason(const GuardNote& note);

// `reason` without the count of further attempts that trespassReason gives it: two failures on
// the same first attempt are the same, however many attempts followed.
std::string withoutFurtherAttempts(std::string reason);

// In a check's child, before the module is loaded: from here on, for the rest of the process,
// each attempt is denied and noted in `note`. False with `error` when the guard cannot be set,
// and then the check must not pass.
bool installGuard(GuardNote& note, std::string& error);

// Right after the module's library is loaded, with the system's handle for it: once installGuard
// has been called, Windows points its import table at the stand-ins; Linux needs nothing here.
void guardLoadedModule(void* library);

// The threads this process has now, or -1 when that cannot be told: the check that a module
// leaves none running after it is unloaded.
int64_t threadCount();

} // namespace zelk::sim
