// Reading, checking and writing whole scenarios as JSON, and the values that scenarios and their
// steps both hold (scenario_internal.h). Each step's own body is its row's (steps.cpp).
#include "scenario/scenario_internal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::sim {

namespace {

bool expectArray(const json& value, const Pointer& at, ScenarioError& error) {
    if (value.is_array()) return true;
    return fail(error, at, "expected an array, found " + describe(value));
}

bool readString(const json& value, const Pointer& at, std::string& out, ScenarioError& error) {
    if (!value.is_string()) return fail(error, at, "expected a string, found " + describe(value));
    out = value.get<std::string>();
    return true;
}

// The value of one hex digit in either case, or -1 for any other character, which readTextOr takes
// as its sign to refuse the text.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What readText expects, for the message.
constexpr const char* kTextExpected = "a string or {\"hex\": \"...\"}";

// readText, with `expected` naming what else the value may be, for the message.
bool readTextOr(const json& value, const Pointer& at, std::string& out, ScenarioError& error,
                const char* expected) {
    // A plain string is taken as it is. The object form exists for bytes that JSON strings cannot
    // carry, and must hold "hex" and nothing else.
    if (value.is_string()) return readString(value, at, out, error);
    if (!value.is_object() || value.size() != 1 || !value.contains("hex"))
        return fail(error, at, std::string("expected ") + expected + ", found " + describe(value));
    const json& hex = value["hex"];
    if (!hex.is_string())
        return fail(error, at / "hex", "expected a string, found " + describe(hex));
    const auto& digits = hex.get_ref<const std::string&>();
    out.clear();
    // Two digits make one byte: "4f" gives 4 * 16 + 15 = 79. With an odd count, such as "4f5", the
    // last pair has no low digit, so `low` is -1 and the text is refused. An empty string gives an
    // empty text.
    for (size_t i = 0; i < digits.size(); i += 2) {
        const int high = hexDigit(digits[i]);
        const int low = i + 1 < digits.size() ? hexDigit(digits[i + 1]) : -1;
        if (high < 0 || low < 0)
            return fail(error, at / "hex",
                        "expected two hex digits a byte, found " + describe(hex));
        out += static_cast<char>(high * 16 + low);
    }
    return true;
}

bool readPlayer(const json& value, const Pointer& at, zelk::host::Player& out,
                ScenarioError& error) {
    if (!expectObject(value, at, error)) return false;
    // Unknown keys are refused before missing ones are looked for, so a misspelt "name" is
    // reported as the unknown key it is.
    if (!onlyKnownKeys(value, at, withCountKeys({"name", "team"}), error)) return false;
    for (const char* required : {"name", "team"})
        if (!value.contains(required))
            return fail(error, at, std::string("missing \"") + required + "\"");
    // Clears whatever `out` held, so that counts not given keep the defaults of a new player.
    out = {};
    if (!readText(value["name"], at / "name", out.name, error)) return false;
    if (!readTeam(value["team"], at / "team", out.team, error)) return false;
    for (const PlayerCount& count : kPlayerCounts)
        if (value.contains(count.key) &&
            !readInt32(value[count.key], at / count.key, out.*count.ofPlayer, error))
            return false;
    return true;
}

// A player with the counts that are not 0.
ordered playerJson(const zelk::host::Player& player) {
    ordered object = {{"name", textJson(player.name)}, {"team", player.team}};
    for (const PlayerCount& count : kPlayerCounts)
        if (player.*count.ofPlayer != 0) object[count.key] = player.*count.ofPlayer;
    return object;
}

// Finds the first key written twice in one object, which the parser would silently collapse into
// one (the last). A SAX pass over text that already parsed, keeping the path to where it is.
struct DuplicateKeyFinder {
    // One object or array that the pass is inside of. Objects use `key` and `keys`, arrays use
    // `elements`.
    struct Level {
        bool object = false;
        size_t elements = 0; // arrays: elements seen so far
        std::string key;     // objects: the current key
        std::set<std::string> keys;
    };
    // From the outermost container to the innermost; empty before the document's own value opens
    // and after it closes.
    std::vector<Level> levels;
    Pointer duplicate;
    bool found = false;

