// The step table: what each kind of step is, a row each. Each kind's functions stand together
// above the table: how its body is read from JSON and written, how a caption says it, how it is
// played against the host, and what it leaves of the match for the steps after it.
#include "scenario/scenario_internal.h"
#include "system/activity.h"
#include "text/filled_in.h"

#include "plugin_contract.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

namespace zelk::sim {

namespace {

// Changes the fields of `player` that `update` gives.
void applyUpdate(const PlayerUpdate& update, zelk::host::Player& player) {
    // The test is whether the update holds a value, not what the value is, so a given empty name
    // or team 0 is still written.
    if (update.name) player.name = *update.name;
    if (update.team) player.team = *update.team;
    // Walking kPlayerCounts by member pointers makes a new count need only a row there. The
    // condition tests the optional itself, so goals given as 0 sets the player's goals to 0, while
    // a count left out keeps its old number.
    for (const PlayerCount& count : kPlayerCounts)
        if (const std::optional<int32_t>& value = update.*count.ofUpdate)
            player.*count.ofPlayer = *value;
}

// What events and frames leave of the match: nothing they change is the match's.
void matchAsItWas(const Step&, MatchState&) {}

// --- event: fires a game event ---

bool readEvent(const json& body, const Pointer& at, Step& out, ScenarioError& error) {
    return readText(body, at, out.event, error);
}
ordered eventJson(const Step& step) {
    return textJson(step.event);
}
// A hooked event by what happens in the game; any other by its name.
std::string describeEvent(const Step& step) {
    // An index at or past the table's end means no hooked event has this name, so the bounds test
    // below doubles as the lookup's "not found".
    const size_t event = zelk::contract::eventIndex(step.event);
    if (event < std::size(zelk::contract::kHookedEvents))
        return zelk::contract::kHookedEvents[event].label;
    return step.event;
}
bool fireEvent(const Step& step, Playing& playing) {
    // An event the module does not hook goes unnamed: "an event".
    const bool hooked = zelk::contract::eventIndex(step.event) < zelk::contract::kEvents.size();
    // Noted before the host fires the event, so the record already names it while the module's
    // hooks run.
    activity().firing(hooked ? step.event.c_str() : "");
    playing.host.fireEvent(step.event);
    return true;
}

// --- frames: draws N frames ---

bool readFrames(const json& body, const Pointer& at, Step& out, ScenarioError& error) {
    // The lower bound of 1 makes a written step of 0 frames an error. A step made in code skips
    // this check, and with 0 frames it draws nothing and still lets the play go on.
    return readInteger(body, at, 1, kMaxFramesPerStep, out.frames, error);
}
ordered framesJson(const Step& step) {
    return step.frames;
}
std::string describeFrames(const Step& step) {
    return "frames " + std::to_string(step.frames);
}
// Does not look at playing.loaded: after an unload the host goes on drawing frames, just without
// the plugin.
bool drawFrames(const Step& step, Playing& playing) {
    zelk::host::Host& host = playing.host;
    const FrameHandler& afterFrame = playing.observers.afterFrame;
    Activity& now = activity();
    for (int64_t i = 0; i < step.frames; ++i) {
        // Counted before the draw, because what runs during the frame could change the number of
        // drawables, and the trace wants the count the frame started with.
        const size_t drawables = host.drawableCount();
        // The frame about to be drawn is one past those already drawn. With 4 drawn, the record
        // says 5 here, and after drawFrame the handler below also gets 5 from frameCount().
        now.drawing(host.frameCount() + 1);
        host.drawFrame();
        // Cleared before the handler runs, so that the observer's own work is not put down to the
        // module.
        now.calling(ModuleCall::None);
        // A false from the handler ends the step at once and its remaining frames are not drawn.
        // playing.loaded stays as it was.
        if (afterFrame && !afterFrame(host, {host.frameCount(), drawables})) return false;
    }
    return true;
}

// --- set: changes console variables ---

bool readSet(const json& body, const Pointer& at, Step& out, ScenarioError& error) {
    return readSettings(body, at, out.settings, error);
}
ordered setJson(const Step& step) {
    return settingsJson(step.settings);
}
std::string describeSet(const Step& step) {
    std::string text = "set";
    // "set" alone is 3 characters, so the first setting follows a space and later ones a comma:
    // "set a=1, b=2". A step without settings reads just "set".
    for (const Setting& setting : step.settings)
        text.append(text.size() > 3 ? ", " : " ")
            .append(setting.name)
            .append("=")
            .append(setting.value);
    return text;
}
bool changeSettings(const Step& step, Playing& playing) {
    activity().calling(ModuleCall::ChangingASetting);
    applySettings(step.settings, playing.host);
    return true;
}
void settingsToMatch(const Step& step, MatchState& match) {
    // A known name keeps its place and its first pointer and takes only the new value; a new name
    // goes to the end. With a=1, b=2 in the match, a step setting a=3 and c=4 leaves a=3, b=2,
    // c=4.
    for (const Setting& setting : step.settings) {
        auto same = std::ranges::find(match.settings, setting.name, &Setting::name);
        if (same == match.settings.end())
            match.settings.push_back(setting);
        else
            same->value = setting.value;
    }
}

// --- players: replaces the roster ---

bool readRoster(const json& body, const Pointer& at, Step& out, ScenarioError& error) {
    return readPlayers(body, at, out.players, error);
}
ordered rosterJson(const Step& step) {
    return playersJson(step.players);
}
std::string describeRoster(const Step& step) {
    return "players: " + std::to_string(step.players.size());
}
bool replaceRoster(const Step& step, Playing& playing) {
    playing.host.setPlayers(step.players);
    return true;
}
void rosterToMatch(const Step& step, MatchState& match) {
    // The old roster goes as a whole, so an update after this step is checked against the new
    // roster's size, be it larger or smaller.
    match.players = step.players;
}

// --- update: changes fields of one roster entry ---

// The index is checked against the roster the update meets by checkStep.
bool readRosterUpdate(const json& body, const Pointer& at, Step& out, ScenarioError& error) {
    PlayerUpdate& update = out.update;
    // The shape is settled first: the lookups below need an object, and since `body` is const,
    // indexing it with an absent key is undefined, which is why each read is guarded by contains.
    if (!expectObject(body, at, error)) return false;
    if (!onlyKnownKeys(body, at, withCountKeys({"index", "name", "team"}), error)) return false;
    // The error points at the update itself, as there is no "index" value to point at.
    if (!body.contains("index")) return fail(error, at, "missing \"index\"");
    int64_t index = 0;
    // Bounded to 0 and the int32 maximum, so the cast to size_t below can neither wrap a negative
    // number nor lose digits.
    if (!readInteger(body["index"], at / "index", 0, std::numeric_limits<int32_t>::max(), index,
                     error))
        return false;
    update.index = static_cast<size_t>(index);
    // emplace() makes the optional hold a value and hands the reader a reference to fill. It runs
    // only when the key is there, so an absent key leaves the optional empty, meaning "unchanged".
    // When the read fails the optional is left holding something, which is fine only because a
    // failed parse leaves the scenario unspecified.
    if (body.contains("name") && !readText(body["name"], at / "name", update.name.emplace(), error))
        return false;
    if (body.contains("team") && !readTeam(body["team"], at / "team", update.team.emplace(), error))
        return false;
    for (const PlayerCount& count : kPlayerCounts)
        if (body.contains(count.key) &&
            !readInt32(body[count.key], at / count.key, (update.*count.ofUpdate).emplace(), error))
            return false;
    return true;
}
ordered updateJson(const Step& step) {
    const PlayerUpdate& update = step.update;
    // A braced list of pairs that start with a string becomes a JSON object, so this is {"index":
    // 1} and not an array. The index is always written, since readRosterUpdate refuses a body
    // without it; the other keys only when given.
    ordered fields = {{"index", update.index}};
    if (update.name) fields["name"] = textJson(*update.name);
    if (update.team) fields["team"] = *update.team;
    for (const PlayerCount& count : kPlayerCounts)
        if (const std::optional<int32_t>& value = update.*count.ofUpdate)
            fields[count.key] = *value;
    return fields;
}
// Fields come in the order they are written to JSON: team 0 and 2 goals for entry 1 read "update
// 1: team=0, goals=2".
std::string describeUpdate(const Step& step) {
    const PlayerUpdate& update = step.update;
    std::string text = "update " + std::to_string(update.index) + ":";
    auto field = [&](const char* name, const std::string& value) {
        text.append(text.back() == ':' ? " " : ", ").append(name).append("=").append(value);
    };
    if (update.name) field("name", *update.name);
    if (update.team) field("team", std::to_string(*update.team));
    for (const PlayerCount& count : kPlayerCounts)
        if (const std::optional<int32_t>& value = update.*count.ofUpdate)
            field(count.key, std::to_string(*value));
    return text;
}
// Edits the host's own roster entry in place with the same applyUpdate that updateToMatch uses, so
// the played match and the tracked one change alike.
bool updateRoster(const Step& step, Playing& playing) {
    // checkSteps saw the index inside the roster this step meets.
    applyUpdate(step.update, playing.host.players().at(step.update.index));
    return true;
}
void updateToMatch(const Step& step, MatchState& match) {
    if (step.update.index < match.players.size())
        applyUpdate(step.update, match.players[step.update.index]);
}

// --- mode: changes the match's mode ---

bool readModeStep(const json& body, const Pointer& at, Step& out, ScenarioError& error) {
    return readMode(body, at, out.mode, error);
}
ordered modeJson(const Step& step) {
    return modeName(step.mode);
}
std::string describeMode(const Step& step) {
    return std::string("mode ") + modeName(step.mode);
}
bool changeMode(const Step& step, Playing& playing) {
    playing.host.setMode(step.mode);
    return true;
}
void modeToMatch(const Step& step, MatchState& match) {
    match.mode = step.mode;
}

// --- canvas: resizes the canvas ---

bool readCanvasStep(const json& body, const Pointer& at, Step& out, ScenarioError& error) {
    return readCanvas(body, at, out.canvas, error);
}
ordered canvasStepJson(const Step& step) {
    return canvasJson(step.canvas);
}
std::string describeCanvas(const Step& step) {
    return "canvas " + std::to_string(step.canvas.X) + "x" + std::to_string(step.canvas.Y);
}
bool resizeCanvas(const Step& step, Playing& playing) {
    playing.host.setCanvasSize(step.canvas);
    return true;
}
void canvasToMatch(const Step& step, MatchState& match) {
    match.canvas = step.canvas;
}

// --- unload and reload: stop the plugin, and start it again ---

bool readTrue(const json& body, const Pointer& at, Step&, ScenarioError& error) {
    // Only the JSON boolean true passes: false, 1 and "true" are all refused. There is nothing to
    // store, as the step's kind says everything.
    if (body != true) return fail(error, at, "expected true, found " + describe(body));
    return true;
}
ordered trueJson(const Step&) {
    return true;
}
std::string describeUnload(const Step&) {
    return "unload";
}
std::string describeReload(const Step&) {
    return "reload";
}
// A second unload in a row is a no-op that does not call the observer. `loaded` is cleared only
// after the observer succeeds, and a missing observer counts as success.
bool stopPlugin(const Step&, Playing& playing) {
    if (!playing.loaded) return true;
    if (playing.observers.stopPlugin && !playing.observers.stopPlugin()) return false;
    playing.loaded = false;
    return true;
}
bool stopAndStartPlugin(const Step& step, Playing& playing) {
    // After an earlier unload this returns true at once and only the start is left to do. If the
    // start then fails, `loaded` stays false, because the stop has already cleared it.
    if (!stopPlugin(step, playing)) return false;
    if (playing.observers.startPlugin && !playing.observers.startPlugin()) return false;
    playing.loaded = true;
    return true;
}
void unloadToMatch(const Step&, MatchState& match) {
    match.loaded = false;
}
// The cycle grows on each reload, whether or not the plugin was loaded: from cycle 1, an unload
// keeps 1 and a reload after it gives 2, the same as a reload alone.
void reloadToMatch(const Step&, MatchState& match) {
    match.loaded = true;
    ++match.cycle;
}

// To add a kind, put it in StepKind before Reload and its row at the same place here. The table is
// constexpr so that the asserts below can check it. Canvas has an empty help text because the mode
// row's line covers both.
constexpr StepRow kStepRows[] = {
    {StepKind::Event, "event", R"({"event": "Function ..."}   fire that game event)", readEvent,
     eventJson, describeEvent, fireEvent, matchAsItWas},
    {StepKind::Frames, "frames", R"({"frames": N}               draw N frames (1 to {frames}))",
     readFrames, framesJson, describeFrames, drawFrames, matchAsItWas},
    {StepKind::Set, "set", R"({"set": {NAME: VALUE}}      change console variables)", readSet,
     setJson, describeSet, changeSettings, settingsToMatch},
    {StepKind::Players, "players", R"({"players": [...]}          replace the roster)", readRoster,
     rosterJson, describeRoster, replaceRoster, rosterToMatch},
    {StepKind::Update, "update",
     R"({"update": {"index": I, "goals": n, ...}}   change fields of roster entry I)",
     readRosterUpdate, updateJson, describeUpdate, updateRoster, updateToMatch},
    {StepKind::Mode, "mode",
     R"({"mode": "..."}, {"canvas": [w, h]}         as above (sides 1 to {side}))", readModeStep,
     modeJson, describeMode, changeMode, modeToMatch},
    {StepKind::Canvas, "canvas", "", readCanvasStep, canvasStepJson, describeCanvas, resizeCanvas,
     canvasToMatch},
    {StepKind::Unload, "unload",
     R"({"unload": true}            onUnload, then deleteMe; later steps run without the plugin)",
     readTrue, trueJson, describeUnload, stopPlugin, unloadToMatch},
    {StepKind::Reload, "reload",
     R"({"reload": true}            the same, then the module loaded again (getPlugin, onLoad))",
     readTrue, trueJson, describeReload, stopAndStartPlugin, reloadToMatch},
};

// A row for each kind, in the kinds' order.
static_assert(std::size(kStepRows) == kStepKinds);
// The size check alone would let two rows trade places. This compares each row's address with the
// slot its kind indexes, so swapping Mode and Canvas, for instance, stops the build.
static_assert(std::ranges::all_of(kStepRows, [](const StepRow& row) {
    return &row == &kStepRows[static_cast<size_t>(row.kind)];
}));

} // namespace

// The span views a table that lives as long as the program, so callers may keep it.
std::span<const StepRow> stepRows() {
    return kStepRows;
}

// Indexes directly, with no search and no bounds check. The asserts above make this right for
// every enumerator; a number cast to StepKind past Reload would read beyond the table.
const StepRow& rowOf(StepKind kind) {
    return kStepRows[static_cast<size_t>(kind)];
}

// Filled by position, so these four must stay in the order MatchState declares them. `loaded` and
// `cycle` are left to their defaults, true and 1.
MatchState matchAtStart(const Scenario& scenario) {
    return {scenario.canvas, scenario.mode, scenario.settings, scenario.players};
}

void applyToMatch(const Step& step, MatchState& match) {
    rowOf(step.kind).applyToMatch(step, match);
}

// `count` must not exceed the number of steps, as the loop does not check it. 0 gives the starting
// match, and 2 applies steps 0 and 1, which is the match that the step at index 2 meets.
MatchState matchAfter(const Scenario& scenario, size_t count) {
    MatchState match = matchAtStart(scenario);
    for (size_t i = 0; i < count; ++i)
        applyToMatch(scenario.steps[i], match);
    return match;
}

// The check comes before the step is applied, so a refused step leaves `match` untouched. With 2
// players, index 1 passes and index 2 fails.
bool checkStep(const Step& step, size_t index, MatchState& match, ScenarioError& error) {
    if (step.kind == StepKind::Update && step.update.index >= match.players.size())
        return fail(error, Pointer() / "steps" / index / "update" / "index",
                    std::to_string(step.update.index) + " is outside the roster of " +
                        std::to_string(match.players.size()) + " players");
    applyToMatch(step, match);
    return true;
}

// One match is carried through all the steps, so their order counts. From a roster of 1, a players
// step giving 3 and then an update of index 2 passes; the other way round fails at
// /steps/0/update/index. The first failure ends the check.
bool checkSteps(const Scenario& scenario, ScenarioError& error) {
    MatchState match = matchAtStart(scenario);
    for (size_t i = 0; i < scenario.steps.size(); ++i)
        if (!checkStep(scenario.steps[i], i, match, error)) return false;
    return true;
}

std::string describeStep(const Step& step) {
    return rowOf(step.kind).describe(step);
}

std::string stepsHelp() {
    std::string text;
    for (const StepRow& row : kStepRows) {
        // An empty help text starts with its terminating zero, so such a row adds no line, not
        // even a blank one.
        if (!*row.help) continue;
        // Every row goes through both replacements, giving 1000000 for {frames} and 16384 for
        // {side}. The quoted key in {"frames": N} is not the placeholder, which has no quotes.
        const std::string line =
            filledIn(filledIn(row.help, "{frames}", std::to_string(kMaxFramesPerStep)), "{side}",
                     std::to_string(kMaxCanvasSide));
        text.append("     ").append(line).append("\n");
    }
    return text;
}

int64_t framesToDraw(const Scenario& scenario) {
    // At most kMaxFramesPerStep per step: no step count that fits in memory overflows this.
    int64_t frames = 0;
    // Counts what the steps ask for: 10 frames, an event and 5 frames give 15, with frames after
    // an unload included. A play that an observer stops draws fewer.
    for (const Step& step : scenario.steps)
        if (step.kind == StepKind::Frames) frames += step.frames;
    return frames;
}

} // namespace zelk::sim
