// zelk-sim's command line: every option in its two forms, validate's options, and the message
// each kind of mistake gets.
#include "app/command_line.h"
#include "validate/check_isolation.h"
#include "zelk_build_version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using zelk::sim::CommandLine;

// What was read, in one line: the options given, in a fixed order.
std::string summary(const CommandLine& line) {
    // Options left at their defaults add nothing, so an empty command line gives an empty text and
    // a row that expects "trace" also shows that no other option listed here was set. The order is
    // that of these steps, not of the arguments: --set bgX=1 match.json gives "scenario=match.json
    // set[bgX]=1".
    std::string text;
    // The space goes in front of a part, and only when something is already there, so the text has
    // no stray space at either end.
    auto add = [&](const std::string& part) { text.append(text.empty() ? "" : " ").append(part); };
    if (line.validate) add("validate");
    if (line.scenarioPath) add("scenario=" + *line.scenarioPath);
    if (line.trace) add("trace");
    if (line.preview.pngDirectory) add("png=" + *line.preview.pngDirectory);
    if (line.preview.sheetPath) add("sheet=" + *line.preview.sheetPath);
    // Settings keep the order they were given in. The name ends at the first equals sign: a==b is
    // the name a with the value =b and shows as set[a]==b, while varozBool= has an empty value.
    for (const auto& [name, value] : line.settings)
        add("set[" + name + "]=" + value);
    if (line.preview.background) add("background=" + *line.preview.background);
    if (line.modulePath) add("module=" + *line.modulePath);
    // The seed is optional, so --seed=0 shows as seed=0 and stays distinct from no seed at all.
    if (line.seed) add("seed=" + std::to_string(*line.seed));
    // The cycle count has a value even when none was given, so only a difference from the default
    // can be shown. A row that passed the default itself would see nothing here.
    if (line.validation.cycles != zelk::sim::kDefaultCycles)
        add("cycles=" + std::to_string(line.validation.cycles));
    if (line.listChecks) add("list");
    // Pointers let one loop body serve both lists without copying them. A repeated option adds to
    // its list: --only frames --only=load-order shows as only=frames,load-order.
    for (const auto& [what, names] :
         {std::pair{"only", &line.validation.only}, std::pair{"skip", &line.validation.skip}}) {
        std::string joined;
        for (const std::string& name : *names)
            joined += (joined.empty() ? "" : ",") + name;
        if (!joined.empty()) add(std::string(what) + "=" + joined);
    }
    if (line.validation.jsonPath) add("json=" + *line.validation.jsonPath);
    // std::to_string writes six decimals, which is why 2.5 is expected as timeout=2.500000.
    if (line.validation.timeoutSeconds != zelk::sim::kDefaultCheckTimeout)
        add("timeout=" + std::to_string(line.validation.timeoutSeconds));
    if (line.inProcess) add("in-process");
    if (line.validation.junitPath) add("junit=" + *line.validation.junitPath);
    return text;
}

// One command line and what must come of it. The arguments leave out the program name, which the
// test puts in front.
struct Case {
    std::vector<const char*> arguments;
    int status;          // -1: something to run
    std::string expects; // status -1: the summary; otherwise the start of the output
};

