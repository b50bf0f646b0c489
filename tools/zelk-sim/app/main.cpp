// zelk-sim: acts as the host. Loads a plugin module through its "exports" record, plays a
// scenario (or the built-in demo match) and shows what the plugin drew: the exact canvas trace,
// PNG previews, a timeline sheet of the whole match, or any of them together.
#include "app/command_line.h"
#include "demo_scenario.h"
#include "preview/preview_output.h"
#include "scenario/scenario.h"
#include "system/crash_handler.h"
#include "system/own_program.h"
#include "text/whole_file.h"
#include "validate/check_isolation.h"
#include "validate/checks.h"
#include "validate/progress.h"
#include "validate/validate.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

using zelk::sim::CommandLine;
using zelk::sim::kExitBadUsage;
using zelk::sim::kExitFailed;

int usageError(const std::string& message) {
    std::fprintf(stderr, "zelk-sim: %s\nTry 'zelk-sim --help'.\n", message.c_str());
    return kExitBadUsage;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "zelk-sim: %s\n", message.c_str());
    return kExitFailed;
}

// A module file that is missing, unreadable or no module is bad input, said in one line before
// anything runs: loaded, it would only fail every check for the same reason.
bool usableModule(const std::string& path) {
    const std::string problem = zelk::sim::moduleFileProblem(path);
    if (!problem.empty()) std::fprintf(stderr, "zelk-sim: %s\n", problem.c_str());
    return problem.empty();
}

// The folder this executable lives in.
fs::path executableFolder(const char* argv0) {
    fs::path folder = zelk::sim::ownProgramFolder();
    if (!folder.empty()) return folder;
    std::error_code error;
    return fs::absolute(argv0, error).parent_path();
}

// The module zelk-sim loads when not told otherwise: the one built beside it, or, in an installed
// copy, the one installed with it (ZELK_SIM_INSTALLED_MODULE is relative to zelk-sim's folder).
fs::path defaultModulePath(const char* argv0) {
    const fs::path folder = executableFolder(argv0);
    fs::path beside = folder / ZELK_SIM_MODULE_NAME;
    fs::path installed = (folder / ZELK_SIM_INSTALLED_MODULE).lexically_normal();
    std::error_code error;
    if (!fs::exists(beside, error) && fs::exists(installed, error)) return installed;
    return beside;
}

// Informative output: plain on its own, a `#` comment line inside a trace.
void note(const CommandLine& options, const std::string& text) {
    std::fprintf(stdout, "%s%s\n", options.trace ? "# " : "", text.c_str());
}

// A one-line progress indicator for runs that paint frames (50 ms a 1080p PNG), on standard
// error and only when that is a terminal that redraws lines (as the validator's live line), so
// that scripts see the same output either way.
struct Progress {
    bool shown = false;
    int64_t total = 0;
    std::chrono::steady_clock::time_point start, last;
    size_t width = 0; // of the line last printed

    void begin(bool wanted, int64_t frames) {
        shown = wanted && zelk::sim::showsProgressOn(stderr);
        total = frames;
        start = last = std::chrono::steady_clock::now();
    }
    void update(int64_t frame) {
        if (!shown) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(100) && frame != total) return;
        last = now;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
        char line[96];
        const int length = std::snprintf(
            line, sizeof line, "\rzelk-sim: frame %lld of %lld, %lld:%02lld ",
            static_cast<long long>(frame), static_cast<long long>(total),
            static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
        width = length > 0 ? static_cast<size_t>(length) : 0;
        std::fputs(line, stderr);
    }
    void end() {
        if (!shown || width == 0) return;
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(width), "");
        width = 0;
    }
};

// When the module crashes during a scenario: one line saying how, and at which step and frame,
// written from the crash handler; then zelk-sim dies as the module made it. A crash in zelk-sim's
// own painting and writing is named as zelk-sim's.
zelk::sim::CrashNote crashNote;

void reportCrash(const zelk::sim::CrashNote& note) {
    zelk::sim::FixedText line;
    line.add("zelk-sim: ");
    zelk::sim::describeCrashIn(note, zelk::sim::activity(), line);
    line.add("\n");
    zelk::sim::writeToStandardError(line);
}

// Runs `work`, zelk-sim's own, noted as such in the activity record, in the preview's words.
template <typename Work>
bool doOwnWork(zelk::sim::PreviewStage stage, Work&& work) {
    zelk::sim::FixedText what;
    zelk::sim::describeStage(stage, zelk::sim::activity(), what);
    zelk::sim::activity().working(what);
    const bool done = work();
    zelk::sim::activity().doneWorking();
    return done;
}

