/*
 * Reads a scenario from JSON text, writes it back as JSON, describes its steps and plays them
 * against a host. Parsing fills the canvas, mode, settings and roster first and then the steps,
 * since an update step is checked against the roster that the steps before it leave. What differs
 * between step kinds sits in one table, kStepRows, which reading, writing, describing and playing
 * all go through. A reader that fails returns false with a JSON pointer and a message in the
 * error, and the first failure ends the parse. While steps play, the host, the loaded flag and the
 * observers travel together in a Playing, and the shared activity records which module call is
 * under way.
 */
#include "scenario/scenario.h"
#include "system/activity.h"
#include "text/filled_in.h"

#include "plugin_contract.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::sim {

using nlohmann::json;
using zelk::sim::Activity;
using zelk::sim::ModuleCall;
using Pointer = json::json_pointer;

namespace {

// Short text for a value in a message: scalars as written, containers by kind.
std::string describe(const json& value) {
    if (value.is_object()) return "an object";
    if (value.is_array()) return "an array";
    // The replace handler puts a substitute for bytes that are not UTF-8, where the default one
    // would throw while a message is being built.
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    // Keeps a message short: a dump of 41 bytes becomes its first 37 and three dots, 40 in all.
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
}

// Always returns false, so that a reader can record the error and leave in one statement. A
// pointer to the root is written as an empty string.
bool fail(ScenarioError& error, const Pointer& at, std::string message) {
    error = {at.to_string(), std::move(message)};
    return false;
}

bool expectObject(const json& value, const Pointer& at, ScenarioError& error) {
    if (value.is_object()) return true;
    return fail(error, at, "expected an object, found " + describe(value));
}

bool expectArray(const json& value, const Pointer& at, ScenarioError& error) {
    if (value.is_array()) return true;
    return fail(error, at, "expected an array, found " + describe(value));
}

// Rejects the first key of `object` not in `known`, naming what is allowed.
bool onlyKnownKeys(const json& object, const Pointer& at,
                   const std::vector<std::string_view>& known, ScenarioError& error) {
    for (const auto& [key, value] : object.items()) {
        if (std::ranges::find(known, key) != known.end()) continue;
        std::string allowed;
        for (const std::string_view name : known)
            allowed.append(allowed.empty() ? "" : ", ").append(name);
        // The pointer goes one level below `at`, to the offending key itself.
        return fail(error, at / key, "unknown key; expected one of: " + allowed);
    }
    return true;
}

// `keys`, then the player counts' keys.
std::vector<std::string_view> withCountKeys(std::initializer_list<std::string_view> keys) {
    // The result holds views, not copies, so the key texts must outlive it; the callers here pass
    // string literals.
    std::vector<std::string_view> all(keys);
    for (const PlayerCount& count : kPlayerCounts)
        all.emplace_back(count.key);
    return all;
}

// Accepts only numbers that the parser stored as integers: 5 passes, while 5.0 is a float, enters
// neither branch and is refused. `max` must not be negative, because it is converted to unsigned
// for the comparison. `out` may be written even when the result is false, so callers use it only
// after success.
bool readInteger(const json& value, const Pointer& at, int64_t min, int64_t max, int64_t& out,
                 ScenarioError& error) {
    bool inRange = false;
    // Tested first because is_number_integer is true for unsigned values too. The parser stores 5
    // as unsigned and -5 as signed, so the second branch is the one for negative numbers.
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        // Past `max`, the number may not fit int64_t: compare before converting.
        inRange = number <= static_cast<uint64_t>(max) && static_cast<int64_t>(number) >= min;
        out = static_cast<int64_t>(number);
    } else if (value.is_number_integer()) {
        out = value.get<int64_t>();
        inRange = out >= min && out <= max;
    }
    if (inRange) return true;
    return fail(error, at,
                "expected an integer from " + std::to_string(min) + " to " + std::to_string(max) +
                    ", found " + describe(value));
}

// Goes through a 64-bit number so that 2147483648 is refused with a message instead of being
// narrowed. `out` keeps its value on failure.
bool readInt32(const json& value, const Pointer& at, int32_t& out, ScenarioError& error) {
    int64_t number = 0;
    if (!readInteger(value, at, std::numeric_limits<int32_t>::min(),
                     std::numeric_limits<int32_t>::max(), number, error))
        return false;
    out = static_cast<int32_t>(number);
    return true;
}

// The range is exactly what uint8_t holds: 255 passes, and 256 is an error where a bare cast would
// make it 0.
bool readTeam(const json& value, const Pointer& at, uint8_t& out, ScenarioError& error) {
    int64_t number = 0;
    if (!readInteger(value, at, 0, 255, number, error)) return false;
    out = static_cast<uint8_t>(number);
    return true;
}

