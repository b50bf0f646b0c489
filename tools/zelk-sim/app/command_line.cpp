/*
 * Turns the program's arguments into a CommandLine and builds the help, version and error texts
 * that go with them. parseCommandLine declares the options on a CLI11 app; some write straight
 * into the CommandLine, others into a local Arguments that readPlayOptions or readValidateCommand
 * copies over after the parse. The validate subcommand excludes the options for playing a
 * scenario, so a run takes one of two paths. The parsing functions share a convention: -1 means
 * carry on with the filled CommandLine, any other value is an exit status with its text in output.
 * For a validate run, validateOptions then settles the module, the seed and the report paths.
 */
#include "app/command_line.h"

#include "scenario/scenario.h"
#include "text/filled_in.h"
#include "text/printable_text.h"
#include "text/seconds_text.h"
#include "validate/check_isolation.h"
#include "validate/checks.h"
#include "validate/validate.h"
#include "zelk_build_version.h"

#include <CLI/CLI.hpp>
#include <zelkhost/plugin.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace zelk::sim {

namespace {

// Becomes the app's description, which CLI11 prints ahead of the option list; the long formats and
// the exit statuses go into the footer instead.
constexpr const char* kDescription =
    R"(Acts as the game's host: loads the plugin module through its "exports" record, hands it the
two host handles, calls onLoad, plays the scenario and shows what the plugin drew.

Without SCENARIO, plays the built-in demo match (a 3 v 3: stats change, the scoreboard opens and
closes, the match ends) and writes the preview of its last drawn frame to overlay.png in the
current folder.
)";

// scenarioFormat looks for {canvas} and {counts} by these exact spellings, so a placeholder
// renamed here must be renamed there too. The text stops right after announcing the steps because
// parseCommandLine appends stepsHelp() at that point.
constexpr const char* kScenarioFormat = R"(
Scenario file: a JSON object; every key is optional.
  "canvas": [width, height]              default {canvas}
  "mode": "online" | "spectating" | "offline"    default "online"
  "settings": {NAME: VALUE, ...}         console variables set after onLoad; numbers and
                                         booleans as text (true is "1", false "0")
  "players": [{"name": "...", "team": 0..255, COUNT: n, ...}, ...]
                                         name and team are required; a COUNT is one of
                                         {counts}:
                                         a 32-bit integer, 0 when missing
  Any text (a name, a setting's value, an event) may be {"hex": "..."} instead, two hex
  digits a byte, for bytes that are not UTF-8.
  "steps": [ ... ] played in order, each an object with exactly one key:
)";

// The scenario format's help with the default canvas and the roster's counts written in.
std::string scenarioFormat() {
    // A default-constructed Scenario supplies the size, so the help follows the real default
    // instead of repeating its numbers.
    const Vector2 canvas = Scenario{}.canvas;
    std::string counts;
    // The first key gets an opening quote and each later one a comma before it, so keys a and b
    // come out as "a", "b" with no trailing comma.
    for (const PlayerCount& count : kPlayerCounts)
        counts += (counts.empty() ? "\"" : ", \"") + std::string(count.key) + "\"";
    const std::string size = "[" + std::to_string(canvas.X) + ", " + std::to_string(canvas.Y) + "]";
    return filledIn(filledIn(kScenarioFormat, "{canvas}", size), "{counts}", counts);
}

// After the step kinds (stepsHelp).
constexpr const char* kScenarioFormatEnd = R"(  Without "steps", one frame is drawn.

Trace (--trace): before each step `# step N: STEP`, the step as compact JSON; for each drawn
frame `frame N drawables=K`, then one line per canvas call (SetColor R G B A, SetPosition X Y,
DrawRect X1 Y1 X2 Y2, DrawString "TEXT" SX SY); other lines start with #.
)";

