// zelk-sim: acts as the host. Loads a plugin module through its "exports" record, plays a
// scenario (or the built-in demo match) and shows what the plugin drew: the exact canvas trace,
// PNG previews, or both.
#include "demo_scenario.h"
#include "scenario.h"
#include "validate.h"
#if ZELK_SIM_PNG
#include "preview.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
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

// Exit statuses.
constexpr int kFailed = 1;      // the module, a file or the preview failed
constexpr int kBadScenario = 2; // invalid scenario or command line

constexpr const char* kUsage = R"(usage: zelk-sim [SCENARIO.json] [options]
       zelk-sim validate [MODULE] [--seed N] [--cycles N]

Acts as the game's host: loads the plugin module through its "exports" record, hands it the two
host handles, calls onLoad, plays the scenario and shows what the plugin drew.

Without SCENARIO.json, plays the built-in demo match (a 3 v 3: stats change, the scoreboard opens
and closes, the match ends) and writes the preview of its last drawn frame to overlay.png in the
current folder.

options:
  --trace                 print the exact canvas trace to standard output: for each drawn frame
                          `frame N drawables=K`, then one line per canvas call (SetColor R G B A,
                          SetPosition X Y, DrawRect X1 Y1 X2 Y2, DrawString "TEXT" SX SY);
                          other lines start with #
  --png DIR               write one PNG per drawn frame: DIR/frame-0001.png, ...
  --set NAME=VALUE        set a console variable after load, after the scenario's "settings", as
                          a saved configuration would (repeatable)
  --background IMAGE.png  draw the PNG frames over this picture, scaled to the canvas
                          (default: a dark backdrop with a faint checker)
  --module PATH           load this module file instead of the )" ZELK_SIM_MODULE_NAME
                               R"( beside zelk-sim
                          (in an installed copy, the one installed with it)
  --help                  show this text

scenario file: a JSON object; every key is optional
  "canvas": [width, height]              default [1920, 1080]
  "mode": "online" | "spectating" | "offline"    default "online"
  "settings": {NAME: VALUE, ...}         console variables set after onLoad; numbers and
                                         booleans as text (true is "1", false "0")
  "players": [{"name": "...", "team": 0..255, "goals": n, "assists": n, "saves": n,
               "shots": n}, ...]         name and team are required; counts are 32-bit
                                         integers, 0 when missing
  "steps": [ ... ] played in order, each an object with exactly one key:
     {"event": "Function ..."}   fire that game event
     {"frames": N}               draw N frames (1 to 1000000)
     {"set": {NAME: VALUE}}      change console variables
     {"players": [...]}          replace the roster
     {"update": {"index": I, "goals": n, ...}}   change fields of roster entry I
     {"mode": "..."}, {"canvas": [w, h]}         as above (sides 1 to 16384)
     {"unload": true}            onUnload, then deleteMe; later steps run without the plugin
  Without "steps", one frame is drawn.

exit status: 0 done; 1 the module, a file or the preview failed; 2 invalid scenario or options,
reported with the JSON pointer of the offending element before anything is played.

zelk-sim validate [MODULE] [--seed N] [--cycles N]
  Runs a battery of checks on a module file (default: the one zelk-sim loads) and prints
  `PASS name` or `FAIL name: reason` for each, then `N passed, N failed`:
    record      the exports record's fields and layout
    instance    getPlugin gives one instance behind one address; deleteMe releases it
    load-order  onLoad registers the eight settings in order with their defaults, then hooks
                the seven events in order, and registers no drawable
    unload      onUnload removes every hook, in install order, and the drawing pass
    release     after deleteMe the host holds nothing that leads into the instance
    visibility  random event orders follow the visibility rules, never two registrations
    frames      every frame of random play draws a well-formed panel, or nothing
    cycles      N full cycles (default 1000) of load library, getPlugin, handles, onLoad,
                random play, onUnload, deleteMe, unload library, with nothing left behind
  Randomness is seeded; the seed is printed, and --seed N replays a run.
  Exit status 1 when any check failed, 2 for bad options.
)";

struct Options {
    std::optional<std::string> scenarioPath; // none: the built-in demo
    bool trace = false;
    std::optional<std::string> pngDirectory;
    std::vector<std::pair<std::string, std::string>> settings;
    std::optional<std::string> background;
    std::optional<std::string> modulePath;
};

int usageError(const std::string& message) {
    std::fprintf(stderr, "zelk-sim: %s\nTry 'zelk-sim --help'.\n", message.c_str());
    return kBadScenario;
}

int failure(const std::string& message) {
    std::fprintf(stderr, "zelk-sim: %s\n", message.c_str());
    return kFailed;
}