bool readString(const json& value, const Pointer& at, std::string& out, ScenarioError& error) {
    if (!value.is_string()) return fail(error, at, "expected a string, found " + describe(value));
    out = value.get<std::string>();
    return true;
}

// Returns 0 to 15 for a digit in either case, or -1 for any other character, which readText takes
// as the sign of bad input.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Text of any bytes: a JSON string, or {"hex": "..."} with two hex digits a byte, for bytes that
// a JSON string cannot hold (anything that is not UTF-8).
constexpr const char* kText = "a string or {\"hex\": \"...\"}";

// `expected` names what else the value may be, for the message.
bool readText(const json& value, const Pointer& at, std::string& out, ScenarioError& error,
              const char* expected = kText) {
    if (value.is_string()) return readString(value, at, out, error);
    // Requires "hex" to be the only key. The test must come before the lookup below, since
    // indexing a const object by a key it lacks is not allowed.
    if (!value.is_object() || value.size() != 1 || !value.contains("hex"))
        return fail(error, at, std::string("expected ") + expected + ", found " + describe(value));
    const json& hex = value["hex"];
    if (!hex.is_string())
        return fail(error, at / "hex", "expected a string, found " + describe(hex));
    const auto& digits = hex.get_ref<const std::string&>();
    // Bytes are appended below, so earlier text in `out` has to go first. An empty "hex" string
    // therefore gives empty text.
    out.clear();
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexDigit(digits[i]);
        // An odd digit at the end has no partner and counts as invalid: "4a5" gives one byte, then
        // fails on the "5".
        const int low = i + 1 < digits.size() ? hexDigit(digits[i + 1]) : -1;
        if (high < 0 || low < 0)
            return fail(error, at / "hex",
                        "expected two hex digits a byte, found " + describe(hex));
        // "4a" becomes 4 * 16 + 10 = 74, the letter J. Values above 127 are kept as raw bytes.
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

bool readCanvas(const json& value, const Pointer& at, Vector2& out, ScenarioError& error) {
    // The length is checked before either element is indexed.
    if (!value.is_array() || value.size() != 2)
        return fail(error, at, "expected [width, height], found " + describe(value));
    int64_t width = 0, height = 0;
    if (!readInteger(value[0], at / 0, 1, kMaxCanvasSide, width, error)) return false;
    if (!readInteger(value[1], at / 1, 1, kMaxCanvasSide, height, error)) return false;
    // Written only once both sides have passed, so a bad height does not leave a new width behind.
    out = {static_cast<int32_t>(width), static_cast<int32_t>(height)};
    return true;
}

bool readMode(const json& value, const Pointer& at, zelk::host::MatchMode& out,
              ScenarioError& error) {
    // Compares against modeName, so reading and writing share one spelling. A value that is not a
    // string equals none of the names and falls through to the error, with no type check needed.
    for (auto mode : {zelk::host::MatchMode::Online, zelk::host::MatchMode::Spectating,
                      zelk::host::MatchMode::Offline})
        if (value == modeName(mode)) {
            out = mode;
            return true;
        }
    return fail(error, at,
                "expected \"online\", \"spectating\" or \"offline\", found " + describe(value));
}

// Console text for a setting's value: strings as they are, numbers as JSON writes them,
// booleans as 1 and 0.
bool readSettings(const json& value, const Pointer& at, std::vector<Setting>& out,
                  ScenarioError& error) {
    if (!expectObject(value, at, error)) return false;
    // The parsed object keeps its keys sorted, so settings come out, and are later applied, in
    // name order: {"b": 1, "a": 2} yields a, then b.
    for (const auto& [name, setting] : value.items()) {
        const Pointer where = at / name;
        std::string text;
        constexpr const char* expected = "a string, number, boolean or {\"hex\": \"...\"}";
        if (setting.is_boolean()) {
            text = setting.get<bool>() ? "1" : "0";
        } else if (setting.is_number() && std::isfinite(setting.get<double>())) {
            // The text comes from the parsed number, not from the file's characters: 1.50 is given
            // to the console as "1.5".
            text = setting.dump();
        } else if (!readText(setting, where, text, error, expected)) {
            return false;
        }
        // The pointer is kept because checkSettingNames can only run later, once a host exists to
        // ask, and still has to say where the name stands. Entries are appended, so `out` should
        // arrive empty.
        out.push_back({name, std::move(text), where.to_string()});
    }
    return true;
}

bool readPlayer(const json& value, const Pointer& at, zelk::host::Player& out,
                ScenarioError& error) {
    if (!expectObject(value, at, error)) return false;
    if (!onlyKnownKeys(value, at, withCountKeys({"name", "team"}), error)) return false;
    for (const char* required : {"name", "team"})
        if (!value.contains(required))
            return fail(error, at, std::string("missing \"") + required + "\"");
    // Clears whatever the caller's player held, so that a count missing from the JSON keeps the
    // default of a new Player.
    out = {};
    if (!readText(value["name"], at / "name", out.name, error)) return false;
    if (!readTeam(value["team"], at / "team", out.team, error)) return false;
    // Each table entry pairs a JSON key with a pointer to the member it fills, so a new count
    // needs an entry there and no change here.
    for (const PlayerCount& count : kPlayerCounts)
        if (value.contains(count.key) &&
            !readInt32(value[count.key], at / count.key, out.*count.ofPlayer, error))
            return false;
    return true;
}

bool readPlayers(const json& value, const Pointer& at, std::vector<zelk::host::Player>& out,
                 ScenarioError& error) {
    if (!expectArray(value, at, error)) return false;
    // The players are read in place, so on failure `out` has its full size but only the entries
    // before the bad one are complete.
    out.resize(value.size());
    for (size_t i = 0; i < value.size(); ++i)
        if (!readPlayer(value[i], at / i, out[i], error)) return false;
    return true;
}

// The index is checked against the roster the update meets by checkSteps.
bool readUpdate(const json& value, const Pointer& at, PlayerUpdate& out, ScenarioError& error) {
    if (!expectObject(value, at, error)) return false;
    if (!onlyKnownKeys(value, at, withCountKeys({"index", "name", "team"}), error)) return false;
    if (!value.contains("index")) return fail(error, at, "missing \"index\"");
    int64_t index = 0;
    // The lower bound of 0 makes the conversion to size_t below sound. Whether the index is inside
    // the roster depends on the earlier steps and is not known here.
    if (!readInteger(value["index"], at / "index", 0, std::numeric_limits<int32_t>::max(), index,
                     error))
        return false;
    out.index = static_cast<size_t>(index);
    // The optional is filled only when the key is present: emplace makes an empty value for the
    // reader to write into. With {"index": 0, "team": 2} the name stays unset, and applyUpdate
    // then leaves the player's name as it is.
    if (value.contains("name") && !readText(value["name"], at / "name", out.name.emplace(), error))
        return false;
    if (value.contains("team") && !readTeam(value["team"], at / "team", out.team.emplace(), error))
        return false;
    for (const PlayerCount& count : kPlayerCounts)
        if (value.contains(count.key) &&
            !readInt32(value[count.key], at / count.key, (out.*count.ofUpdate).emplace(), error))
            return false;
    return true;
}

// Finds the first key written twice in one object, which the parser would silently collapse into
// one (the last). A SAX pass over text that already parsed, keeping the path to where it is.
struct DuplicateKeyFinder {
    // One object or array that is open at the current point of the pass.
    struct Level {
        bool object = false;
        size_t elements = 0; // arrays: elements seen so far
        std::string key;     // objects: the current key
        // The keys met so far in this object; a failed insert is what reveals a duplicate.
        std::set<std::string> keys;
    };
    // Runs from the outermost container to the innermost, so walking it forwards spells the path
    // from the root.
    std::vector<Level> levels;
    // Meaningful only when `found` is true; an empty pointer alone would look like the root.
    Pointer duplicate;
    bool found = false;

    // Every value takes the next place in an enclosing array.
    bool value() {
        // Objects are not counted, since their current key already names the place.
        if (!levels.empty() && !levels.back().object) ++levels.back().elements;
        return true;
    }
    bool open(bool object) {
        // The container is counted in its parent before its own level is pushed; afterwards
        // levels.back() would be the new level and the parent's index would lag by one.
        value();
        levels.push_back({object, 0, {}, {}});
        return true;
    }
    bool close() {
        levels.pop_back();
        return true;
    }

    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(json::number_integer_t) { return value(); }
    bool number_unsigned(json::number_unsigned_t) { return value(); }
    bool number_float(json::number_float_t, const std::string&) { return value(); }
    bool string(std::string&) { return value(); }
    bool binary(json::binary_t&) { return value(); }
    bool start_object(size_t) { return open(true); }
    bool start_array(size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& name) {
        Level& level = levels.back();
        level.key = name;
        // The set belongs to one object, so the same key in two sibling or nested objects is no
        // duplicate.
        if (level.keys.insert(name).second) return true;
        // For {"steps": [{}, {"set": {"a": 1, "a": 2}}]} the levels give "steps", then 2 elements
        // - 1 = 1, then "set", then "a": the pointer is /steps/1/set/a. An array that encloses a
        // key has counted at least the element holding it, so the subtraction cannot go below 0.
        for (const Level& outer : levels)
            duplicate = outer.object ? duplicate / outer.key : duplicate / (outer.elements - 1);
        found = true;
        return false; // stops the pass
    }
    // Ends the pass with `found` untouched, so a syntax error is never reported as a duplicate
    // key.
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }
};