// The end of --help: the exit statuses as main.cpp and checkScenario return them, and where the
// validator is described.
std::string playClosing() {
    // The two failing statuses are written from their constants, so the help keeps the right
    // numbers if those change. The leading line break sets the section apart from the trace format
    // printed before it.
    return "\nExit status:\n  0  done\n  " + std::to_string(kExitFailed) +
           "  the module could not be loaded or failed; --check found a step that does not\n"
           "     hold; the preview's font or the --background picture could not be read, or the\n"
           "     --png folder, a frame, the sheet, overlay.png or standard output could not be\n"
           "     written; this build has no preview for a picture asked for\n  " +
           std::to_string(kExitBadUsage) +
           "  invalid options; a scenario that cannot be read or is invalid (said with the JSON\n"
           "     pointer of its fault) or too long for --sheet; a setting the module did not\n"
           "     register; a --check module file that is missing, unreadable or no module: all\n"
           "     said before anything is played\n"
           "A module that crashes ends zelk-sim the same way.\n\n"
           "`zelk-sim validate --help` describes the module validator.\n";
}

// Ends with an empty line because addValidateCommand puts the "Checks:" heading directly after it.
constexpr const char* kValidateDescription =
    R"(Runs a battery of checks on a module file (default: the one zelk-sim loads) and prints
`PASS name` or `FAIL name: reason` for each, then `N passed, N failed`.

)";

// validateClosing fills {denied} and {random}; the spellings must match there. The text opens with
// a line break to stand clear of the check list printed before it.
constexpr const char* kValidateClosing =
    R"(
Each check runs in a process of its own: a module that crashes, aborts, overflows the
stack, lets a C++ exception escape, ends the process or hangs fails that check, with how it
died and what it was doing, and the others still run. There a guard denies the module
{denied}.
An attempt fails the check. --in-process runs them all in zelk-sim's own process instead,
for a debugger, unguarded.

Randomness is seeded; the seed is printed, and --seed N replays a run; a check gets the
same random numbers whichever others run with it. When a check of random play
({random}) fails, the validator searches for the smallest case that fails it
the same way (the same message, numbers aside, or the same death), each try where the
checks run (in a process of its own, or with --in-process in zelk-sim's), and prints that
case under the failure: the match it starts from, then its steps, one a line. --cases DIR
writes it as a scenario; zelk-sim --check FILE plays it again.
)";

// The closing paragraphs, with the checks of random play named.
std::string validateClosing() {
    // A check counts as random play when its table entry has a randomCase, so a new check of that
    // sort shows up in the help without an edit here.
    std::string random;
    for (const ValidatorCheck& check : kValidatorChecks)
        if (check.randomCase) random += (random.empty() ? "" : ", ") + std::string(check.name);
    return filledIn(filledIn(kValidateClosing, "{random}", random), "{denied}", kGuardDenies);
}

// Closes the validate help. It has its own wording because the statuses mean other things here
// than when a scenario is played, though the constants are the same.
std::string validateExitStatus() {
    return "\nExit status " + std::to_string(kExitFailed) +
           " when any check failed or a report or case could not be written;\n" +
           std::to_string(kExitBadUsage) +
           " for bad options, options that leave no check, or a MODULE file that is missing,\n"
           "unreadable or no module, said in one line before any check runs.\n";
}

} // namespace

// Lays out one check per entry, the name in a left column and the description wrapped beside it,
// for a total line length of at most `width` as long as the words fit. The width has to be larger
// than the indent, since the room for text is their unsigned difference: 96 leaves 82 characters.
std::string checkList(size_t width) {
    constexpr size_t kIndent = 14; // where the descriptions start
    const size_t room = width - kIndent;
    std::string text;
    for (const ValidatorCheck& check : kValidatorChecks) {
        std::string name = "  " + std::string(check.name);
        // Pads the name to the description column. With two leading spaces that leaves 12
        // characters for the name; resize would cut a longer one.
        name.resize(kIndent, ' ');
        text += name;
        std::string_view rest = check.description;
        while (rest.size() > room) {
            // Searching back from index `room` itself lets a line be exactly `room` characters
            // long, with the space that ends it just past the edge. That space is dropped by the
            // cut + 1 below, so the next line starts with a word.
            const size_t cut = rest.rfind(' ', room);
            text.append(rest.substr(0, cut)).append("\n").append(kIndent, ' ');
            rest.remove_prefix(cut + 1);
        }
        // The last piece, or a whole description that was short enough, is written here without
        // wrapping.
        text.append(rest).append("\n");
    }
    return text;
}

