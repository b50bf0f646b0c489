/*
 * Keeps one process-wide record of what the module is being made to do, and turns such a record
 * into words. Writers reach it through activity(); useActivity points later calls at another
 * record and copies nothing over. The event name and the own-work text are written before the
 * atomic that announces them, and the describing functions load that atomic with acquire before
 * they read the text.
 */
#include "system/activity.h"

namespace {

zelk::sim::Activity ownActivity;
zelk::sim::Activity* current = &ownActivity;

const char* callText(zelk::sim::ModuleCall call) {
    using zelk::sim::ModuleCall;
    switch (call) {
    case ModuleCall::None:
        return nullptr;
    case ModuleCall::LoadingTheModule:
        return "loading the module";
    case ModuleCall::ReadingTheRecord:
        return "reading the exports record";
    case ModuleCall::GetPlugin:
        return "getPlugin";
    case ModuleCall::OnLoad:
        return "onLoad";
    case ModuleCall::DrawingAFrame:
        // Ends in a space, as the text for FiringAnEvent does, because describeActivity appends
        // the number or the name.
        return "drawing frame ";
    case ModuleCall::FiringAnEvent:
        return "the event ";
    case ModuleCall::ChangingASetting:
        return "a setting change";
    case ModuleCall::OnUnload:
        return "onUnload";
    case ModuleCall::DeleteMe:
        return "deleteMe";
    case ModuleCall::UnloadingTheModule:
        return "unloading the module";
    case ModuleCall::StartingThePlugin:
        return "loading the module, getPlugin and onLoad";
    case ModuleCall::StoppingThePlugin:
        return "onUnload, deleteMe and unloading the module";
    }
    // Reached by a number outside the enum, since describeActivity casts whatever the record
    // holds.
    return nullptr;
}

} // namespace

zelk::sim::Activity& zelk::sim::activity() {
    return *current;
}

void zelk::sim::useActivity(Activity& shared) {
    current = &shared;
}

// Leaves `calls` counting on and the old `ownWork` text in place, which describeOwnWork does not
// read while `own` is 0.
void zelk::sim::Activity::clear() {
    call.store(0, order);
    own.store(0, order);
    event = {};
    frame.store(0, order);
    step.store(0, order);
    steps.store(0, order);
    cycle.store(0, order);
    cycles.store(0, order);
    randomSteps.store(0, order);
    caseStep.store(0, order);
}

void zelk::sim::Activity::firing(const char* name) {
    event = {};
    event.add(name);
    // The name is whole before the call says it is there to read.
    std::atomic_thread_fence(std::memory_order_release);
    calling(ModuleCall::FiringAnEvent);
}

void zelk::sim::Activity::working(const FixedText& what) {
    own.store(0, order);
    ownWork = what;
    own.store(1, std::memory_order_release);
}

// In cycle 2 of 3, at random step 12 of 5000 with frame 7 being drawn, this adds " during cycle 2
// of 3, random step 12 of 5000: drawing frame 7".
void zelk::sim::describeActivity(const Activity& now, FixedText& out) {
    constexpr auto order = Activity::order;
    const auto call = static_cast<ModuleCall>(now.call.load(std::memory_order_acquire));
    const int64_t step = now.step.load(order), cycle = now.cycle.load(order);
    const char* what = callText(call);
    // Steps and cycles count from 1, so 0 means none; with no call to name either, `out` stays as
    // it was.
    if (!what && step == 0 && cycle == 0) return;
    out.add(" during ");
    if (cycle != 0) {
        out.add("cycle ").add(cycle).add(" of ").add(now.cycles.load(order));
        out.add(step != 0 || what ? ", " : "");
    }
    if (step != 0) {
        out.add(now.randomSteps.load(order) ? "random step " : "step ").add(step);
        if (const int64_t steps = now.steps.load(order)) out.add(" of ").add(steps);
        out.add(what ? ": " : "");
    }
    if (!what) return;
    if (call == ModuleCall::FiringAnEvent) {
        if (!now.event.view().empty())
            out.add(what).add(now.event.view());
        else
            out.add("an event");
        return;
    }
    out.add(what);
    if (call == ModuleCall::DrawingAFrame) out.add(now.frame.load(order));
}

bool zelk::sim::doingOwnWork(const Activity& now) {
    return now.own.load(std::memory_order_acquire) != 0;
}

void zelk::sim::describeOwnWork(const Activity& now, FixedText& out) {
    if (doingOwnWork(now)) out.add(now.ownWork.view());
}