// Written with the keys in the order a person would write them.
using ordered = nlohmann::ordered_json;

// `text` as a JSON string where JSON can hold it (UTF-8), else as {"hex": "..."}.
ordered textJson(const std::string& text) {
    // The dump is made only to see whether it throws: the default handler raises type_error on
    // text that is not UTF-8. Building the JSON value alone checks nothing.
    try {
        (void)ordered(text).dump(-1, ' ', true);
        return text;
    } catch (const json::type_error&) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (const char c : text) {
            // Without the conversion a byte above 127 could be negative, and its shifted value
            // would index before the start of `digits`. Byte 255 gives 15 and 15, written "ff".
            const auto byte = static_cast<unsigned char>(c);
            hex += digits[byte >> 4];
            hex += digits[byte & 15];
        }
        return {{"hex", hex}};
    }
}

ordered canvasJson(Vector2 canvas) {
    return ordered::array({canvas.X, canvas.Y});
}

ordered settingsJson(const std::vector<Setting>& settings) {
    // Starts as an object so that an empty list is written as {} and not as null.
    ordered object = ordered::object();
    // Values are written as text even if the file gave a number or boolean: true was read as "1"
    // and goes out as "1", which reads back to the same console text.
    for (const Setting& setting : settings)
        object[setting.name] = textJson(setting.value);
    return object;
}