namespace {

// Accepts plain decimal digits from `least` to `max` and writes the number back without leading
// zeros, so that CLI11's own conversion (which reads 010 as octal and wraps -1) sees only that.
CLI::Validator decimalIn(uint64_t least, uint64_t max) {
    // Attach this with transform, not check: CLI11 throws away a change to the text made under
    // check, and the rewritten number would be lost. The bounds are captured by value because the
    // validator outlives this call.
    return CLI::Validator(
        [least, max](std::string& text) -> std::string {
            // Parsing into an unsigned type makes from_chars refuse a minus sign, and it skips no
            // spaces and takes no plus sign. Requiring stop to equal end refuses trailing text
            // such as 12x, and a number too large for 64 bits comes back as a problem.
            uint64_t number = 0;
            const char* end = text.data() + text.size();
            const auto [stop, problem] = std::from_chars(text.data(), end, number);
            if (problem != std::errc() || stop != end || number < least || number > max)
                return "expected a whole number from " + std::to_string(least) + " to " +
                       std::to_string(max) + ", found " + text;
            // Typed 010 parses as ten and is handed on as 10.
            text = std::to_string(number);
            return "";
        },
        "");
}

// Accepts a plain decimal number of seconds (digits, at most one point), above 0 and up to a
// million (11 days).
CLI::Validator seconds() {
    // Being a constant expression, it can be used inside the lambda without a capture.
    constexpr int kMostSeconds = 1000000;
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // Leaves out what strtod would otherwise take: signs, exponents such as 1e3,
            // hexadecimal, inf and nan. Forms like .5 and 5. pass.
            const bool plain = !text.empty() && text.size() <= 20 &&
                               text.find_first_not_of("0123456789.") == std::string::npos &&
                               std::ranges::count(text, '.') <= 1 && text != ".";
            // strtod reads the point as a point: zelk-sim never changes the C locale.
            const double number = plain ? std::strtod(text.c_str(), nullptr) : 0.0;
            // Text that is not plain was turned into 0 above, so this one test refuses it together
            // with a typed 0.
            if (number <= 0 || number > kMostSeconds)
                return "expected seconds, more than 0 and at most " + std::to_string(kMostSeconds) +
                       ", found " + text;
            return "";
        },
        "");
}

// Edits (insert, delete, replace, swap two neighbours) that turn one name into the other.
size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the cost of turning the first i characters of a into the first j of b. The extra
    // row and column stand for the empty prefix.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    // Reaching an empty prefix takes i deletions; the loop after this does the same for j
    // insertions.
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            // The three candidates are a deletion, an insertion, and a replacement that costs
            // nothing when the characters agree.
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // Two neighbours in swapped order cost one edit instead of two replacements. For pgn
            // against png, i and j are both 3, the last two letters are crossed, and the result is
            // d[1][1] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "unknown option --pgn; did you mean --png?" when an option of `app` is a near miss or starts
// with what was typed.
std::string unknownOption(const CLI::App& app, const std::string& argument) {
    // Drops an attached value, so --pgn=out is compared and reported as --pgn.
    const std::string typed = argument.substr(0, argument.find('='));
    // Removes the leading dashes, since CLI11 keeps long names without them. An argument of dashes
    // alone gives an empty name instead of an out-of-range substr.
    const std::string bare = typed.substr(typed.find_first_not_of('-') == std::string::npos
                                              ? typed.size()
                                              : typed.find_first_not_of('-'));
    std::string best;
    // Short names tolerate one edit and names of five or more letters two, because two edits would
    // make many three-letter names look alike. pgn has three letters, so png at distance 1 is
    // still offered.
    size_t bestDistance = bare.size() >= 5 ? 3 : 2; // a suggestion is closer than this
    for (const CLI::Option* option : app.get_options())
        for (const std::string& name : option->get_lnames()) {
            // A typed beginning of at least three letters counts as distance 0, so --back suggests
            // --background although many letters are missing.
            const size_t distance =
                bare.size() >= 3 && name.starts_with(bare) ? 0 : editDistance(bare, name);
            // The strict comparison keeps the option declared first when two are equally near, and
            // leaves best empty when nothing is near enough.
            if (distance < bestDistance) best = "--" + name, bestDistance = distance;
        }
    return "unknown option " + typed + (best.empty() ? "" : "; did you mean " + best + "?");
}