// Rows with status -1 match the whole summary, the others only the start of the output. A message
// row that ends in a newline therefore also says that nothing follows on that line, such as a
// suggestion. Limits come in pairs: the seed 18446744073709551615 is taken and one more is
// refused, likewise 100000000 cycles and one more. The row that skips all ten checks must name
// every check there is; a new check left out of it would remain to run and the row would fail.
const Case kCases[] = {
    // Playing.
    {{}, -1, ""},
    {{"match.json"}, -1, "scenario=match.json"},
    {{"--trace"}, -1, "trace"},
    {{"--png", "frames"}, -1, "png=frames"},
    {{"--png=frames"}, -1, "png=frames"},
    {{"--sheet", "s.png"}, -1, "sheet=s.png"},
    {{"--sheet=s.png"}, -1, "sheet=s.png"},
    {{"--background", "b.png"}, -1, "background=b.png"},
    {{"--background=b.png"}, -1, "background=b.png"},
    {{"--module", "m.so"}, -1, "module=m.so"},
    {{"--module=m.so"}, -1, "module=m.so"},
    {{"--set", "bgX=0", "--set=bgOpacity=256", "--set", "varozBool=", "--set", "a==b"},
     -1,
     "set[bgX]=0 set[bgOpacity]=256 set[varozBool]= set[a]==b"},
    {{"match.json", "--trace", "--png", "f", "--sheet", "s.png", "--set", "bgX=1"},
     -1,
     "scenario=match.json trace png=f sheet=s.png set[bgX]=1"},
    {{"--set", "bgX=1", "match.json"}, -1, "scenario=match.json set[bgX]=1"},
    // Absolute paths are files, on Windows too.
    {{"/m/match.json", "--png", "/m/frames"}, -1, "scenario=/m/match.json png=/m/frames"},
    {{"--help"}, 0, "Acts as the game's host"},
    {{"-h"}, 0, "Acts as the game's host"},
    {{"--version"}, 0, "zelk-sim " ZELK_BUILD_VERSION " (module interface 95)\n"},
    {{"--trace", "--version"}, 0, "zelk-sim " ZELK_BUILD_VERSION " (module interface 95)\n"},
    // Validating.
    {{"validate"}, -1, "validate"},
    {{"validate", "m.so"}, -1, "validate module=m.so"},
    {{"validate", "--seed", "7", "--cycles", "3", "m.so"},
     -1,
     "validate module=m.so seed=7 cycles=3"},
    {{"validate", "--seed=18446744073709551615", "--cycles=1"},
     -1,
     "validate seed=18446744073709551615 cycles=1"},
    {{"validate", "--seed=0"}, -1, "validate seed=0"},
    {{"validate", "--seed", "010"}, -1, "validate seed=10"}, // decimal, not octal
    {{"validate", "--cycles", "100000000"}, -1, "validate cycles=100000000"},
    {{"validate", "--help"}, 0, "check a module file"},
    {{"validate", "--list"}, -1, "validate list"},
    {{"validate", "--only", "frames,cycles", "--skip=record"},
     -1,
     "validate only=frames,cycles skip=record"},
    {{"validate", "--only", "frames", "--only=load-order"}, -1, "validate only=frames,load-order"},
    {{"validate", "--only", "frames", "m.so"}, -1, "validate module=m.so only=frames"},
    {{"validate", "--json", "r.json", "m.so"}, -1, "validate module=m.so json=r.json"},
    {{"validate", "--timeout", "2.5", "--in-process"}, -1, "validate timeout=2.500000 in-process"},
    {{"validate", "--timeout", "0"}, 2, "--timeout: expected seconds, more than 0"},
    {{"validate", "--timeout", "soon"}, 2, "--timeout: expected seconds, more than 0"},
    {{"validate", "--timeout", "1e3"}, 2, "--timeout: expected seconds, more than 0"},
    {{"validate", "--timeout", "1000001"}, 2, "--timeout: expected seconds, more than 0"},
    {{"validate", "--timeout=.5"}, -1, "validate timeout=0.500000"},
    {{"validate", "--junit", "r.xml", "--json=r.json", "m.so"},
     -1,
     "validate module=m.so json=r.json junit=r.xml"},
    {{"validate", "--only", "frmes"},
     2,
     "--only frmes: no check of that name; did you mean frames?"},
    {{"validate", "--skip", "record,cycle"},
     2,
     "--skip cycle: no check of that name; did you mean cycles?"},
    // Options that leave no check to run.
    {{"validate", "--only", "frames", "--skip", "frames"},
     2,
     "--only and --skip leave no check to run\n"},
    {{"validate", "--only", "frames,cycles", "--skip=cycles,frames,record"},
     2,
     "--only and --skip leave no check to run\n"},
    {{"validate", "--skip",
      "record,instance,load-order,unload,release,visibility,frames,cycles,footprint,realtime"},
     2,
     "--skip leaves no check to run\n"},
    {{"validate", "--skip", "record,instance,load-order,unload,release,visibility,frames,cycles"},
     -1,
     "validate skip=record,instance,load-order,unload,release,visibility,frames,cycles"},
    // Unknown options, with a suggestion when one is close.
    {{"--frames", "3"}, 2, "unknown option --frames\n"},
    {{"--pgn=frames"}, 2, "unknown option --pgn; did you mean --png?"},
    {{"--tarce"}, 2, "unknown option --tarce; did you mean --trace?"},
    {{"--sheets", "s.png"}, 2, "unknown option --sheets; did you mean --sheet?"},
    {{"--back", "b.png"}, 2, "unknown option --back; did you mean --background?"},
    {{"--modul=m.so"}, 2, "unknown option --modul; did you mean --module?"},
    {{"-x"}, 2, "unknown option -x\n"},
    {{"validate", "--cyles", "3"}, 2, "unknown option --cyles; did you mean --cycles?"},
    {{"validate", "--trace"}, 2, "unknown option --trace\n"},
    {{"--seed", "3"}, 2, "unknown option --seed\n"},
    // One scenario, one module; validate takes none of the playing options.
    {{"a.json", "b.json"}, 2, "one scenario at a time (a.json, b.json)"},
    {{"validate", "a.so", "b.so"}, 2, "one module at a time (a.so, b.so)"},
    {{"--trace", "validate"}, 2, "validate excludes --trace"},
    {{"--module", "m.so", "validate"}, 2, "validate excludes --module"},
    // Missing and malformed values.
    {{"--png"}, 2, "--png: 1 required DIR missing"},
    {{"--sheet"}, 2, "--sheet: 1 required FILE.png missing"},
    {{"--background"}, 2, "--background: 1 required IMAGE.png missing"},
    {{"--module"}, 2, "--module: 1 required PATH missing"},
    {{"--set"}, 2, "--set: 1 required NAME=VALUE missing"},
    {{"--set", "bgX"}, 2, "--set: bgX: expected NAME=VALUE"},
    {{"--set", "=1"}, 2, "--set: =1: expected NAME=VALUE"},
    {{"validate", "--seed"}, 2, "--seed: 1 required N missing"},
    {{"validate", "--cycles"}, 2, "--cycles: 1 required N missing"},
    {{"validate", "--seed", "-1"},
     2,
     "--seed: expected a whole number from 0 to 18446744073709551615, found -1"},
    {{"validate", "--seed", "18446744073709551616"}, 2, "--seed: expected a whole number"},
    {{"validate", "--seed", "0x10"}, 2, "--seed: expected a whole number"},
    {{"validate", "--seed", ""}, 2, "--seed: expected a whole number"},
    {{"validate", "--cycles", "100000001"},
     2,
     "--cycles: expected a whole number from 1 to 100000000, found 100000001"},
    {{"validate", "--cycles", "0"},
     2,
     "--cycles: expected a whole number from 1 to 100000000, found 0"},
    {{"validate", "--cycles=-1"}, 2, "--cycles: expected a whole number"},
    {{"validate", "--cycles", "1e3"}, 2, "--cycles: expected a whole number"},
};