// A player with the counts that are not 0.
ordered playerJson(const zelk::host::Player& player) {
    ordered object = {{"name", textJson(player.name)}, {"team", player.team}};
    for (const PlayerCount& count : kPlayerCounts)
        if (player.*count.ofPlayer != 0) object[count.key] = player.*count.ofPlayer;
    return object;
}

ordered playersJson(const std::vector<zelk::host::Player>& players) {
    // Starts as an array so that an empty roster is written as [] and not as null, which
    // readPlayers would refuse.
    ordered array = ordered::array();
    for (const zelk::host::Player& player : players)
        array.push_back(playerJson(player));
    return array;
}

std::string compact(const ordered& value) {
    // One line without spaces, with characters outside ASCII escaped.
    return value.dump(-1, ' ', true);
}

// --- Each step kind: how it is read, written, described and played ---

bool readEvent(const json& body, const Pointer& at, Step& out, ScenarioError& error) {
    return readText(body, at, out.event, error);
}
bool readFrames(const json& body, const Pointer& at, Step& out, ScenarioError& error) {
    return readInteger(body, at, 1, kMaxFramesPerStep, out.frames, error);
}
bool readSet(const json& body, const Pointer& at, Step& out, ScenarioError& error) {
    return readSettings(body, at, out.settings, error);
}
bool readRoster(const json& body, const Pointer& at, Step& out, ScenarioError& error) {
    return readPlayers(body, at, out.players, error);
}
bool readRosterUpdate(const json& body, const Pointer& at, Step& out, ScenarioError& error) {
    return readUpdate(body, at, out.update, error);
}
bool readModeStep(const json& body, const Pointer& at, Step& out, ScenarioError& error) {
    return readMode(body, at, out.mode, error);
}
bool readCanvasStep(const json& body, const Pointer& at, Step& out, ScenarioError& error) {
    return readCanvas(body, at, out.canvas, error);
}
bool readTrue(const json& body, const Pointer& at, Step&, ScenarioError& error) {
    // Only the boolean counts: 1, "true" and false are all refused, so {"unload": false} is an
    // error and not a step that does nothing.
    if (body != true) return fail(error, at, "expected true, found " + describe(body));
    return true;
}

ordered eventJson(const Step& step) {
    return textJson(step.event);
}
ordered framesJson(const Step& step) {
    return step.frames;
}
ordered setJson(const Step& step) {
    return settingsJson(step.settings);
}
ordered rosterJson(const Step& step) {
    return playersJson(step.players);
}
ordered updateJson(const Step& step) {
    const PlayerUpdate& update = step.update;
    // The index is written even when it is 0, because readUpdate requires it.
    ordered fields = {{"index", update.index}};
    if (update.name) fields["name"] = textJson(*update.name);
    if (update.team) fields["team"] = *update.team;
    // Tests whether a count is set, not whether it differs from 0 as playerJson does: an update to
    // 0 changes the player and must survive being written.
    for (const PlayerCount& count : kPlayerCounts)
        if (const std::optional<int32_t>& value = update.*count.ofUpdate)
            fields[count.key] = *value;
    return fields;
}
ordered modeJson(const Step& step) {
    return modeName(step.mode);
}
ordered canvasStepJson(const Step& step) {
    return canvasJson(step.canvas);
}
ordered trueJson(const Step&) {
    return true;
}