// What the stages of a run below return when all went well: the next stage follows.
constexpr int kGoOn = -1;

// One scenario played, from reading it to the last line of output. The host outlives the module
// loaded into it.
struct Run {
    explicit Run(const CommandLine& line) : options(line) {}
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    // The plugin is unloaded after this, as its member goes.
    ~Run() { zelk::sim::activity().calling(zelk::sim::ModuleCall::StoppingThePlugin); }

    const CommandLine& options;
    const bool demo = !options.scenarioPath;
    const std::string scenarioName = demo ? "built-in demo" : *options.scenarioPath;
    zelk::sim::PreviewOutput preview{options.preview, demo};
    zelk::sim::Scenario scenario;
    zelk::host::Host host;
    zelk::host::LoadedPlugin plugin;
    std::string modulePath;
    int64_t framesDrawn = 0;
};

int reportInvalid(const Run& run, const zelk::sim::ScenarioError& invalid) {
    std::fprintf(stderr, "zelk-sim: %s: %s\n", run.scenarioName.c_str(),
                 zelk::sim::errorText(invalid).c_str());
    return kExitBadUsage;
}

// Reads and checks the whole scenario before anything runs.
int readScenario(Run& run) {
    std::string text;
    const std::optional<std::string>& path = run.options.scenarioPath; // none: the demo
    if (!path)
        text = kDemoScenario;
    else if (!zelk::sim::readWholeFile(*path, text))
        return usageError("cannot read " + *path);
    zelk::sim::ScenarioError invalid;
    if (!zelk::sim::parseScenario(text, run.scenario, invalid)) return reportInvalid(run, invalid);
    std::string error;
    if (!run.preview.checkScenario(run.scenario, run.scenarioName, error)) return usageError(error);
    return kGoOn;
}

// The match exists before the plugin loads; then the module, exactly as the host loads it.
int loadModule(Run& run, const char* argv0) {
    zelk::sim::setUpMatch(run.scenario, run.host);
    run.modulePath =
        run.options.modulePath ? *run.options.modulePath : defaultModulePath(argv0).string();
    std::string error;
    zelk::sim::activity().calling(zelk::sim::ModuleCall::StartingThePlugin);
    const bool loaded = run.plugin.load(run.host, run.modulePath, error);
    zelk::sim::activity().calling(zelk::sim::ModuleCall::None);
    if (!loaded) return failure("cannot load the module: " + error);
    return kGoOn;
}

// Setting names can only be checked against what the module registered: the scenario's, and
// --set's, which are read into `commandLineSettings`.
int checkSettings(Run& run, std::vector<zelk::sim::Setting>& commandLineSettings) {
    zelk::sim::ScenarioError invalid;
    if (!zelk::sim::checkSettingNames(run.scenario, run.host, invalid))
        return reportInvalid(run, invalid);
    for (const auto& [name, value] : run.options.settings) {
        if (!run.host.findCvar(name))
            return usageError("--set " + name + ": the module registered no console variable " +
                              "of that name");
        commandLineSettings.push_back({name, value, {}});
    }
    return kGoOn;
}