TEST(SimCommandLine, EveryOptionAndEveryMistake) {
    for (const Case& row : kCases) {
        // The parser gets the program name first, as main does. No null pointer ends this list, so
        // the parser has to go by the count it is given.
        std::vector<const char*> argv = {"zelk-sim"};
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        // The command line as it would be typed, for the failure messages. Each argument brings
        // its own leading space, so the text follows "zelk-sim" directly.
        std::string shown;
        for (const char* argument : row.arguments)
            shown.append(" ").append(argument);
        // Made anew for each row, so that an option read in one row cannot show up in the summary
        // of the next.
        CommandLine line;
        std::string output;
        const int status =
            zelk::sim::parseCommandLine(static_cast<int>(argv.size()), argv.data(), line, output);
        // EXPECT lets the remaining rows run after a failure. The branch goes by the status the
        // row wants, not the one received, so a wrong status is reported together with the
        // difference in summary or output.
        EXPECT_EQ(status, row.status) << "zelk-sim" << shown << "\n" << output;
        if (row.status == -1) {
            EXPECT_EQ(summary(line), row.expects) << "zelk-sim" << shown;
            // A command line that leaves something to run must not print anything.
            EXPECT_EQ(output, "") << "zelk-sim" << shown;
        } else {
            // The added newline lets a row ending in one match an output that stops without it:
            // "unknown option --frames" passes, but the same text followed by "; did you mean"
            // does not.
            EXPECT_TRUE((output + "\n").starts_with(row.expects))
                << "zelk-sim" << shown << "\n  got: " << output << "\n  want: " << row.expects;
        }
    }
}