// A hooked event by what happens in the game; any other by its name.
std::string describeEvent(const Step& step) {
    // An index outside the table means the event has no label, and its own text is used.
    const size_t event = zelk::contract::eventIndex(step.event);
    if (event < std::size(zelk::contract::kHookedEvents))
        return zelk::contract::kHookedEvents[event].label;
    return step.event;
}
std::string describeFrames(const Step& step) {
    return "frames " + std::to_string(step.frames);
}
std::string describeSet(const Step& step) {
    // The length of "set" is the 3 tested below: the first setting follows a space and later ones
    // a comma, as in "set a=1, b=2".
    std::string text = "set";
    for (const Setting& setting : step.settings)
        text.append(text.size() > 3 ? ", " : " ")
            .append(setting.name)
            .append("=")
            .append(setting.value);
    return text;
}
std::string describeRoster(const Step& step) {
    return "players: " + std::to_string(step.players.size());
}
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
std::string describeMode(const Step& step) {
    return std::string("mode ") + modeName(step.mode);
}
std::string describeCanvas(const Step& step) {
    return "canvas " + std::to_string(step.canvas.X) + "x" + std::to_string(step.canvas.Y);
}
std::string describeUnload(const Step&) {
    return "unload";
}
std::string describeReload(const Step&) {
    return "reload";
}

// A play of steps: the host, whether the plugin is in it, and who watches.
struct Playing {
    zelk::host::Host& host;
    // A reference to the caller's flag, so that a later step, and the caller after the play, see
    // what an unload or reload did.
    bool& loaded;
    const StepObservers& observers;
};

bool fireEvent(const Step& step, Playing& playing) {
    // An event the module does not hook goes unnamed: "an event".
    const bool hooked = zelk::contract::eventIndex(step.event) < zelk::contract::kEvents.size();
    activity().firing(hooked ? step.event.c_str() : "");
    // The host gets the event whether or not the module hooks it; the check above only affects the
    // name recorded.
    playing.host.fireEvent(step.event);
    return true;
}
bool drawFrames(const Step& step, Playing& playing) {
    zelk::host::Host& host = playing.host;
    const FrameHandler& afterFrame = playing.observers.afterFrame;
    Activity& now = activity();
    for (int64_t i = 0; i < step.frames; ++i) {
        // Read before the draw, so the trace shows how many drawables the frame began with, even
        // if the module changes that number while drawing.
        const size_t drawables = host.drawableCount();
        now.drawing(host.frameCount() + 1);
        host.drawFrame();
        // Cleared before the observer runs, so that its work is not recorded as the module's
        // drawing.
        now.calling(ModuleCall::None);
        // A false result leaves the rest of this step's frames undrawn and ends the whole play.
        if (afterFrame && !afterFrame(host, {host.frameCount(), drawables})) return false;
    }
    return true;
}
bool changeSettings(const Step& step, Playing& playing) {
    // The mark stays up while all the step's settings are applied; playSteps clears it afterwards.
    activity().calling(ModuleCall::ChangingASetting);
    applySettings(step.settings, playing.host);
    return true;
}
bool replaceRoster(const Step& step, Playing& playing) {
    playing.host.setPlayers(step.players);
    return true;
}
bool updateRoster(const Step& step, Playing& playing) {
    // checkSteps saw the index inside the roster this step meets.
    applyUpdate(step.update, playing.host.players().at(step.update.index));
    return true;
}
bool changeMode(const Step& step, Playing& playing) {
    playing.host.setMode(step.mode);
    return true;
}
bool resizeCanvas(const Step& step, Playing& playing) {
    playing.host.setCanvasSize(step.canvas);
    return true;
}
bool stopPlugin(const Step&, Playing& playing) {
    // Unloading twice is allowed: the second time the observer is not called, so the plugin is not
    // stopped again.
    if (!playing.loaded) return true;
    // The observer does the actual unloading. Without one, only the flag changes.
    if (playing.observers.stopPlugin && !playing.observers.stopPlugin()) return false;
    playing.loaded = false;
    return true;
}
// After an earlier unload the stop does nothing and the step only starts the plugin. If the start
// fails, `loaded` stays false, since the stop has already cleared it.
bool stopAndStartPlugin(const Step& step, Playing& playing) {
    if (!stopPlugin(step, playing)) return false;
    if (playing.observers.startPlugin && !playing.observers.startPlugin()) return false;
    playing.loaded = true;
    return true;
}

