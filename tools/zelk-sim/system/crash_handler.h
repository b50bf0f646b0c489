// Noting how a process dies when the module it runs crashes, aborts, overflows the stack or lets
// a C++ exception escape, so that the simulator can say where and the validator's parent can say
// how. Signals on Linux, exception codes on Windows, by platform (crash_handler_linux.cpp,
// crash_handler_windows.cpp).
#pragma once

#include "system/activity.h"
#include "system/fixed_text.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>

namespace zelk::sim {

enum class CrashKind : int32_t {
    None,
    Crashed,           // a fault: `code` is the signal or the exception code
    Aborted,           // abort()
    StackOverflow,     // a fault in the stack's guard region
    UncaughtException, // a C++ exception reached std::terminate; `exception` says which
};

// Plain data that can live in memory shared with another process.
struct CrashNote {
    std::atomic<int32_t> kind{0}; // a CrashKind
    std::atomic<uint32_t> code{0};
    char exception[256] = {}; // "std::runtime_error: what it said"
};

// Called from the crash handler (a signal handler on Linux): only async-signal-safe work.
using CrashReport = void (*)(const CrashNote& note);

// Installed once, early, by the process that runs a module: on a crash fills `note`, calls
// `report` when given, then lets the process die the way it would have (the same signal on
// Linux, the exception code as exit status on Windows, where no error box is shown).
void installCrashHandlers(CrashNote& note, CrashReport report);

// The system's name of a signal (Linux) or exception code (Windows), or null when unknown.
const char* crashName(uint32_t code);

// "std::runtime_error: what it said": the exception's type, by its name in the source, and text.
std::string exceptionText(const std::exception& exception);

// "the module crashed (SIGSEGV, signal 11)", "the module overflowed the stack (...)", ...
void describeCrash(const CrashNote& note, FixedText& out);

// The whole story of a crash noted while `now` was recorded: how the module died and where, as
// describeCrash and describeActivity say; or, while zelk-sim was doing its own work, that
// zelk-sim crashed and in what ("zelk-sim crashed (SIGSEGV, signal 11) while writing the sheet").
void describeCrashIn(const CrashNote& note, const Activity& now, FixedText& out);

// The same for a process that ended by `code` with nothing noted: a signal on Linux, an
// exception code as exit status on Windows.
void describeDeath(uint32_t code, FixedText& out);

// --- The platform's part (crash_handler_linux.cpp, crash_handler_windows.cpp) ---
// Installs the handlers of faults and of abort.
void installFaultHandlers(CrashNote& note, CrashReport report);
// "SIGSEGV, signal 11" or "EXCEPTION_ACCESS_VIOLATION, 0xC0000005".
void addCrashCode(uint32_t code, FixedText& out);
// Whether a process that ended by `code` called abort.
bool isAbort(uint32_t code);
// Writes `text` straight to standard error, as a crash handler may.
void writeToStandardError(const FixedText& text);
#if defined(_WIN32)
// No error box for this process, nor for the children it starts from here on, which inherit its
// error mode: none for a crash, a missing DLL or an unreadable drive; and Windows Error Reporting,
// which a crash that no handler sees (a fail-fast) still reaches, shows no window either.
void keepErrorBoxesAway();
#endif

} // namespace zelk::sim
