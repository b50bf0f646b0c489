/*
 * Records how a process dies and later puts it into words. installCrashHandlers hooks both
 * std::terminate and the platform's faults to one CrashNote. An escaped exception passes through
 * onTerminate, which fills in the text and kind, then through abort, whose SIGABRT handler adds
 * the code and calls the report. The describe functions only read a note, so they also work on one
 * filled by another process.
 */
#include "system/crash_handler.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace {

// Set before onTerminate is installed, which uses it without a null check.
zelk::sim::CrashNote* terminateNote = nullptr;

std::string typeName(const std::type_info* type) {
    if (!type) return "an unknown type";
#if __has_include(<cxxabi.h>)
    int status = 0;
    // The demangled name is allocated with malloc, so it is copied and then freed here.
    char* readable = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    if (status == 0 && readable) {
        std::string name = readable;
        std::free(readable);
        return name;
    }
#endif
    return type->name();
}

// Notes which exception escaped, then dies as std::terminate would have.
[[noreturn]] void onTerminate() {
    if (std::exception_ptr escaped = std::current_exception()) {
        std::string text;
        try {
            // Rethrowing is how the object behind an exception_ptr is reached, to read its type
            // and text.
            std::rethrow_exception(escaped);
        } catch (const std::exception& exception) {
            text = zelk::sim::exceptionText(exception);
        } catch (...) {
#if __has_include(<cxxabi.h>)
            text = typeName(abi::__cxa_current_exception_type());
#else
            text = "of a type that is no std::exception";
#endif
        }
        // Copies at most 255 characters; the last byte keeps the zero it was initialised with, so
        // longer text is cut but still terminated.
        std::strncpy(terminateNote->exception, text.c_str(), sizeof terminateNote->exception - 1);
        // Must come before abort: the SIGABRT handler keeps this kind if it finds it, and
        // otherwise records Aborted.
        terminateNote->kind.store(static_cast<int32_t>(zelk::sim::CrashKind::UncaughtException));
    }
    std::abort();
}

// How a process died, the culprit named by `who`.
void describeCrashBy(const zelk::sim::CrashNote& note, const char* who, zelk::sim::FixedText& out) {
    using zelk::sim::CrashKind;
    const uint32_t code = note.code.load();
    switch (static_cast<CrashKind>(note.kind.load())) {
    case CrashKind::None:
    case CrashKind::Crashed:
        out.add(who).add(" crashed (");
        zelk::sim::addCrashCode(code, out);
        out.add(")");
        return;
    case CrashKind::Aborted:
        out.add(who).add(" aborted (");
        zelk::sim::addCrashCode(code, out);
        out.add(")");
        return;
    case CrashKind::StackOverflow:
        out.add(who).add(" overflowed the stack (");
        zelk::sim::addCrashCode(code, out);
        out.add(")");
        return;
    case CrashKind::UncaughtException:
        out.add("a C++ exception escaped ").add(who).add(" (").add(note.exception).add(")");
        return;
    }
}

} // namespace

std::string zelk::sim::exceptionText(const std::exception& exception) {
    // typeid of a reference to a polymorphic object gives the type thrown, not std::exception.
    return typeName(&typeid(exception)) + ": " + exception.what();
}

void zelk::sim::installCrashHandlers(CrashNote& note, CrashReport report) {
    terminateNote = &note;
    std::set_terminate(onTerminate);
    installFaultHandlers(note, report);
}

void zelk::sim::describeCrash(const CrashNote& note, FixedText& out) {
    describeCrashBy(note, "the module", out);
}

void zelk::sim::describeCrashIn(const CrashNote& note, const Activity& now, FixedText& out) {
    if (doingOwnWork(now)) {
        describeCrashBy(note, "zelk-sim", out);
        describeOwnWork(now, out);
    } else {
        describeCrash(note, out);
        describeActivity(now, out);
    }
}

void zelk::sim::describeDeath(uint32_t code, FixedText& out) {
    // A temporary note lets the usual wording serve: on Linux, SIGABRT gives "the module aborted
    // (SIGABRT, signal 6)".
    CrashNote note;
    note.kind.store(static_cast<int32_t>(isAbort(code) ? CrashKind::Aborted : CrashKind::Crashed));
    note.code.store(code);
    describeCrash(note, out);
}