// One row a step kind, in StepKind's order. `help` is the kind's line in --help (empty when the
// line of the row before gives it too); stepsHelp writes the limits in place of {frames} and
// {side}.
struct StepRow {
    StepKind kind;
    const char* key;
    const char* help;
    // `body` is the value under the step's key, and `at` points to that value. The reader fills
    // only its own kind's fields of `out`; readStep sets the kind.
    bool (*read)(const json& body, const Pointer& at, Step& out, ScenarioError& error);
    // Gives only the value; stepJson wraps it under `key`. It should write what `read` accepts, or
    // a written scenario will not load again.
    ordered (*write)(const Step& step);
    std::string (*describe)(const Step& step);
    bool (*play)(const Step& step, Playing& playing); // false: an observer stopped the play
};

// The position of a row matters, because rowOf uses the kind as an index. A new kind goes at the
// same place here as in StepKind, with all of its functions.
constexpr StepRow kStepRows[] = {
    {StepKind::Event, "event", R"({"event": "Function ..."}   fire that game event)", readEvent,
     eventJson, describeEvent, fireEvent},
    {StepKind::Frames, "frames", R"({"frames": N}               draw N frames (1 to {frames}))",
     readFrames, framesJson, describeFrames, drawFrames},
    {StepKind::Set, "set", R"({"set": {NAME: VALUE}}      change console variables)", readSet,
     setJson, describeSet, changeSettings},
    {StepKind::Players, "players", R"({"players": [...]}          replace the roster)", readRoster,
     rosterJson, describeRoster, replaceRoster},
    {StepKind::Update, "update",
     R"({"update": {"index": I, "goals": n, ...}}   change fields of roster entry I)",
     readRosterUpdate, updateJson, describeUpdate, updateRoster},
    {StepKind::Mode, "mode",
     R"({"mode": "..."}, {"canvas": [w, h]}         as above (sides 1 to {side}))", readModeStep,
     modeJson, describeMode, changeMode},
    {StepKind::Canvas, "canvas", "", readCanvasStep, canvasStepJson, describeCanvas, resizeCanvas},
    {StepKind::Unload, "unload",
     R"({"unload": true}            onUnload, then deleteMe; later steps run without the plugin)",
     readTrue, trueJson, describeUnload, stopPlugin},
    {StepKind::Reload, "reload",
     R"({"reload": true}            the same, then the module loaded again (getPlugin, onLoad))",
     readTrue, trueJson, describeReload, stopAndStartPlugin},
};

// Compares each row's address with that of the slot its kind selects, so two swapped rows stop the
// build. It looks only at rows that exist, so a new kind still needs its row added by hand.
static_assert(std::ranges::all_of(kStepRows, [](const StepRow& row) {
    return &row == &kStepRows[static_cast<size_t>(row.kind)];
}));

const StepRow& rowOf(StepKind kind) {
    return kStepRows[static_cast<size_t>(kind)];
}

bool readStep(const json& value, const Pointer& at, Step& out, ScenarioError& error) {
    if (!expectObject(value, at, error)) return false;
    // An empty object has 0 keys and fails here too, which lets the code below use the first key
    // without a check.
    if (value.size() != 1)
        return fail(error, at,
                    "a step has exactly one key, this one has " + std::to_string(value.size()));
    std::vector<std::string_view> keys;
    for (const StepRow& row : kStepRows)
        keys.emplace_back(row.key);
    // Must come before the search below, whose result is dereferenced at once: a known key is sure
    // to have a row.
    if (!onlyKnownKeys(value, at, keys, error)) return false;
    const auto first = value.begin();
    const StepRow& row = *std::ranges::find(kStepRows, first.key(), &StepRow::key);
    out.kind = row.kind;
    return row.read(first.value(), at / first.key(), out, error);
}

// checkSteps' rule for the step at `index`; `rosterSize` follows the roster through the steps.
bool checkStep(const Step& step, size_t index, size_t& rosterSize, ScenarioError& error) {
    // A players step replaces the roster, so the new size holds for the updates after it. With 2
    // players, index 1 passes and index 2 fails; after a step with an empty roster every update
    // fails until players are given again.
    if (step.kind == StepKind::Players) rosterSize = step.players.size();
    if (step.kind != StepKind::Update || step.update.index < rosterSize) return true;
    return fail(error, Pointer() / "steps" / index / "update" / "index",
                std::to_string(step.update.index) + " is outside the roster of " +
                    std::to_string(rosterSize) + " players");
}

} // namespace

const char* modeName(zelk::host::MatchMode mode) {
    switch (mode) {
    case zelk::host::MatchMode::Offline:
        return "offline";
    case zelk::host::MatchMode::Online:
        return "online";
    case zelk::host::MatchMode::Spectating:
        return "spectating";
    }
    // Reached only by a value that is none of the enumerators.
    return "?";
}