// The help names every option and keeps the scenario format and the exit statuses.
TEST(SimCommandLine, HelpDescribesOptionsScenariosAndStatuses) {
    const char* argv[] = {"zelk-sim", "--help"};
    CommandLine line;
    std::string help;
    // Without the help text every search that follows would fail too and bury the cause, so the
    // test stops here.
    ASSERT_EQ(zelk::sim::parseCommandLine(2, argv, line, help), 0);
    // Each part is looked for on its own, so sections may move freely. The parts that hold a line
    // break also fix the indentation of the line after it.
    for (const char* part :
         {"--trace", "--png DIR", "--sheet FILE.png", "--set NAME=VALUE", "--background IMAGE.png",
          "--module PATH", "validate", "Scenario file: a JSON object", "{\"frames\": N}",
          "{\"unload\": true}", "# step N: STEP", "Exit status:\n  0  done\n  1  the module",
          "  2  invalid options; a scenario that cannot be read",
          "a COUNT is one of\n                                         \"goals\", \"assists\", "
          "\"saves\", \"shots\":\n"})
        EXPECT_NE(help.find(part), std::string::npos) << part;

    // The table tries validate with --help only, so its short form is covered here.
    const char* validateArgv[] = {"zelk-sim", "validate", "-h"};
    ASSERT_EQ(zelk::sim::parseCommandLine(3, validateArgv, line, help), 0);
    for (const char* part :
         {"Usage: zelk-sim validate [OPTIONS] [MODULE]", "--seed N", "--cycles N", "load-order",
          "cycles", "--seed N replays", "random play\n(visibility, frames, cycles, realtime) fails",
          "print only the seed, the failures",
          "frames      every frame of random play draws exactly the panel",
          "Exit status 1 when any check failed", "2 for bad options, options that leave no check"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
}

// A module file is judged by its first bytes, never loaded: what is missing, no file, or does not
// start as a shared library of this platform gets one line naming it and saying why.
TEST(SimCommandLine, TellsAFileThatIsNoModule) {
#if defined(_WIN32)
    const std::string header = "MZ", noModule = "no module: not a DLL (it does not start with MZ)";
#else
    // The octal escape is needed: a hexadecimal one takes in every hex digit that follows, and the
    // E of ELF is one. The message, in contrast, shows the escape as plain characters, hence its
    // doubled backslash.
    const std::string header = "\177ELF", // \x7f, then ELF
        noModule = "no module: not an ELF shared library (it does not start with \\x7fELF)";
#endif
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / "zelk-module-file-test";
    // A run that stopped partway may have left its files behind. Removing a folder that does not
    // exist is no error, so the first run passes here as well.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const struct {
        const char* name;
        // No content and empty content are different cases: missing.so gets "no such file", while
        // empty.so exists and is refused for its first bytes.
        std::optional<std::string> content; // none: no file of that name
        std::string problem;                // after "module PATH: "; empty: it can be a module
    } cases[] = {
        {"module.so", header + std::string(60, '\0'), ""},
        {"just-the-header.so", header, ""},
        {"text.so", "This text is not a plugin module.\n", noModule},
        {"empty.so", "", noModule},
        {"cut-short.so", header.substr(0, header.size() - 1), noModule},
        {"missing.so", std::nullopt, "no such file"},
    };
    // Two rows mark the exact limit. The header alone is enough to pass, and the header without
    // its last byte, three bytes for ELF or one for a DLL, is refused.
    for (const auto& [name, content, problem] : cases) {
        const std::filesystem::path path = folder / name;
        // The stream is a temporary that closes at the end of this statement, so the content is on
        // file before it is read back. Binary mode keeps Windows from changing the line break in
        // text.so.
        if (content) std::ofstream(path, std::ios::binary) << *content;
        EXPECT_EQ(zelk::sim::moduleFileProblem(path.string()),
                  problem.empty() ? "" : "module " + path.string() + ": " + problem)
            << name;
    }
    // The folder itself serves as the case here, so this has to come before it is removed.
    EXPECT_EQ(zelk::sim::moduleFileProblem(folder.string()),
              "module " + folder.string() + ": a folder, not a file");
#if !defined(_WIN32)
    // A device is never read: a pipe in its place would wait for a writer.
    EXPECT_EQ(zelk::sim::moduleFileProblem("/dev/null"), "module /dev/null: not a regular file");
#endif
    std::filesystem::remove_all(folder);
}

// The report paths reach the validator absolute, against the folder it started in, so that a
// module that changes the working folder cannot move them; the module's path stays as given.
TEST(SimCommandLine, ReportPathsAreAbsolute) {
    // All four paths are relative, which lets the test tell those that are made absolute from the
    // one that is not. The summary does not show --cases, so its value is checked through
    // casesDir.
    const char* argv[] = {"zelk-sim", "validate", "--json", "r.json", "--junit",
                          "r.xml",    "--cases",  "found",  "m.so"};
    CommandLine line;
    std::string output;
    ASSERT_EQ(zelk::sim::parseCommandLine(static_cast<int>(std::size(argv)), argv, line, output),
              -1)
        << output;
    // The module named on the command line must win over the one passed here, so default.so may
    // not turn up in the options.
    const zelk::sim::ValidateOptions options = zelk::sim::validateOptions(line, "default.so");
    // Nothing between parsing and this line changes the working folder, so it is still the one the
    // report paths were resolved against.
    const std::filesystem::path folder = std::filesystem::current_path();
    EXPECT_EQ(options.jsonPath, (folder / "r.json").string());
    EXPECT_EQ(options.junitPath, (folder / "r.xml").string());
    EXPECT_EQ(options.casesDir, (folder / "found").string());
    EXPECT_EQ(options.modulePath, "m.so");
}

} // namespace