    // Every value takes the next place in an enclosing array.
    bool value() {
        // Counted as the element begins, so the index of the current element is `elements` - 1.
        // Inside an object nothing is counted, since the key already gives the place.
        if (!levels.empty() && !levels.back().object) ++levels.back().elements;
        return true;
    }
    bool open(bool object) {
        // The new container is itself a value of its parent, so it has to be counted before its
        // own level is pushed and becomes the back.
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
        // Set before the check, so that the path built below ends in the repeated key.
        level.key = name;
        if (level.keys.insert(name).second) return true;
        // Joins each level's place into a path. For a second "frames" in the second step, the
        // levels give "steps", then 2 - 1 = 1, then "frames": /steps/1/frames.
        for (const Level& outer : levels)
            duplicate = outer.object ? duplicate / outer.key : duplicate / (outer.elements - 1);
        found = true;
        return false; // stops the pass
    }
    bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }
};

std::string compact(const ordered& value) {
    // No indentation, so all on one line, and ASCII only. dump throws on strings that are not
    // UTF-8, which is why texts go through textJson first.
    return value.dump(-1, ' ', true);
}

bool readStep(const json& value, const Pointer& at, Step& out, ScenarioError& error) {
    if (!expectObject(value, at, error)) return false;
    // Exactly one key, because that key names the step's kind; this also means begin() below has
    // something to point at.
    if (value.size() != 1)
        return fail(error, at,
                    "a step has exactly one key, this one has " + std::to_string(value.size()));
    std::vector<std::string_view> keys;
    for (const StepRow& row : stepRows())
        keys.emplace_back(row.key);
    if (!onlyKnownKeys(value, at, keys, error)) return false;
    const auto first = value.begin();
    // The key was just checked against these same rows, so the search finds one. For {"frames": 3}
    // it is the row with the key "frames", whose `read` gets the 3 and the path ending in /frames.
    const StepRow& row = *std::ranges::find(stepRows(), first.key(), &StepRow::key);
    out.kind = row.kind;
    return row.read(first.value(), at / first.key(), out, error);
}

} // namespace

// --- Values that scenarios and their steps both hold ---

std::string describe(const json& value) {
    if (value.is_object()) return "an object";
    if (value.is_array()) return "an array";
    // Invalid UTF-8 is replaced rather than thrown on, so that describing a bad value cannot fail
    // while an error is being reported.
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    // 37 bytes and the three dots make 40, the longest text that is left whole.
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
}

bool fail(ScenarioError& error, const Pointer& at, std::string message) {
    // Replaces any earlier error. The result is false in every case, so that a reader can report
    // and leave in one statement: return fail(...).
    error = {at.to_string(), std::move(message)};
    return false;
}

bool expectObject(const json& value, const Pointer& at, ScenarioError& error) {
    if (value.is_object()) return true;
    return fail(error, at, "expected an object, found " + describe(value));
}

bool onlyKnownKeys(const json& object, const Pointer& at,
                   const std::vector<std::string_view>& known, ScenarioError& error) {
    for (const auto& [key, value] : object.items()) {
        if (std::ranges::find(known, key) != known.end()) continue;
        std::string allowed;
        for (const std::string_view name : known)
            allowed.append(allowed.empty() ? "" : ", ").append(name);
        // Stops at the first unknown key; the path points at the key itself, not at the object
        // around it.
        return fail(error, at / key, "unknown key; expected one of: " + allowed);
    }
    return true;
}

// The given keys followed by the key of each count in kPlayerCounts, so that a count added to that
// table is accepted here too. The result holds views, so the text behind `keys` must outlive it,
// as string literals do.
std::vector<std::string_view> withCountKeys(std::initializer_list<std::string_view> keys) {
    std::vector<std::string_view> all(keys);
    for (const PlayerCount& count : kPlayerCounts)
        all.emplace_back(count.key);
    return all;
}