bool parseScenario(std::string_view text, Scenario& scenario, ScenarioError& error) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::exception& problem) {
        // "[json.exception.parse_error.101] parse error at line 2, column 5: ...", or a number
        // too large for a double: "[json.exception.out_of_range.406] number overflow ..."
        std::string what = problem.what();
        if (const size_t end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
        error = {"", "not valid JSON: " + what};
        return false;
    }
    // Needs its own pass over the text, because `document` has already merged repeated keys. The
    // pass's return value is not needed: `found` tells the outcome.
    DuplicateKeyFinder duplicates;
    json::sax_parse(text, &duplicates);
    if (duplicates.found) return fail(error, duplicates.duplicate, "key given twice");

    const Pointer root;
    if (!document.is_object())
        return fail(error, root, "expected a JSON object, found " + describe(document));
    if (!onlyKnownKeys(document, root, {"canvas", "mode", "settings", "players", "steps"}, error))
        return false;

    // Nothing of a scenario passed in before survives, and keys missing from the document keep the
    // defaults. The failures above leave the caller's scenario untouched; the ones below leave it
    // partly filled.
    scenario = {};
    if (document.contains("canvas") &&
        !readCanvas(document["canvas"], root / "canvas", scenario.canvas, error))
        return false;
    if (document.contains("mode") &&
        !readMode(document["mode"], root / "mode", scenario.mode, error))
        return false;
    if (document.contains("settings") &&
        !readSettings(document["settings"], root / "settings", scenario.settings, error))
        return false;
    if (document.contains("players") &&
        !readPlayers(document["players"], root / "players", scenario.players, error))
        return false;

    // A missing "steps" means one frame, while "steps": [] means no steps at all. scenarioJson
    // relies on this difference.
    if (!document.contains("steps")) {
        Step oneFrame;
        oneFrame.kind = StepKind::Frames;
        // Set by hand because there is no source value to dump; it is the text a written
        // {"frames": 1} would get below.
        oneFrame.json = R"({"frames":1})";
        oneFrame.frames = 1;
        scenario.steps.push_back(std::move(oneFrame));
        return true;
    }
    const json& steps = document["steps"];
    if (!expectArray(steps, root / "steps", error)) return false;
    // Each step is checked against the ones before it as it is read, so that the message is
    // about the first step that is wrong.
    size_t rosterSize = scenario.players.size();
    scenario.steps.resize(steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        Step& step = scenario.steps[i];
        if (!readStep(steps[i], root / "steps" / i, step, error)) return false;
        // Has to follow the step's reading, since it uses the kind and index just read, and has to
        // run in step order, since it carries `rosterSize` along.
        if (!checkStep(step, i, rosterSize, error)) return false;
        step.json = steps[i].dump(-1, ' ', true);
    }
    return true;
}

// Applies the roster rule to steps already in memory, such as a list changed after parsing, where
// a removed players step can leave an update pointing outside the roster.
bool checkSteps(const Scenario& scenario, ScenarioError& error) {
    size_t rosterSize = scenario.players.size();
    for (size_t i = 0; i < scenario.steps.size(); ++i)
        if (!checkStep(scenario.steps[i], i, rosterSize, error)) return false;
    return true;
}

// Built from the step's fields, not from its `json` text, so it also holds for a step whose fields
// were changed or filled in by code.
std::string stepJson(const Step& step) {
    const StepRow& row = rowOf(step.kind);
    return compact({{row.key, row.write(step)}});
}

std::string describeStep(const Step& step) {
    return rowOf(step.kind).describe(step);
}

std::string stepsHelp() {
    std::string text;
    for (const StepRow& row : kStepRows) {
        // The canvas row has no line of its own, as the mode row's line covers both.
        if (!*row.help) continue;
        const std::string line =
            filledIn(filledIn(row.help, "{frames}", std::to_string(kMaxFramesPerStep)), "{side}",
                     std::to_string(kMaxCanvasSide));
        text.append("     ").append(line).append("\n");
    }
    return text;
}

std::string scenarioHeaderJson(const Scenario& scenario) {
    ordered header = {{"canvas", canvasJson(scenario.canvas)}, {"mode", modeName(scenario.mode)}};
    // Settings are left out when there are none, while the roster is written even when empty.
    if (!scenario.settings.empty()) header["settings"] = settingsJson(scenario.settings);
    header["players"] = playersJson(scenario.players);
    return compact(header);
}

