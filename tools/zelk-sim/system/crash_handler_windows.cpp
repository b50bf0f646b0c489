// Crash handlers on Windows: the unhandled-exception filter for faults, a SIGABRT handler for
// abort; no error box (keepErrorBoxesAway), and the process ends with the exception code as its
// exit status.
#include "system/crash_handler.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <csignal>

namespace {

zelk::sim::CrashNote* crashNote = nullptr;
zelk::sim::CrashReport crashReport = nullptr;

LONG WINAPI onException(EXCEPTION_POINTERS* exception) {
    using zelk::sim::CrashKind;
    const DWORD code = exception->ExceptionRecord->ExceptionCode;
    crashNote->code.store(code);
    crashNote->kind.store(static_cast<int32_t>(
        code == EXCEPTION_STACK_OVERFLOW ? CrashKind::StackOverflow : CrashKind::Crashed));
    if (crashReport) crashReport(*crashNote);
    TerminateProcess(GetCurrentProcess(), code);
    return EXCEPTION_EXECUTE_HANDLER;
}

// A stack overflow, seen first of all: Wine gives no stack beyond the guard page whatever
// SetThreadStackGuarantee asks for, and what is left may not last until the filter is called.
LONG WINAPI onStackOverflow(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW)
        return EXCEPTION_CONTINUE_SEARCH;
    return onException(exception);
}

// The C runtime's abort raises SIGABRT, then ends the process with status 3.
void onAbort(int) {
    using zelk::sim::CrashKind;
    if (static_cast<CrashKind>(crashNote->kind.load()) != CrashKind::UncaughtException)
        crashNote->kind.store(static_cast<int32_t>(CrashKind::Aborted));
    crashNote->code.store(SIGABRT);
    if (crashReport) crashReport(*crashNote);
    TerminateProcess(GetCurrentProcess(), 3);
}

} // namespace

void zelk::sim::installFaultHandlers(CrashNote& note, CrashReport report) {
    crashNote = &note;
    crashReport = report;
    keepErrorBoxesAway();
    // Room for the filter to run after a stack overflow.
    ULONG reserve = 64 * 1024;
    SetThreadStackGuarantee(&reserve);
    SetUnhandledExceptionFilter(onException);
    AddVectoredExceptionHandler(1, onStackOverflow);
    std::signal(SIGABRT, onAbort);
}

void zelk::sim::keepErrorBoxesAway() {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    // WerSetFlags found at run time: MinGW's werapi.h does not compile, and it lacks the flag.
    using SetFlags = HRESULT(WINAPI*)(DWORD);
    constexpr DWORD kNoWindow = 0x20; // WER_FAULT_REPORTING_NO_UI
    const auto setFlags = reinterpret_cast<SetFlags>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WerSetFlags")));
    if (setFlags) setFlags(kNoWindow);
}

const char* zelk::sim::crashName(uint32_t code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_STACK_OVERFLOW:
        return "EXCEPTION_STACK_OVERFLOW";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_INT_OVERFLOW:
        return "EXCEPTION_INT_OVERFLOW";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_IN_PAGE_ERROR:
        return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_BREAKPOINT:
        return "EXCEPTION_BREAKPOINT";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
        return "EXCEPTION_NONCONTINUABLE_EXCEPTION";
    case 0xC0000409:
        return "STATUS_STACK_BUFFER_OVERRUN";
    default:
        return nullptr;
    }
}

void zelk::sim::addCrashCode(uint32_t code, FixedText& out) {
    if (code == SIGABRT) {
        out.add("SIGABRT");
        return;
    }
    if (const char* name = crashName(code)) out.add(name).add(", ");
    out.addHex(code);
}

// abort ends the process with status 3, which is no exception code.
bool zelk::sim::isAbort(uint32_t) {
    return false;
}

void zelk::sim::writeToStandardError(const FixedText& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.text, static_cast<DWORD>(text.length), &written,
              nullptr);
}