bool readInteger(const json& value, const Pointer& at, int64_t min, int64_t max, int64_t& out,
                 ScenarioError& error) {
    bool inRange = false;
    // Asked first, because is_number_integer is also true for unsigned numbers, and reading a huge
    // one as int64_t would change its value. `max` must not be negative, as it is compared as
    // unsigned. A number written with a fraction, such as 1.0, matches neither branch and is
    // refused. `out` may be written even when the number is out of range, so it counts only when
    // the result is true.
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

bool readInt32(const json& value, const Pointer& at, int32_t& out, ScenarioError& error) {
    // Read into a wider local first, so `out` is left alone on failure and the narrowing below
    // cannot lose anything.
    int64_t number = 0;
    if (!readInteger(value, at, std::numeric_limits<int32_t>::min(),
                     std::numeric_limits<int32_t>::max(), number, error))
        return false;
    out = static_cast<int32_t>(number);
    return true;
}

bool readTeam(const json& value, const Pointer& at, uint8_t& out, ScenarioError& error) {
    int64_t number = 0;
    // The range is that of uint8_t, so 256 is an error rather than wrapping to team 0.
    if (!readInteger(value, at, 0, 255, number, error)) return false;
    out = static_cast<uint8_t>(number);
    return true;
}

bool readText(const json& value, const Pointer& at, std::string& out, ScenarioError& error) {
    return readTextOr(value, at, out, error, kTextExpected);
}

bool readCanvas(const json& value, const Pointer& at, Vector2& out, ScenarioError& error) {
    if (!value.is_array() || value.size() != 2)
        return fail(error, at, "expected [width, height], found " + describe(value));
    int64_t width = 0, height = 0;
    // Both sides are read before `out` is set, so a bad height does not leave half a canvas
    // behind. Each side runs from 1 to kMaxCanvasSide, both included.
    if (!readInteger(value[0], at / 0, 1, kMaxCanvasSide, width, error)) return false;
    if (!readInteger(value[1], at / 1, 1, kMaxCanvasSide, height, error)) return false;
    out = {static_cast<int32_t>(width), static_cast<int32_t>(height)};
    return true;
}

bool readMode(const json& value, const Pointer& at, zelk::host::MatchMode& out,
              ScenarioError& error) {
    // Compares with the names modeName writes, so reading and writing share one spelling. A value
    // that is not a string equals none of them and ends in the error below.
    for (auto mode : {zelk::host::MatchMode::Online, zelk::host::MatchMode::Spectating,
                      zelk::host::MatchMode::Offline})
        if (value == modeName(mode)) {
            out = mode;
            return true;
        }
    return fail(error, at,
                "expected \"online\", \"spectating\" or \"offline\", found " + describe(value));
}

bool readSettings(const json& value, const Pointer& at, std::vector<Setting>& out,
                  ScenarioError& error) {
    if (!expectObject(value, at, error)) return false;
    for (const auto& [name, setting] : value.items()) {
        const Pointer where = at / name;
        std::string text;
        constexpr const char* expected = "a string, number, boolean or {\"hex\": \"...\"}";
        // Variables hold text, so each kind of value becomes what would be typed: true gives "1"
        // and false gives "0".
        if (setting.is_boolean()) {
            // Numbers are written anew from their value, not copied from the file: 1.50 gives
            // "1.5". One that is not finite would be written as "null", so it goes on to
            // readTextOr, which refuses it.
            text = setting.get<bool>() ? "1" : "0";
        } else if (setting.is_number() && std::isfinite(setting.get<double>())) {
            text = setting.dump();
        } else if (!readTextOr(setting, where, text, error, expected)) {
            return false;
        }
        // Appends without clearing, so settings already in `out` stay in front. The path is kept
        // as text for a later message about a name that is not registered.
        out.push_back({name, std::move(text), where.to_string()});
    }
    return true;
}

bool readPlayers(const json& value, const Pointer& at, std::vector<zelk::host::Player>& out,
                 ScenarioError& error) {
    if (!expectArray(value, at, error)) return false;
    // Replaces the roster's size at once, so that entry i of the array fills player i. An empty
    // array gives an empty roster.
    out.resize(value.size());
    for (size_t i = 0; i < value.size(); ++i)
        if (!readPlayer(value[i], at / i, out[i], error)) return false;
    return true;
}

// The counterpart of readText: a string when the text is valid UTF-8, otherwise an object with its
// bytes in hex, so that readText gives back the same bytes either way.
ordered textJson(const std::string& text) {
    try {
        (void)ordered(text).dump(-1, ' ', true);
        // The dump above is only a trial: it throws a type_error when the text is not valid UTF-8,
        // and its result is dropped.
        return text;
    } catch (const json::type_error&) {
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (const char c : text) {
            // char may be signed; without the cast, a byte from 128 up could give a negative index
            // into `digits`. The byte 255 is written as "ff".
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
    // Made an object from the start, so that an empty list is written as {} and not as null.
    // Values are written as text, so a setting read from true comes out as "1", which reads back
    // the same.
    ordered object = ordered::object();
    for (const Setting& setting : settings)
        object[setting.name] = textJson(setting.value);
    return object;
}

ordered playersJson(const std::vector<zelk::host::Player>& players) {
    // An array from the start, so that an empty roster is written as [] and not as null.
    ordered array = ordered::array();
    for (const zelk::host::Player& player : players)
        array.push_back(playerJson(player));
    return array;
}

// --- Whole scenarios ---

const char* modeName(zelk::host::MatchMode mode) {
    switch (mode) {
    case zelk::host::MatchMode::Offline:
        return "offline";
    case zelk::host::MatchMode::Online:
        return "online";
    case zelk::host::MatchMode::Spectating:
        return "spectating";
    }
    // Reached only by a value outside the enum.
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
    // A second pass over the same text, since `document` no longer shows that a key was repeated.
    // It comes after the parse, so the finder meets only well-formed JSON.
    DuplicateKeyFinder duplicates;
    json::sax_parse(text, &duplicates);
    if (duplicates.found) return fail(error, duplicates.duplicate, "key given twice");

    const Pointer root;
    if (!document.is_object())
        return fail(error, root, "expected a JSON object, found " + describe(document));
    if (!onlyKnownKeys(document, root, {"canvas", "mode", "settings", "players", "steps"}, error))
        return false;

    // Starts from the defaults, so a key left out means a 1920 by 1080 canvas, online mode, no
    // settings and no players. These parts are read before the steps because the steps are checked
    // against the match they describe.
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

    if (!document.contains("steps")) {
        Step oneFrame;
        oneFrame.kind = StepKind::Frames;
        // Written by hand to match `frames` below, as there is no step in the document to take it
        // from. The two must be changed together.
        oneFrame.json = R"({"frames":1})";
        oneFrame.frames = 1;
        scenario.steps.push_back(std::move(oneFrame));
        return true;
    }
    const json& steps = document["steps"];
    if (!expectArray(steps, root / "steps", error)) return false;
    // Each step is checked against the ones before it as it is read, so that the message is
    // about the first step that is wrong.
    MatchState match = matchAtStart(scenario);
    // All steps are made at once and then filled in place, so `step` below stays valid through its
    // turn.
    scenario.steps.resize(steps.size());
    for (size_t i = 0; i < steps.size(); ++i) {
        Step& step = scenario.steps[i];
        if (!readStep(steps[i], root / "steps" / i, step, error)) return false;
        if (!checkStep(step, i, match, error)) return false;
        // Taken from the document and not rebuilt by stepJson, so it shows the step as given: a
        // setting of true stays true here, where stepJson would write "1".
        step.json = steps[i].dump(-1, ' ', true);
    }
    return true;
}

std::string stepJson(const Step& step) {
    const StepRow& row = rowOf(step.kind);
    // Rebuilt from the fields by the row that also reads this kind, as an object with the row's
    // key alone, which is the form readStep expects.
    return compact({{row.key, row.write(step)}});
}

std::string scenarioHeaderJson(const Scenario& scenario) {
    ordered header = {{"canvas", canvasJson(scenario.canvas)}, {"mode", modeName(scenario.mode)}};
    // Empty settings are left out, while the roster is written even when empty.
    if (!scenario.settings.empty()) header["settings"] = settingsJson(scenario.settings);
    header["players"] = playersJson(scenario.players);
    return compact(header);
}

std::string scenarioJson(const Scenario& scenario) {
    // The header's keys, then the steps one a line, so that the file reads as the case it is.
    std::string text = scenarioHeaderJson(scenario);
    // Opens the header's object again so that "steps" can follow as its last key. The header is
    // never empty, so the comma added next has a key before it.
    text.pop_back(); // the closing brace
    text += ",\n  \"steps\": [";
    for (size_t i = 0; i < scenario.steps.size(); ++i)
        text.append(i ? ",\n    " : "\n    ").append(stepJson(scenario.steps[i]));
    // Without steps the bracket closes on the same line, giving "steps": [].
    text += scenario.steps.empty() ? "]\n}\n" : "\n  ]\n}\n";
    // Moves the header's keys to a line of their own, just after the opening brace.
    text.insert(1, "\n  ");
    return text;
}

} // namespace zelk::sim