// "--only frmes: no check of that name; did you mean frames?" for a name not among the checks,
// or "" when every name is one.
std::string unknownCheck(const char* option, const std::vector<std::string>& names) {
    // Stops at the first unknown name; later ones are reported once that one is corrected.
    for (const std::string& name : names) {
        if (std::ranges::any_of(kValidatorChecks,
                                [&](const ValidatorCheck& check) { return check.name == name; }))
            continue;
        // Unlike unknownOption there is no limit on the distance: starting from SIZE_MAX, some
        // check is named however far off the typed name is. On a tie the earlier one in the table
        // stays.
        std::string_view closest;
        size_t closestDistance = SIZE_MAX;
        for (const ValidatorCheck& check : kValidatorChecks)
            if (const size_t distance = editDistance(name, check.name); distance < closestDistance)
                closest = check.name, closestDistance = distance;
        return std::string(option) + " " + name + ": no check of that name; did you mean " +
               std::string(closest) + "?";
    }
    return "";
}

// What CLI11 left over: unknown options, or one positional argument too many.
std::string leftOver(const CLI::App& app, const std::vector<std::string>& remaining,
                     const std::string& given, const char* what) {
    // Options are looked for first, because an unknown option can leave its value behind as a
    // stray argument, and the option is the better thing to report. A lone - counts as a
    // positional argument. Callers make sure `remaining` is not empty, as front() below needs.
    for (const std::string& argument : remaining)
        if (argument.size() > 1 && argument[0] == '-') return unknownOption(app, argument);
    return std::string("one ") + what + " at a time (" + given + ", " + remaining.front() + ")";
}

// Accepts NAME=VALUE with a name.
CLI::Validator nameEqualsValue() {
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            // An empty value is accepted, so NAME= passes while =1 does not. readPlayOptions
            // relies on the equals sign being there.
            const size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0) return text + ": expected NAME=VALUE";
            return "";
        },
        "");
}

// Where CLI11 writes the arguments it reads, before they become a CommandLine.
struct Arguments {
    // CLI11 keeps references to these fields, so the struct must stay in place until the parse is
    // over. An empty string cannot tell "not given" from "given empty"; the read functions ask
    // count() for that.
    std::string scenario, png, sheet, background, module;
    std::vector<std::string> settings;
    std::string check;
    std::string validateModule, json, junit, cases;
    uint64_t seed = 0;
    bool noShrink = false;
};

// The arguments that play a scenario, in the order --help lists them; all of them are returned,
// for `zelk-sim validate` excludes them.
std::vector<CLI::Option*> addPlayOptions(CLI::App& app, CommandLine& line, Arguments& arguments) {
    // A braced list is evaluated from left to right, which is what fixes the order in the help.
    // --set takes one value per use, since a vector option would otherwise go on and swallow a
    // SCENARIO that follows it.
    return {
        app.add_option("SCENARIO", arguments.scenario,
                       "the match to play, a JSON file (format below)")
            ->type_name(""),
        app.add_flag("--trace", line.trace,
                     "print the exact canvas trace to standard output (format below)"),
        app.add_option("--png", arguments.png,
                       "write one PNG per drawn frame: DIR/frame-0001.png, ...")
            ->type_name("DIR"),
        app.add_option("--sheet", arguments.sheet,
                       "write one picture of the whole scenario: for each \"frames\" step\n"
                       "its last frame, captioned with the steps that led to it")
            ->type_name("FILE.png"),
        app.add_option("--set", arguments.settings,
                       "set a console variable after load, after the scenario's\n"
                       "\"settings\", as a saved configuration would (repeatable)")
            ->type_name("NAME=VALUE")
            ->allow_extra_args(false)
            ->check(nameEqualsValue()),
        app.add_option("--background", arguments.background,
                       "draw the frames over this picture, scaled to the canvas\n"
                       "(default: a dark backdrop with a faint checker)")
            ->type_name("IMAGE.png"),
        app.add_option("--module", arguments.module,
                       "load this module file instead of the " ZELK_SIM_MODULE_NAME
                       " beside zelk-sim\n(in an installed copy, the one installed with it)")
            ->type_name("PATH"),
    };
}

