/*
 * Turns what the guard noted of a module's attempts into the one sentence a failed check reports.
 * trespassReason words the first attempt through describe, which takes its phrases from wording,
 * and adds a count when more followed. withoutFurtherAttempts takes that count off again by
 * searching for the same two constants, so building and stripping must change together.
 */
#include "validate/guard_rules.h"

#include "system/fixed_text.h"

#include <cstring>

namespace {

using zelk::sim::Trespass;

// "tried to <verb> <path> <after>", or "tried to <alone>" when the call names no path.
struct Wording {
    const char* verb;
    const char* after; // after the path, or nothing
    const char* alone;
};

// Around the count of further attempts.
constexpr const char* kMoreBefore = " (and ";
// The same for a count of 1 as for larger ones, since withoutFurtherAttempts finds the end of the
// count by it.
constexpr const char* kMoreAfter = " more attempts)";

// Each verb has to read on into a quoted path: StartProcess with one gives `start a process
// "/bin/x"`. There is no default case, so a compiler that checks switches over enums can point out
// a Trespass left without words.
Wording wording(Trespass what) {
    switch (what) {
    case Trespass::StartThread:
        return {"start a thread", nullptr, "start a thread"};
    case Trespass::StartProcess:
        return {"start a process", nullptr, "start a process"};
    case Trespass::WriteFile:
        return {"open", "for writing", "open a file for writing"};
    case Trespass::CreateFile:
        return {"create", nullptr, "create a file"};
    case Trespass::RemoveFile:
        return {"remove", nullptr, "remove a file"};
    case Trespass::RenameFile:
        return {"rename", nullptr, "rename a file"};
    case Trespass::ChangeOwner:
        return {"change the owner of", nullptr, "change a file's owner"};
    case Trespass::ChangeMode:
        return {"change the mode of", nullptr, "change a file's mode"};
    case Trespass::ChangeTimes:
        return {"change the times of", nullptr, "change a file's times"};
    case Trespass::ChangeAttributes:
        return {"change the extended attributes of", nullptr,
                "change a file's extended attributes"};
    case Trespass::OpenSocket:
        return {"open a socket", nullptr, "open a socket"};
    case Trespass::ConnectSocket:
        return {"connect a socket", nullptr, "connect a socket"};
    case Trespass::WriteElsewhere:
        return {"write to", nullptr, "write elsewhere than to its standard output and error"};
    case Trespass::ReachProcess:
        return {"reach into another process", nullptr, "reach into another process"};
    case Trespass::SignalProcess:
        return {"signal another process", nullptr, "signal another process"};
    case Trespass::ChangeLimits:
        return {"change a resource limit", nullptr, "change a resource limit"};
    case Trespass::LeaveGroup:
        return {"leave its process group", nullptr, "leave its process group"};
    case Trespass::Scheduling:
        return {"change a process's scheduling", nullptr, "change a process's scheduling"};
    case Trespass::UseTerminal:
        return {"use a terminal", nullptr, "use a terminal"};
    case Trespass::UseIpc:
        return {"use the IPC object", nullptr, "use an IPC object"};
    case Trespass::PrivilegedCall:
        return {"make a privileged call on", nullptr, "make a privileged call"};
    case Trespass::OtherSystemCall:
        return {"make a system call a module has no use for, on", nullptr,
                "make a system call a module has no use for"};
    }
    // Reached only by a value that is none of the cases above; describe still gets words it can
    // print.
    return {"do what it must not", nullptr, "do what it must not"};
}

// "tried to open \"/tmp/x\" for writing (openat) during onLoad", cut as a note of the guard's
// own would be.
std::string describe(const zelk::sim::Attempt& attempt) {
    const Wording words = wording(attempt.what);
    zelk::sim::FixedText text;
    text.add("tried to ");
    if (attempt.path) {
        text.add(words.verb).add(" \"").add(attempt.path->c_str()).add("\"");
        if (words.after) text.add(" ").add(words.after);
    } else {
        text.add(words.alone);
    }
    // No space is added before `where`, which brings its own, as in " during onLoad".
    text.add(" (").add(attempt.call.c_str()).add(")").add(attempt.where.c_str());
    return text.text;
}

} // namespace

std::string zelk::sim::trespassReason(const Trespasses& seen) {
    if (seen.attempts == 0) return {};
    // Attempts may be counted with no first one recorded, and general words stand in then. Both
    // forms begin with "the module tried ", which withoutFurtherAttempts tests for.
    std::string reason =
        "the module " + (seen.first ? describe(*seen.first) : "tried what it must not");
    // The total includes the first attempt: 4 give " (and 3 more attempts)", 1 gives no count.
    if (seen.attempts > 1) reason += kMoreBefore + std::to_string(seen.attempts - 1) + kMoreAfter;
    return reason;
}

std::string zelk::sim::withoutFurtherAttempts(std::string reason) {
    if (!reason.starts_with("the module tried ")) return reason;
    // The count stands last, so the search runs from the end: a path that itself holds " (and " is
    // not taken for its start.
    const size_t from = reason.rfind(kMoreBefore);
    // With no count, `from` is npos, this search finds nothing either, and the reason stays whole.
    const size_t to = reason.find(kMoreAfter, from);
    if (from != std::string::npos && to != std::string::npos)
        reason.erase(from, to + std::strlen(kMoreAfter) - from);
    return reason;
}
