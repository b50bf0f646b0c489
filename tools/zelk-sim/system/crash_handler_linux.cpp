// Crash handlers on Linux: a handler for each fault signal, run on a stack of its own so that a
// stack overflow can be handled too.
#include "system/crash_handler.h"
#include "system/realtime.h"

#include <csignal>
#include <pthread.h>
#include <unistd.h>

#include <cstring>

namespace {

zelk::sim::CrashNote* crashNote = nullptr;
zelk::sim::CrashReport crashReport = nullptr;
// The main thread's stack, lowest address first: a fault just below it is an overflow.
uintptr_t stackLow = 0;
alignas(16) char handlerStack[64 * 1024];

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

bool inGuardRegion(const void* address) {
    const auto at = reinterpret_cast<uintptr_t>(address);
    constexpr uintptr_t kGuard = uintptr_t{1024} * 1024;
    return stackLow != 0 && at < stackLow + 4096 && at + kGuard >= stackLow;
}

void onFault(int signal, siginfo_t* info, void*) {
    zelk::sim::stopTrappingSystemCalls(); // the handler's own calls go through
    using zelk::sim::CrashKind;
    const auto noted = static_cast<CrashKind>(crashNote->kind.load());
    CrashKind kind = CrashKind::Crashed;
    if (signal == SIGABRT)
        kind = noted == CrashKind::UncaughtException ? noted : CrashKind::Aborted;
    else if ((signal == SIGSEGV || signal == SIGBUS) && inGuardRegion(info->si_addr))
        kind = CrashKind::StackOverflow;
    crashNote->code.store(static_cast<uint32_t>(signal));
    crashNote->kind.store(static_cast<int32_t>(kind));
    if (crashReport) crashReport(*crashNote);
    // Dies of the same signal once this handler returns: it is blocked until then.
    ::signal(signal, SIG_DFL);
    raise(signal);
}

void findStack() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return;
    void* low = nullptr;
    size_t size = 0; // the stack grows down from low + size
    if (pthread_attr_getstack(&attributes, &low, &size) == 0) {
        stackLow = reinterpret_cast<uintptr_t>(low);
    }
    pthread_attr_destroy(&attributes);
}

} // namespace

void zelk::sim::installFaultHandlers(CrashNote& note, CrashReport report) {
    crashNote = &note;
    crashReport = report;
    findStack();
    stack_t alternate = {};
    alternate.ss_sp = handlerStack;
    alternate.ss_size = sizeof handlerStack;
    sigaltstack(&alternate, nullptr);
    struct sigaction action = {};
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : kFaultSignals)
        sigaction(signal, &action, nullptr);
}

const char* zelk::sim::crashName(uint32_t code) {
    switch (code) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGSYS: // a call the guard traps, made while SIGSYS is blocked
        return "SIGSYS";
    case SIGKILL:
        return "SIGKILL";
    case SIGTERM:
        return "SIGTERM";
    default:
        return nullptr;
    }
}

void zelk::sim::addCrashCode(uint32_t code, FixedText& out) {
    if (const char* name = crashName(code)) out.add(name).add(", ");
    out.add("signal ").add(static_cast<int64_t>(code));
}

bool zelk::sim::isAbort(uint32_t code) {
    return code == SIGABRT;
}

void zelk::sim::writeToStandardError(const FixedText& text) {
    size_t written = 0;
    while (written < text.length) {
        const ssize_t count = write(STDERR_FILENO, text.text + written, text.length - written);
        if (count <= 0) return;
        written += static_cast<size_t>(count);
    }
}
