// zelk-sim's command line, read with CLI11.
#pragma once

#include "preview/preview_output.h"
#include "system/exit_status.h"
#include "validate/options.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelk::sim {

struct CommandLine {
    // Playing a scenario.
    std::optional<std::string> scenarioPath; // none: the built-in demo
    bool trace = false;
    PreviewOptions preview;
    std::vector<std::pair<std::string, std::string>> settings; // --set NAME=VALUE, in order
    std::optional<std::string> modulePath; // none: the module zelk-sim loads by default
    // --check SCENARIO: play it with every rule of the validator's random checks instead, in a
    // child process stopped after validation.timeoutSeconds (--timeout).
    std::optional<std::string> checkPath;

    // `zelk-sim validate`. What it is asked to do, but for what validateOptions() fills in:
    // the module (modulePath above), the seed and where the checks run; the report paths as
    // given.
    bool validate = false;
    ValidateOptions validation;
    std::optional<uint64_t> seed; // none: a random one
    bool listChecks = false;      // --list: print the checks and run none
    bool inProcess = false;       // --in-process: no child processes
};

// What --version prints: the build's version and the module interface version it hosts, e.g.
// "zelk-sim 1.0 (module interface 95)\n" at the release commit, "zelk-sim 1.0+34.gb844f6e
// (module interface 95)\n" 34 commits past it (cmake/write-build-version.cmake).
std::string versionText();

// A line per check: its name, then from the same column its description, wrapped under itself
// past `width` columns (SIZE_MAX: one line each). The help's list, and --list's.
std::string checkList(size_t width = SIZE_MAX);

// Reads the arguments (argv[0] is the program). Returns -1 when there is something to run, or
// the status to exit with after printing `output`: the help or the version (status 0, to
// standard output) or an error (kExitBadUsage, to standard error).
int parseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& output);

// The options `zelk-sim validate ...` asks for, the module defaulting to `defaultModule`; the
// report paths made absolute. The seed is a random one when none is given. Where the checks run
// (checkProgram) is left to the caller.
ValidateOptions validateOptions(const CommandLine& line, const std::string& defaultModule);

// Why the file at `path` cannot be the module that `zelk-sim validate` or `--check` is to load:
// missing, not a file, unreadable, or not starting as a shared library of this platform does
// ("\x7fELF" on Linux, "MZ" on Windows); one line naming the file. Empty when it can be. The file
// is only read: loading it would run the module's initialisers in zelk-sim's own process.
std::string moduleFileProblem(const std::string& path);

} // namespace zelk::sim