// Fills `options`; returns -1 to go on, or the exit status to stop with.
int parseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        auto value = [&](std::optional<std::string>& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
#if !ZELK_SIM_PNG
            std::fputs("\nThis build has no PNG preview (ZELK_SIM_PNG=OFF): --png, --background "
                       "and the demo's overlay.png are not available.\n",
                       stdout);
#endif
            return 0;
        } else if (argument == "--trace") {
            options.trace = true;
        } else if (argument == "--png") {
            if (!value(options.pngDirectory)) return usageError("--png needs a folder");
        } else if (argument == "--background") {
            if (!value(options.background)) return usageError("--background needs a PNG file");
        } else if (argument == "--module") {
            if (!value(options.modulePath)) return usageError("--module needs a module file");
        } else if (argument == "--set") {
            std::optional<std::string> assignment;
            if (!value(assignment)) return usageError("--set needs NAME=VALUE");
            const size_t equals = assignment->find('=');
            if (equals == std::string::npos || equals == 0)
                return usageError("--set " + *assignment + ": expected NAME=VALUE");
            options.settings.emplace_back(assignment->substr(0, equals),
                                          assignment->substr(equals + 1));
        } else if (argument.starts_with("-") && argument != "-") {
            return usageError("unknown option " + argument);
        } else if (options.scenarioPath) {
            return usageError("one scenario at a time (" + *options.scenarioPath + ", " + argument +
                              ")");
        } else {
            options.scenarioPath = argument;
        }
    }
    return -1;
}

// The folder this executable lives in, where the module it loads by default is built.
fs::path executableFolder(const char* argv0) {
    std::error_code error;
#if defined(_WIN32)
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    if (length > 0 && length < 32768) return fs::path(buffer).parent_path();
#else
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) return self.parent_path();
#endif
    return fs::absolute(argv0, error).parent_path();
}

// The module zelk-sim loads when given none: the one built beside it, or, in an installed copy,
// the one installed with it (ZELK_SIM_INSTALLED_MODULE is relative to zelk-sim's folder).
std::string defaultModulePath(const char* argv0) {
    const fs::path folder = executableFolder(argv0);
    const fs::path beside = folder / ZELK_SIM_MODULE_NAME;
    const fs::path installed = (folder / ZELK_SIM_INSTALLED_MODULE).lexically_normal();
    std::error_code error;
    if (!fs::exists(beside, error) && fs::exists(installed, error)) return installed.string();
    return beside.string();
}

bool readFile(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream contents;
    contents << file.rdbuf();
    text = std::move(contents).str();
    return !file.bad();
}

// Informative output: plain on its own, a `#` comment line inside a trace.
void note(const Options& options, const std::string& text) {
    std::fprintf(stdout, "%s%s\n", options.trace ? "# " : "", text.c_str());
}

#if ZELK_SIM_PNG
// What the PNG frames are painted over, kept at the current canvas size.
struct Backdrop {
    std::optional<zelksim::Image> picture; // --background as read
    zelksim::Image scaled;

    const zelksim::Image& forCanvas(Vector2 canvas) {
        if (scaled.width != canvas.X || scaled.height != canvas.Y)
            scaled = picture ? zelksim::scaleImage(*picture, canvas.X, canvas.Y)
                             : zelksim::makeBackdrop(canvas.X, canvas.Y);
        return scaled;
    }
};
#endif

// `zelk-sim validate [MODULE] [--seed N] [--cycles N]`
int runValidate(int argc, char** argv) {
    ValidateOptions options;
    std::optional<std::string> modulePath;
    bool seeded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string argument = argv[i];
        auto number = [&](uint64_t limit, uint64_t& into) {
            if (i + 1 >= argc) return false;
            const std::string text = argv[++i];
            char* end = nullptr;
            into = std::strtoull(text.c_str(), &end, 10);
            return !text.empty() && text[0] != '-' && *end == '\0' && into <= limit;
        };
        if (argument == "--seed") {
            if (!number(UINT64_MAX, options.seed)) return usageError("--seed needs a number");
            seeded = true;
        } else if (argument == "--cycles") {
            uint64_t cycles = 0;
            if (!number(100000000, cycles)) return usageError("--cycles needs a number");
            options.cycles = static_cast<int>(cycles);
        } else if (argument.starts_with("-")) {
            return usageError("unknown option " + argument);
        } else if (modulePath) {
            return usageError("one module at a time");
        } else {
            modulePath = argument;
        }
    }
    if (!seeded) options.seed = std::random_device{}();
    options.modulePath = modulePath ? *modulePath : defaultModulePath(argv[0]);
    return validateModule(options, std::cout);
}

int run(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "validate") return runValidate(argc, argv);
    Options options;
    if (const int status = parseArguments(argc, argv, options); status >= 0) return status;
    const bool demo = !options.scenarioPath;
#if !ZELK_SIM_PNG
    if (options.pngDirectory || options.background)
        return failure("this build has no PNG preview (configured with ZELK_SIM_PNG=OFF)");
