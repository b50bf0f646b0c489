#include "system/guard.h"

#include "system/activity.h"

#include <cstring>

namespace {

using zelk::sim::Trespass;

// "tried to <verb> <path> <after>": what each attempt is called.
struct Wording {
    const char* verb;
    const char* after; // after the path, or nothing
};

// Around the count of further attempts.
constexpr const char* kMoreBefore = " (and ";
constexpr const char* kMoreAfter = " more attempts)";

Wording wording(Trespass what) {
    switch (what) {
    case Trespass::StartThread:
        return {"start a thread", nullptr};
    case Trespass::StartProcess:
        return {"start a process", nullptr};
    case Trespass::WriteFile:
        return {"open", "for writing"};
    case Trespass::CreateFile:
        return {"create", nullptr};
    case Trespass::RemoveFile:
        return {"remove", nullptr};
    case Trespass::RenameFile:
        return {"rename", nullptr};
    case Trespass::OpenSocket:
        return {"open a socket", nullptr};
    case Trespass::ConnectSocket:
        return {"connect a socket", nullptr};
    }
    return {"do what it must not", nullptr};
}

} // namespace

void zelk::sim::noteTrespass(GuardNote& note, Trespass what, const char* call, const char* path) {
    if (note.attempts.fetch_add(1) != 0) return; // the first one is the one reported
    FixedText text;
    const Wording words = wording(what);
    text.add("tried to ").add(words.verb);
    if (path) text.add(" \"").add(path).add("\"");
    if (words.after) text.add(" ").add(words.after);
    text.add(" (").add(call).add(")");
    const Activity& now = activity();
    describeActivity(now, text);
    std::memcpy(note.first, text.text, text.length + 1);
    note.inRandomPlay.store(now.randomSteps.load() != 0 ? 1 : 0);
    note.caseStep.store(now.caseStep.load());
    note.noted.store(1);
}

std::string zelk::sim::trespassReason(const GuardNote& note) {
    const int32_t attempts = note.attempts.load();
    if (attempts == 0) return {};
    std::string reason = "the module ";
    reason += note.noted.load() ? std::string(note.first, strnlen(note.first, sizeof note.first))
                                : "tried what it must not";
    if (attempts > 1) reason += kMoreBefore + std::to_string(attempts - 1) + kMoreAfter;
    return reason;
}

std::string zelk::sim::withoutFurtherAttempts(std::string reason) {
    if (!reason.starts_with("the module tried ")) return reason;
    const size_t from = reason.rfind(kMoreBefore);
    const size_t to = reason.find(kMoreAfter, from);
    if (from != std::string::npos && to != std::string::npos)
        reason.erase(from, to + std::strlen(kMoreAfter) - from);
    return reason;
}
