// Playing steps against the stand-in host, the one way every caller plays them, and the trace of
// each frame drawn. What each kind does as it is played is its row's (steps.cpp).
#include "scenario/scenario_internal.h"
#include "system/activity.h"

#include <string>
#include <vector>

namespace zelk::sim {

// Looks names up in `host` as it stands, so the module must have registered its variables first.
// The scenario's own settings are checked before those of its set steps, and the first unknown
// name ends the search, reported at the pointer kept in the setting.
bool checkSettingNames(const Scenario& scenario, const zelk::host::Host& host,
                       ScenarioError& error) {
    auto check = [&](const std::vector<Setting>& settings) {
        for (const Setting& setting : settings) {
            if (host.findCvar(setting.name)) continue;
            error = {setting.pointer, "the module registered no console variable of that name"};
            return false;
        }
        return true;
    };
    if (!check(scenario.settings)) return false;
    for (const Step& step : scenario.steps)
        if (step.kind == StepKind::Set && !check(step.settings)) return false;
    return true;
}

// Leaves `scenario.settings` alone: they go through applySettings, a separate call.
void setUpMatch(const Scenario& scenario, zelk::host::Host& host) {
    host.setCanvasSize(scenario.canvas);
    host.setMode(scenario.mode);
    host.setPlayers(scenario.players);
}

void applySettings(std::span<const Setting> settings, zelk::host::Host& host) {
    for (const Setting& setting : settings)
        host.setCvar(setting.name, setting.value);
}

// Returns false as soon as an observer or a row's play does, leaving the later steps unplayed.
// `loaded` is the caller's own flag, and unload and reload steps change it.
bool playSteps(std::span<const Step> steps, zelk::host::Host& host, bool& loaded,
               const StepObservers& observers) {
    Playing playing{host, loaded, observers};
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (observers.beforeStep && !observers.beforeStep(i + 1, step)) return false;
        if (!rowOf(step.kind).play(step, playing)) return false;
        // Clears the call that the step's play marked, so that afterStep runs with no module call
        // on record.
        activity().calling(ModuleCall::None);
        if (observers.afterStep && !observers.afterStep(step)) return false;
    }
    return true;
}

bool playScenario(const Scenario& scenario, zelk::host::Host& host,
                  zelk::host::LoadedPlugin& plugin, const std::string& modulePath,
                  const StepHandler& onStep, const FrameHandler& onFrame, std::string& error) {
    Activity& now = activity();
    now.steps.store(std::ssize(scenario.steps), Activity::order);
    StepObservers observers;
    // `onStep` is called untested and so must be set, while `onFrame` may be empty because
    // drawFrames tests it.
    observers.beforeStep = [&](size_t number, const Step& step) {
        onStep(number, step);
        now.stepping(static_cast<int64_t>(number));
        return true;
    };
    observers.afterFrame = onFrame;
    observers.stopPlugin = [&] {
        now.calling(ModuleCall::StoppingThePlugin);
        plugin.unload();
        return true;
    };
    observers.startPlugin = [&] {
        now.calling(ModuleCall::StartingThePlugin);
        // On failure `error` gets the step's number put in front, as in "step 3: cannot load the
        // module again: ".
        if (plugin.load(host, modulePath, error)) return true;
        error.insert(0, "step " + std::to_string(now.step.load(Activity::order)) +
                            ": cannot load the module again: ");
        return false;
    };
    bool loaded = plugin.isLoaded();
    if (!playSteps(scenario.steps, host, loaded, observers)) return false;
    // Reached only when every step was played; a play cut short leaves the last step's number in
    // place.
    now.stepping(0);
    return true;
}

void appendFrameTrace(std::string& out, const zelk::host::Host& host, FrameInfo frame) {
    out.append("frame ")
        .append(std::to_string(frame.number))
        .append(" drawables=")
        .append(std::to_string(frame.drawables))
        .append("\n");
    for (const zelk::host::CanvasCall& call : host.frameCalls())
        out.append(zelk::host::traceLine(call)).append("\n");
}

} // namespace zelk::sim