#endif

    // Read and check the whole scenario before anything runs.
    const std::string scenarioName = demo ? "built-in demo" : *options.scenarioPath;
    std::string text;
    if (demo)
        text = kDemoScenario;
    else if (!readFile(*options.scenarioPath, text))
        return usageError("cannot read " + *options.scenarioPath);
    zelksim::Scenario scenario;
    zelksim::ScenarioError invalid;
    auto reportInvalid = [&] {
        std::fprintf(stderr, "zelk-sim: %s: %s%s%s\n", scenarioName.c_str(),
                     invalid.pointer.c_str(), invalid.pointer.empty() ? "" : ": ",
                     invalid.message.c_str());
        return kBadScenario;
    };
    if (!zelksim::parseScenario(text, scenario, invalid)) return reportInvalid();

    // The match exists before the plugin loads; then the module, exactly as the host loads it.
    zelkhost::Host host;
    zelksim::setUpMatch(scenario, host);
    const std::string modulePath =
        options.modulePath ? *options.modulePath : defaultModulePath(argv[0]);
    zelkhost::LoadedPlugin plugin;
    std::string error;
    if (!plugin.load(host, modulePath, error)) return failure("cannot load the module: " + error);

    // Setting names can only be checked against what the module registered.
    if (!zelksim::checkSettingNames(scenario, host, invalid)) return reportInvalid();
    std::vector<zelksim::Setting> commandLineSettings;
    for (const auto& [name, value] : options.settings) {
        if (!host.findCvar(name))
            return usageError("--set " + name + ": the module registered no console variable " +
                              "of that name");
        commandLineSettings.push_back({name, value, {}});
    }

#if ZELK_SIM_PNG
    zelksim::Font font;
    Backdrop backdrop;
    const bool painting = demo || options.pngDirectory;
    if (painting && !font.open(ZELK_SIM_FONT, error)) return failure(error);
    if (options.background) {
        zelksim::Image picture;
        if (!zelksim::readPng(*options.background, picture, error)) return failure(error);
        backdrop.picture = std::move(picture);
    }
    if (options.pngDirectory) {
        std::error_code problem;
        fs::create_directories(*options.pngDirectory, problem);
        if (problem)
            return failure("cannot create " + *options.pngDirectory + ": " + problem.message());
    }
    auto paint = [&](std::span<const zelkhost::CanvasCall> calls, Vector2 canvas,
                     const fs::path& path) {
        zelksim::Image image = backdrop.forCanvas(canvas);
        zelksim::paintFrame(calls, font, image);
        return zelksim::writePng(image, path, error);
    };
#endif

    zelksim::applySettings(scenario.settings, host);
    zelksim::applySettings(commandLineSettings, host);

    // The demo keeps its last frame for overlay.png.
    std::vector<zelkhost::CanvasCall> lastCalls;
    Vector2 lastCanvas;
    int64_t framesDrawn = 0;
    std::string trace;
    auto onFrame = [&](const zelkhost::Host& frameHost, zelksim::FrameInfo frame) {
        ++framesDrawn;
        if (options.trace) {
            trace.clear();
            zelksim::appendFrameTrace(trace, frameHost, frame);
            std::fwrite(trace.data(), 1, trace.size(), stdout);
        }
        if (demo) {
            lastCalls.assign(frameHost.frameCalls().begin(), frameHost.frameCalls().end());
            lastCanvas = frameHost.canvasSize();
        }
#if ZELK_SIM_PNG
        if (options.pngDirectory) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%04lld.png",
                          static_cast<long long>(frame.number));
            if (!paint(frameHost.frameCalls(), frameHost.canvasSize(),
                       fs::path(*options.pngDirectory) / name))
                return false;
        }
#endif
        return true;
    };
    if (!zelksim::playSteps(scenario, host, plugin, onFrame)) return failure(error);

    if (options.pngDirectory)
        note(options,
             "wrote " + std::to_string(framesDrawn) + " frames to " + *options.pngDirectory);
    if (demo) {
#if ZELK_SIM_PNG
        const fs::path overlay = "overlay.png";
        if (!paint(lastCalls, lastCanvas, overlay)) return failure(error);
        std::error_code ignored;
        note(options, "wrote the demo's last frame (" + std::to_string(lastCanvas.X) + "x" +
                          std::to_string(lastCanvas.Y) + ") to " +
                          fs::absolute(overlay, ignored).string());
#else
        return failure("this build has no PNG preview (configured with ZELK_SIM_PNG=OFF): "
                       "overlay.png not written");
#endif
    } else if (!options.trace && !options.pngDirectory) {
        note(options, "played " + scenarioName + ": " + std::to_string(framesDrawn) +
                          " frames drawn; --trace or --png shows them");
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return failure("cannot write to standard output");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // The trace is exact: no \r\n on Windows.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return run(argc, argv);
}