// --check and its --timeout, which play a scenario as the validator plays its cases.
std::vector<CLI::Option*> addCheckOptions(CLI::App& app, CommandLine& line, Arguments& arguments) {
    // This option has to come first in the returned list: parseCommandLine takes the front one as
    // --check when it adds the exclusions.
    CLI::Option* check = app.add_option("--check", arguments.check,
                                        "play this scenario holding every frame to the reference\n"
                                        "panel and every event to the visibility rules, as the\n"
                                        "validator does; print the first difference (status " +
                                            std::to_string(kExitFailed) + ")")
                             ->type_name("SCENARIO");
    // Writes the same field as the --timeout of validate. The two cannot both be given, because
    // validate excludes this one.
    CLI::Option* timeout = app.add_option("--timeout", line.validation.timeoutSeconds,
                                          "with --check: stop and fail after this many seconds\n"
                                          "(default " +
                                              secondsText(kDefaultCheckTimeout) + ")")
                               ->type_name("SECONDS")
                               ->transform(seconds())
                               ->needs(check);
    return {check, timeout};
}

// The options of the cases that come with failures of random play.
void addCaseOptions(CLI::App& validate, ValidateOptions& options, Arguments& arguments) {
    // The seconds validator refuses 0, so --no-shrink is the way to turn the search off;
    // readValidateCommand then sets the time to 0, whatever --shrink-seconds said.
    validate
        .add_option("--shrink-seconds", options.shrinkSeconds,
                    "search this long for the smallest case that fails a random\n"
                    "check the same way (default " +
                        secondsText(kDefaultShrinkSeconds) + ")")
        ->type_name("SECONDS")
        ->transform(seconds());
    validate.add_flag("--no-shrink", arguments.noShrink,
                      "print no case: the failure and the seed only");
    validate
        .add_option("--cases", arguments.cases,
                    "also write each case as DIR/<check>.json, for zelk-sim --check")
        ->type_name("DIR");
    validate.add_flag("--only-failed", options.onlyFailed,
                      "print only the seed, the failures, their cases and the closing\nline");
}

CLI::App* addValidateCommand(CLI::App& app, CommandLine& line, Arguments& arguments) {
    CLI::App* validate = app.add_subcommand("validate", "check a module file: zelk-sim validate "
                                                        "[MODULE] [--seed N] [--cycles N]");
    // The footer is put together from the check table and the constants when the command is
    // declared, on every start, whether or not help is asked for.
    validate->footer(std::string("\n") + kValidateDescription + "Checks:\n" + checkList(96) +
                     validateClosing() + validateExitStatus());
    // Leftover arguments are collected instead of ending the parse, so that readValidateCommand
    // can answer with a suggestion.
    validate->allow_extras();
    validate->add_option("MODULE", arguments.validateModule, "the module file to check")
        ->type_name("");
    // The whole 64-bit range is allowed, 0 included, so a seed of 0 is a real seed and not a sign
    // for "none".
    validate->add_option("--seed", arguments.seed, "replay the run of this seed")
        ->type_name("N")
        ->transform(decimalIn(0, UINT64_MAX));
    validate
        ->add_option("--cycles", line.validation.cycles,
                     "load/unload cycles (default " + std::to_string(kDefaultCycles) + ")")
        ->type_name("N")
        ->transform(decimalIn(1, 100000000));
    validate->add_flag("--list", line.listChecks, "print the checks, one a line, and run none");
    // The comma splits one argument into several names. Taking no extra arguments keeps a MODULE
    // after --only frames from being read as a second check name; --skip below needs the same.
    validate->add_option("--only", line.validation.only, "run just these checks")
        ->type_name("NAME[,NAME...]")
        ->delimiter(',')
        ->allow_extra_args(false);
    validate->add_option("--skip", line.validation.skip, "leave these checks out")
        ->type_name("NAME[,NAME...]")
        ->delimiter(',')
        ->allow_extra_args(false);
    validate
        ->add_option("--json", arguments.json,
                     "also write the report as JSON: module, seed, options, and per\n"
                     "check its name, verdict, reason and seconds")
        ->type_name("FILE.json");
    validate
        ->add_option("--junit", arguments.junit,
                     "also write the report as JUnit XML, a test case per check, for\n"
                     "a CI server's test report")
        ->type_name("FILE.xml");
    validate
        ->add_option("--timeout", line.validation.timeoutSeconds,
                     "stop and fail a check still running after this many seconds\n"
                     "(default " +
                         secondsText(kDefaultCheckTimeout) + ")")
        ->type_name("SECONDS")
        ->transform(seconds());
    validate->add_flag("--in-process", line.inProcess,
                       "run every check in this process, not each in its own");
    addCaseOptions(*validate, line.validation, arguments);
    return validate;
}