// How the validator starts a check's process: the child reads back each command the validator
// writes, a module named like an option included, and takes no other command line for one.
TEST(SimCommandLine, AChildReadsBackTheCommandTheValidatorWrites) {
    using zelk::sim::ChildCommand;
    // The check, the case's rules, the shared memory, the seed, the cycles and the module.
    const ChildCommand commands[] = {
        {"frames", "", "/zelk-1@4096", 7, 3, "m.so"},
        {"", "all", "5@1", UINT64_MAX, 0, "-m.so"},
    };
    // The first command has a check and no rules, the second rules and no check. The second also
    // carries the largest seed, a module path with a leading dash and 0 cycles, a count that
    // --cycles refuses from a user.
    for (const ChildCommand& written : commands) {
        // The words are laid out as in the handwritten list at the end of this test: 0, 1, 3, 5
        // and 7 are fixed words, 4 and 6 are numbers, 8 is the check or the rules and 9 is the
        // module. The positions changed in the inner loop depend on this order.
        const std::vector<std::string> arguments = zelk::sim::childArguments(written);
        const std::optional<ChildCommand> read = zelk::sim::readChildCommand(arguments);
        // The result is dereferenced from here on, which is undefined for an empty optional, so a
        // failed read has to end the test.
        ASSERT_TRUE(read) << arguments[8];
        EXPECT_EQ(read->check, written.check);
        EXPECT_EQ(read->caseRules, written.caseRules);
        EXPECT_EQ(read->reportTo, written.reportTo);
        EXPECT_EQ(read->seed, written.seed);
        EXPECT_EQ(read->cycles, written.cycles);
        // A path with a leading dash would read as an option, so it travels as ./-m.so, which
        // names the same file from the working folder. Other paths come back unchanged.
        EXPECT_EQ(read->modulePath, written.modulePath == "-m.so" ? "./-m.so" : written.modulePath);
        // Any word of its own changed, a number that is none, no rules: no child's command.
        for (const auto& [at, instead] : {std::pair{0, "play"},
                                          {1, "--report"},
                                          {3, "--seed="},
                                          {4, "7x"},
                                          {5, "--cycle"},
                                          {6, ""},
                                          {7, "--run"}}) {
            // Each change starts from a fresh copy of a command that has just been read back, so a
            // refusal can only come from the one word replaced.
            std::vector<std::string> changed = arguments;
            changed[static_cast<size_t>(at)] = instead;
            EXPECT_FALSE(zelk::sim::readChildCommand(changed)) << at << " " << instead;
        }
    }
    // Every word is in its place here and only the rules after --run-case are empty, so this shows
    // that empty rules alone are enough for a refusal.
    EXPECT_FALSE(zelk::sim::readChildCommand(
        {"validate", "--report-to", "5@1", "--seed", "1", "--cycles", "1", "--run-case", "", "m"}));
    // This is what a user types to check a module. Taken for a child's command, it would never
    // start the validator's own run.
    EXPECT_FALSE(zelk::sim::readChildCommand({"validate", "m.so"}));
}
