/*
 * Keeps the first forbidden attempt and counts the rest. One noteTrespass fills ordinary strings
 * in the caller's own memory; the other fills a GuardNote of atomics and fixed text, which noted
 * later turns into the same Trespasses form.
 */
#include "system/guard.h"

void zelk::sim::noteTrespass(Trespasses& seen, Trespass what, const char* call, const char* path,
                             const Activity& now) {
    if (seen.attempts++ != 0) return; // the first one is the one reported
    FixedText where;
    describeActivity(now, where);
    seen.first =
        Attempt{what, call, path ? std::optional<std::string>(path) : std::nullopt, where.text};
    seen.inRandomPlay = now.randomSteps.load(Activity::order) != 0;
    seen.caseStep = now.caseStep.load(Activity::order);
}

void zelk::sim::noteTrespass(GuardNote& note, Trespass what, const char* call, const char* path) {
    // fetch_add returns the old count, so just one caller sees 0 and writes the fields, even if
    // several arrive at once.
    if (note.attempts.fetch_add(1) != 0) return;
    const Activity& now = activity();
    note.what.store(static_cast<int32_t>(what));
    note.named.store(path ? 1 : 0);
    note.call.add(call);
    if (path) note.path.add(path);
    describeActivity(now, note.where);
    note.inRandomPlay.store(now.randomSteps.load() != 0 ? 1 : 0);
    note.caseStep.store(now.caseStep.load());
    // Stored last, so a reader that sees 1 also sees the fields written above.
    note.noted.store(1);
}

zelk::sim::Trespasses zelk::sim::noted(const GuardNote& note) {
    Trespasses seen;
    seen.attempts = note.attempts.load();
    if (seen.attempts == 0) return seen;
    // If the child died between counting and finishing the note, attempts is nonzero but `first`
    // stays empty.
    if (note.noted.load())
        seen.first =
            Attempt{static_cast<Trespass>(note.what.load()), std::string(note.call.view()),
                    note.named.load() ? std::optional(std::string(note.path.view())) : std::nullopt,
                    std::string(note.where.view())};
    seen.inRandomPlay = note.inRandomPlay.load() != 0;
    seen.caseStep = note.caseStep.load();
    return seen;
}