// After a parse that went well: what is left over is an error; otherwise -1 and `line` filled.
int readValidateCommand(const CLI::App& validate, const Arguments& arguments, CommandLine& line,
                        std::string& output) {
    // Leftovers are judged before the check names, and nothing is copied into the line until every
    // test below has passed.
    if (!validate.remaining().empty()) {
        output = leftOver(validate, validate.remaining(), arguments.validateModule, "module");
        return kExitBadUsage;
    }
    // unknownCheck leaves output empty when all names are known, so the loop moves on from --only
    // to --skip with no stale message.
    for (const auto& [option, names] :
         {std::pair{"--only", &line.validation.only}, std::pair{"--skip", &line.validation.skip}})
        if (output = unknownCheck(option, *names); !output.empty()) return kExitBadUsage;
    // Valid names can still cancel out, as with --only frames --skip frames; a run without checks
    // would otherwise report no failures.
    if (std::ranges::none_of(kValidatorChecks, [&](const ValidatorCheck& check) {
            return checkChosen(line.validation, check.name);
        })) {
        output = line.validation.only.empty() ? "--skip leaves no check to run"
                                              : "--only and --skip leave no check to run";
        return kExitBadUsage;
    }
    line.validate = true;
    // count() separates an option that was given from one left at its default. Without it, --seed
    // 0 would look the same as no seed, and validateOptions would draw a random one.
    if (validate.count("MODULE")) line.modulePath = arguments.validateModule;
    if (validate.count("--seed")) line.seed = arguments.seed;
    if (validate.count("--json")) line.validation.jsonPath = arguments.json;
    if (validate.count("--junit")) line.validation.junitPath = arguments.junit;
    if (validate.count("--cases")) line.validation.casesDir = arguments.cases;
    // Comes after the parse, so it overrides a --shrink-seconds given alongside it.
    if (arguments.noShrink) line.validation.shrinkSeconds = 0;
    return -1;
}

int readPlayOptions(const CLI::App& app, const Arguments& arguments, CommandLine& line,
                    std::string& output) {
    if (!app.remaining().empty()) {
        output = leftOver(app, app.remaining(), arguments.scenario, "scenario");
        return kExitBadUsage;
    }
    // Gives an empty optional for an option that was not typed, so later code can tell that from
    // an empty value.
    auto given = [&](const char* name, const std::string& value) {
        return app.count(name) ? std::optional(value) : std::nullopt;
    };
    line.scenarioPath = given("SCENARIO", arguments.scenario);
    line.preview.pngDirectory = given("--png", arguments.png);
    line.preview.sheetPath = given("--sheet", arguments.sheet);
    line.preview.background = given("--background", arguments.background);
    line.modulePath = given("--module", arguments.module);
    line.checkPath = given("--check", arguments.check);
    // Keeps the order typed. The split is at the first equals sign, so a=b=c sets a to b=c.
    for (const std::string& setting : arguments.settings) {
        const size_t equals = setting.find('=');
        line.settings.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
    }
    return -1;
}

} // namespace

// Ends with a line break of its own because parseCommandLine hands the text on unchanged as its
// output.
std::string versionText() {
    return std::string("zelk-sim " ZELK_BUILD_VERSION " (module interface ") +
           std::to_string(BakkesMod::Plugin::kInterfaceVersion) + ")\n";
}

int parseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& output) {
    CLI::App app(kDescription, "zelk-sim");
    app.footer(scenarioFormat() + stepsHelp() + kScenarioFormatEnd + playClosing());
    app.allow_extras();                     // reported below, with a suggestion
    app.allow_windows_style_options(false); // on Windows too: /path is a file, not an option
    app.get_formatter()->column_width(26);
    app.set_version_flag("--version", versionText(),
                         "print the version and the module interface\n"
                         "version this host loads");
    // Declared before the options that bind to it and kept in this scope, so the references CLI11
    // holds are still good when the read functions run.
    Arguments arguments;
    const std::vector<CLI::Option*> play = addPlayOptions(app, line, arguments);
    const std::vector<CLI::Option*> check = addCheckOptions(app, line, arguments);
    CLI::App* validate = addValidateCommand(app, line, arguments);
    // Exclusions can be set up only now that the options and the subcommand all exist. They make
    // the parse itself fail when validate is mixed with an option for playing.
    for (CLI::Option* option : play)
        validate->excludes(option);
    for (CLI::Option* option : check)
        validate->excludes(option);
    // --check plays its scenario with the module, and nothing else.
    for (CLI::Option* option : play)
        if (option->get_name() != "--module") check.front()->excludes(option);

    // CLI11 reports help and version by throwing types derived from ParseError, so their handlers
    // must stand before the general one; otherwise --help would end as bad usage.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // Help asked for after validate shows that command's own page; the name passed in puts
        // zelk-sim in front of it in the usage line.
        output = validate->parsed() ? validate->help("zelk-sim") : app.help();
        return 0;
    } catch (const CLI::CallForVersion& version) {
        output = version.what();
        return 0;
    } catch (const CLI::ParseError& error) {
        output = error.what();
        return kExitBadUsage;
    }
    // The subcommand decides which reader runs. Each handles its own leftovers, so suggestions
    // come from the options that apply there.
    if (validate->parsed()) return readValidateCommand(*validate, arguments, line, output);
    return readPlayOptions(app, arguments, line, output);
}

ValidateOptions validateOptions(const CommandLine& line, const std::string& defaultModule) {
    // Against the folder zelk-sim started in, so that a module that changes the working folder
    // moves no report; a path that has none (the folder is gone) stays as given.
    auto absolute = [](const std::optional<std::string>& path) -> std::optional<std::string> {
        // The error_code form reports a failure through `failed` instead of throwing.
        std::error_code failed;
        if (!path) return path;
        std::filesystem::path whole = std::filesystem::absolute(*path, failed);
        return failed ? *path : whole.string();
    };
    // Works on a copy, so the parsed line stays as the user gave it.
    ValidateOptions options = line.validation;
    options.modulePath = line.modulePath ? *line.modulePath : defaultModule;
    // A drawn seed has the width of random_device's result, an unsigned int, while --seed takes 64
    // bits. Each call without a given seed draws a new one, so call this once per run and pass the
    // result on.
    options.seed = line.seed ? *line.seed : std::random_device{}();
    // Started in /work, out.json becomes /work/out.json, while a path not given stays unset.
    for (std::optional<std::string>* path :
         {&options.jsonPath, &options.junitPath, &options.casesDir})
        *path = absolute(*path);
    return options;
}

// Returns a one-line reason why the file cannot be a module, or an empty text when nothing speaks
// against it. It loads nothing and looks at no more than the first bytes, so a file that passes
// can still fail to load.
std::string moduleFileProblem(const std::string& path) {
#if defined(_WIN32)
    constexpr std::string_view kStart = "MZ", kKind = "a DLL";
#else
    // The octal escape ends after three digits; a hexadecimal one would take the E that follows as
    // another digit.
    constexpr std::string_view kStart = "\177ELF", kKind = "an ELF shared library"; // \x7f, ELF
#endif
    const std::string module = "module " + printableText(path) + ": ";
    std::error_code failed;
    // Follows links, so a link to a module file is judged by its target. A missing file can set
    // the error code too, which is why not_found is tested before `failed`.
    const std::filesystem::file_status status = std::filesystem::status(path, failed);
    if (status.type() == std::filesystem::file_type::not_found) return module + "no such file";
    if (failed) return module + "cannot be read: " + failed.message();
    if (std::filesystem::is_directory(status)) return module + "a folder, not a file";
    // A pipe or a device would be read as it comes, or wait for a writer.
    if (!std::filesystem::is_regular_file(status)) return module + "not a regular file";
    // Opened in binary so that no byte is translated on Windows before the comparison.
    std::ifstream file(path, std::ios::binary);
    if (!file) return module + "cannot be read";
    // Reads just as many bytes as the signature has, two for a DLL and four for ELF.
    std::string start(kStart.size(), '\0');
    file.read(start.data(), static_cast<std::streamsize>(start.size()));
    // A file shorter than the signature, such as an empty one, is caught by the count and gets the
    // same message as one with other first bytes.
    if (file.gcount() != static_cast<std::streamsize>(start.size()) || start != kStart)
        return module + "no module: not " + std::string(kKind) + " (it does not start with " +
               printableText(kStart) + ")";
    return "";
}

} // namespace zelk::sim