// The trace: a comment line before each step, then each drawn frame's calls.
void traceStep(size_t number, const zelk::sim::Step& step) {
    const std::string line = "# step " + std::to_string(number) + ": " + step.json + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void traceFrame(const zelk::host::Host& host, zelk::sim::FrameInfo frame, std::string& trace) {
    trace.clear();
    zelk::sim::appendFrameTrace(trace, host, frame);
    std::fwrite(trace.data(), 1, trace.size(), stdout);
}

int play(Run& run) {
    const CommandLine& options = run.options;
    Progress progress;
    progress.begin(options.preview.pngDirectory || options.preview.sheetPath,
                   zelk::sim::framesToDraw(run.scenario));
    std::string trace, error;
    auto onStep = [&](size_t number, const zelk::sim::Step& step) {
        if (options.trace) traceStep(number, step);
        run.preview.addStep(step);
    };
    auto onFrame = [&](const zelk::host::Host& frameHost, zelk::sim::FrameInfo frame) {
        ++run.framesDrawn;
        if (options.trace) traceFrame(frameHost, frame, trace);
        if (!doOwnWork(zelk::sim::PreviewStage::PaintingAFrame,
                       [&] { return run.preview.addFrame(frameHost, frame, error); }))
            return false;
        progress.update(frame.number);
        return true;
    };
    const bool played = zelk::sim::playScenario(run.scenario, run.host, run.plugin, run.modulePath,
                                                onStep, onFrame, error);
    progress.end();
    if (!played) return failure(error);
    return kGoOn;
}

// After the match: the pictures that are written at the end, and a line on what was done.
int finish(Run& run) {
    const CommandLine& options = run.options;
    if (options.preview.pngDirectory)
        note(options, "wrote " + std::to_string(run.framesDrawn) + " frames to " +
                          *options.preview.pngDirectory);
    std::string message;
    if (options.preview.sheetPath) {
        if (!doOwnWork(zelk::sim::PreviewStage::WritingTheSheet, [&] {
                return run.preview.writeSheet(*options.preview.sheetPath, run.scenarioName,
                                              message);
            }))
            return failure(message);
        note(options, message);
    }
    if (run.demo) {
        if (!doOwnWork(zelk::sim::PreviewStage::WritingTheOverlay,
                       [&] { return run.preview.writeOverlay(message); }))
            return failure(message);
        note(options, message);
    } else if (!options.trace && !options.preview.pngDirectory && !options.preview.sheetPath) {
        note(options, "played " + run.scenarioName + ": " + std::to_string(run.framesDrawn) +
                          " frames drawn; --trace, --png or --sheet shows them");
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return failure("cannot write to standard output");
    return 0;
}

int runScenario(const CommandLine& options, const char* argv0) {
    zelk::sim::installCrashHandlers(crashNote, reportCrash);
    Run run(options);
    std::string error;
    if (!run.preview.checkOptions(error)) return failure(error);
    if (const int status = readScenario(run); status != kGoOn) return status;
    if (const int status = loadModule(run, argv0); status != kGoOn) return status;
    std::vector<zelk::sim::Setting> commandLineSettings;
    if (const int status = checkSettings(run, commandLineSettings); status != kGoOn) return status;
    if (!doOwnWork(zelk::sim::PreviewStage::OpeningThePreview,
                   [&] { return run.preview.open(error); }))
        return failure(error);
    // --set comes after the scenario's own settings, as a saved configuration would.
    zelk::sim::applySettings(run.scenario.settings, run.host);
    zelk::sim::applySettings(commandLineSettings, run.host);
    if (const int status = play(run); status != kGoOn) return status;
    return finish(run);
}

// `zelk-sim validate ...` as the command line asks, the module defaulting to `defaultModule`.
int runValidate(const CommandLine& line, const std::string& defaultModule) {
    if (line.listChecks) {
        std::cout << zelk::sim::checkList();
        return 0;
    }
    zelk::sim::ValidateOptions options = zelk::sim::validateOptions(line, defaultModule);
    options.progress = zelk::sim::showsProgressOn(stdout);
    if (!usableModule(options.modulePath)) return kExitBadUsage;
    if (!line.inProcess) {
        options.checkProgram = zelk::sim::ownProgramPath();
        if (options.checkProgram->empty()) {
            std::cerr << "zelk-sim: cannot find zelk-sim's own path\n";
            return kExitFailed;
        }
    }
    return zelk::sim::validateModule(options, std::cout);
}

int run(int argc, char** argv) {
    // A check's child process, started by the validator.
    if (const std::optional<zelk::sim::ChildCommand> child =
            zelk::sim::readChildCommand(std::vector<std::string>(argv + 1, argv + argc)))
        return zelk::sim::runInChild(*child);
    CommandLine options;
    std::string output;
    if (const int status = zelk::sim::parseCommandLine(argc, argv, options, output); status >= 0) {
        if (status != 0) return usageError(output);
        std::fputs(output.c_str(), stdout);
        // The help ends with what this build cannot do; the version line stands alone.
        if (output != zelk::sim::versionText()) std::fputs(zelk::sim::previewHelpNote(), stdout);
        return 0;
    }
    if (options.validate) return runValidate(options, defaultModulePath(argv[0]).string());
    if (options.checkPath) {
        const std::string module =
            options.modulePath ? *options.modulePath : defaultModulePath(argv[0]).string();
        if (!usableModule(module)) return kExitBadUsage;
        return zelk::sim::checkScenario(*options.checkPath, module,
                                        options.validation.timeoutSeconds, std::cout);
    }
    return runScenario(options, argv[0]);
}

} // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // The trace is exact: no \r\n on Windows.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return run(argc, argv);
}