std::string scenarioJson(const Scenario& scenario) {
    // The header's keys, then the steps one a line, so that the file reads as the case it is.
    std::string text = scenarioHeaderJson(scenario);
    // Opens the object again so that the steps can go in as its last key. The header has at least
    // the canvas, the mode and the players, so the comma that follows is valid.
    text.pop_back(); // the closing brace
    text += ",\n  \"steps\": [";
    for (size_t i = 0; i < scenario.steps.size(); ++i)
        text.append(i ? ",\n    " : "\n    ").append(stepJson(scenario.steps[i]));
    // An empty list is still written out, because leaving the key away would read back as one
    // frame.
    text += scenario.steps.empty() ? "]\n}\n" : "\n  ]\n}\n";
    // Position 1 is just after the opening brace, so the header's keys start on a line of their
    // own, indented like "steps".
    text.insert(1, "\n  ");
    return text;
}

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
    // Names in set steps are checked before anything is played, so a misspelt one in the last step
    // is found at once and not after all the frames before it.
    for (const Step& step : scenario.steps)
        if (step.kind == StepKind::Set && !check(step.settings)) return false;
    return true;
}

// Replaces the host's canvas, mode and roster as a whole; nothing is merged with what was there.
void setUpMatch(const Scenario& scenario, zelk::host::Host& host) {
    host.setCanvasSize(scenario.canvas);
    host.setMode(scenario.mode);
    host.setPlayers(scenario.players);
}

void applySettings(std::span<const Setting> settings, zelk::host::Host& host) {
    // Applied in list order, so if a name occurs twice the later value is set last.
    for (const Setting& setting : settings)
        host.setCvar(setting.name, setting.value);
}

void applyUpdate(const PlayerUpdate& update, zelk::host::Player& player) {
    if (update.name) player.name = *update.name;
    if (update.team) player.team = *update.team;
    // A count replaces the player's and is not added to it: an update to 3 on a player with 5
    // leaves 3.
    for (const PlayerCount& count : kPlayerCounts)
        if (const std::optional<int32_t>& value = update.*count.ofUpdate)
            player.*count.ofPlayer = *value;
}

bool playSteps(std::span<const Step> steps, zelk::host::Host& host, bool& loaded,
               const StepObservers& observers) {
    Playing playing{host, loaded, observers};
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        // Observers get step numbers from 1, while the pointers in errors count from 0: step 1 is
        // /steps/0.
        if (observers.beforeStep && !observers.beforeStep(i + 1, step)) return false;
        if (!rowOf(step.kind).play(step, playing)) return false;
        activity().calling(ModuleCall::None);
        if (observers.afterStep && !observers.afterStep(step)) return false;
    }
    return true;
}

// Plays on a host and plugin the caller has prepared; the match setup and the starting settings
// are not applied here. A false result need not mean that `error` was written, because a frame
// handler can also end the play.
bool playScenario(const Scenario& scenario, zelk::host::Host& host,
                  zelk::host::LoadedPlugin& plugin, const std::string& modulePath,
                  const StepHandler& onStep, const FrameHandler& onFrame, std::string& error) {
    Activity& now = activity();
    now.steps.store(std::ssize(scenario.steps), Activity::order);
    StepObservers observers;
    observers.beforeStep = [&](size_t number, const Step& step) {
        onStep(number, step);
        // Recorded after onStep has run, and before the step plays, so that a failed reload can
        // put this number in its message.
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
        // Loads into the same host, so the match as earlier steps left it carries over to the
        // reloaded plugin.
        if (plugin.load(host, modulePath, error)) return true;
        error.insert(0, "step " + std::to_string(now.step.load(Activity::order)) +
                            ": cannot load the module again: ");
        return false;
    };
    // Taken from the plugin itself, so that an unload step does nothing if the caller never loaded
    // it.
    bool loaded = plugin.isLoaded();
    if (!playSteps(scenario.steps, host, loaded, observers)) return false;
    now.stepping(0);
    return true;
}

int64_t framesToDraw(const Scenario& scenario) {
    // At most kMaxFramesPerStep per step: no step count that fits in memory overflows this.
    int64_t frames = 0;
    // Steps of 10 and 5 frames with a set step between them give 15. Frames after an unload count
    // too, since they are still drawn.
    for (const Step& step : scenario.steps)
        if (step.kind == StepKind::Frames) frames += step.frames;
    return frames;
}

void appendFrameTrace(std::string& out, const zelk::host::Host& host, FrameInfo frame) {
    out.append("frame ")
        .append(std::to_string(frame.number))
        .append(" drawables=")
        .append(std::to_string(frame.drawables))
        .append("\n");
    // Reads the calls the host holds at this moment, so it must run after a frame is drawn and
    // before the next one, as in an afterFrame observer. A frame with no calls leaves just its
    // heading line.
    for (const zelk::host::CanvasCall& call : host.frameCalls())
        out.append(zelk::host::traceLine(call)).append("\n");
}

} // namespace zelk::sim
