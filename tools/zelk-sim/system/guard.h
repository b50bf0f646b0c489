// The guard: the operating system's means of holding a module in a check's child process to the
// validator's rules (validate/guard_rules.h), which say what a module must never do and how a
// failure for it reads. Each call the rules forbid fails as the module sees it (the call returns
// its error, EPERM on Linux) and is noted as the guard saw it: the kind of call (Trespass), its
// name, the path it names and what the module was doing then. Only the first attempt is kept,
// with the count of the others; the validator words them.
//
// Linux (guard_linux.cpp): a seccomp filter, installed in the child before the module is loaded,
// allows the calls a module and its runtimes need and denies every other one. The kernel hands
// each denied call to the validator (seccomp user notification), which answers it with the error
// and notes it in its own memory, so nothing the module does in its process can hide an attempt.
// Windows (guard_windows.cpp): the module's import table is pointed at stand-ins that note the
// attempt, in the memory the child shares with the validator, and fail (a call on a process only
// when it aims at another one); the child's job object admits no second process; threads are
// counted around the module's stay. docs/validator.md says what each sees and what it does not.
#pragma once

#include "system/activity.h"
#include "system/fixed_text.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace zelk::sim {

// What a module tried, as the guard tells the calls it denies apart.
enum class Trespass : int32_t {
    StartThread,
    StartProcess,
    WriteFile, // opened a file for writing
    CreateFile,
    RemoveFile,
    RenameFile,
    ChangeOwner,
    ChangeMode,
    ChangeTimes,
    ChangeAttributes, // a file's extended attributes
    OpenSocket,
    ConnectSocket,
    WriteElsewhere, // than to its standard output and error
    ReachProcess,   // traced, read or wrote another process, or took its descriptors
    SignalProcess,  // another process
    ChangeLimits,   // a resource limit, its own (a core file's size) or another's
    LeaveGroup,     // its process group or session
    Scheduling,     // a process's scheduling
    UseTerminal,
    UseIpc,          // System V or POSIX IPC objects, which outlive the process
    PrivilegedCall,  // mount, open_by_handle_at, setuid and the like
    OtherSystemCall, // none a module has a use for
};

// One attempt as the guard saw it.
struct Attempt {
    Trespass what = Trespass::OtherSystemCall;
    std::string call;                // "openat", "CreateFileW"
    std::optional<std::string> path; // the file or program the call names, when it names one
    std::string where;               // what the module was doing, as describeActivity says it
};

// The attempts seen in a check: how many, and the first with, for a shrinker, the step of the
// case then played (activity's caseStep) and whether that was random play (its failure gives the
// seed). `first` is empty when nothing was attempted, or when what was could not be noted whole.
struct Trespasses {
    int32_t attempts = 0;
    std::optional<Attempt> first;
    bool inRandomPlay = false;
    int64_t caseStep = 0;
};

// Notes an attempt of `what` through `call` ("openat", "CreateFileW"), on `path` when the call
// names one (else null), made during what `now` says the module was doing.
void noteTrespass(Trespasses& seen, Trespass what, const char* call, const char* path,
                  const Activity& now);

// Attempts noted in a child, readable by the parent while and after it runs: plain atomics and
// fixed text, no pointers, written from a stand-in function. The Windows guard notes there.
struct GuardNote {
    std::atomic<int32_t> attempts{0}; // denied so far
    std::atomic<int32_t> noted{0};    // the first is written whole
    std::atomic<int32_t> inRandomPlay{0};
    std::atomic<int64_t> caseStep{0};
    // The first attempt, as Attempt has it; `named` says whether `path` is one.
    std::atomic<int32_t> what{0}, named{0};
    FixedText call, path, where;
};
static_assert(std::atomic<int32_t>::is_always_lock_free);

// Notes an attempt in `note` as noteTrespass does, during what activity() says. It neither
// allocates nor locks.
void noteTrespass(GuardNote& note, Trespass what, const char* call, const char* path);

// What `note` holds.
Trespasses noted(const GuardNote& note);

// Builds with AddressSanitizer, whose runtime tells whether memory can be read by writing it to a
// pipe of its own: there the Linux guard lets writes to any descriptor through.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_SANITIZED
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZELK_SANITIZED
#endif
#if defined(ZELK_SANITIZED) && !defined(_WIN32)
inline constexpr bool kGuardLetsWritesThrough = true;
#else
inline constexpr bool kGuardLetsWritesThrough = false;
#endif

// Whether the attempts of a check's child reach the validator itself (Linux), and not only the
// child's GuardNote (Windows).
#if defined(_WIN32)
inline constexpr bool kAttemptsReachTheValidator = false;
#else
inline constexpr bool kAttemptsReachTheValidator = true;
#endif

// In a check's child, before the module is loaded: from here on, for the rest of the process,
// each attempt is denied and noted, in `note` on Windows and by the validator on Linux. Linux
// first cuts the process off: it ends with the validator, makes no core file and has no
// capabilities. False with `error` when the guard cannot be set, and then the check must not
// pass.
bool installGuard(GuardNote& note, std::string& error);

// Right after the module's library is loaded, with the system's handle for it: once installGuard
// has been called, Windows points its import table at the stand-ins; Linux needs nothing here.
void guardLoadedModule(void* library);

// The threads this process has now, or -1 when that cannot be told: the check that a module
// leaves none running after it is unloaded.
int64_t threadCount();

#if !defined(_WIN32)
// In the validator, for a child started with its end of a guard socket (runChild): the child
// sends the filter's listener over it once the guard is in place.
//
// Receives the listener from the validator's end `socket`; -1 when none came.
int receiveGuardListener(int socket);
// Answers the denied call waiting on `listener` with its error and notes it in `seen`, with what
// `now` (the child's activity record) says the module was doing. False once the listener has
// ended (the child is gone).
bool answerDeniedCall(int listener, const Activity& now, Trespasses& seen);
// The child's descriptor of its end of the guard socket.
inline constexpr int kGuardSocket = 4;
#endif

} // namespace zelk::sim
