#include "system/activity.h"

#include "plugin_contract.h"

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
    return nullptr;
}

} // namespace

zelk::sim::Activity& zelk::sim::activity() {
    return *current;
}

void zelk::sim::useActivity(Activity& shared) {
    current = &shared;
}

void zelk::sim::Activity::clear() {
    call.store(0, order);
    own.store(0, order);
    event.store(-1, order);
    frame.store(0, order);
    step.store(0, order);
    steps.store(0, order);
    cycle.store(0, order);
    cycles.store(0, order);
    randomSteps.store(0, order);
    caseStep.store(0, order);
}

void zelk::sim::describeActivity(const Activity& now, FixedText& out) {
    constexpr auto order = Activity::order;
    const auto call = static_cast<ModuleCall>(now.call.load(order));
    const int64_t step = now.step.load(order), cycle = now.cycle.load(order);
    const char* what = callText(call);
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
        const int32_t event = now.event.load(order);
        const auto& events = zelk::contract::kEvents;
        if (event >= 0 && static_cast<size_t>(event) < events.size())
            out.add(what).add(events[static_cast<size_t>(event)]);
        else
            out.add("an event");
        return;
    }
    out.add(what);
    if (call == ModuleCall::DrawingAFrame) out.add(now.frame.load(order));
}

bool zelk::sim::doingOwnWork(const Activity& now) {
    return static_cast<OwnWork>(now.own.load(Activity::order)) != OwnWork::None;
}

void zelk::sim::describeOwnWork(const Activity& now, FixedText& out) {
    constexpr auto order = Activity::order;
    switch (static_cast<OwnWork>(now.own.load(order))) {
    case OwnWork::None:
        return;
    case OwnWork::OpeningThePreview:
        out.add(" while reading the font and the background picture");
        return;
    case OwnWork::PaintingAFrame:
        out.add(" while painting frame ").add(now.frame.load(order));
        if (const int64_t step = now.step.load(order)) {
            out.add(", in step ").add(step);
            if (const int64_t steps = now.steps.load(order)) out.add(" of ").add(steps);
        }
        return;
    case OwnWork::WritingTheSheet:
        out.add(" while writing the sheet");
        return;
    case OwnWork::WritingTheOverlay:
        out.add(" while writing overlay.png");
        return;
    }
}
