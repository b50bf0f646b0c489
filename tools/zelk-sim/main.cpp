// zelk-sim: acts as the host. Loads a plugin module through its "exports" record, plays a
// scenario (or the built-in demo match) and shows what the plugin drew: the exact canvas trace,
// PNG previews, a timeline sheet of the whole match, or any of them together.
#include "command_line.h"
#include "demo_scenario.h"
#include "scenario.h"
#include "validate.h"
#if ZELK_SIM_PNG
#include "preview.h"
#include "sheet.h"
#endif

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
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
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

using zelksim::CommandLine;
using zelksim::kExitBadUsage;
using zelksim::kExitFailed;

int usageError(const std::string& message) {
    std::fprintf(stderr, "zelk-sim: %s\nTry 'zelk-sim --help'.\n", message.c_str());
    return kExitBadUsage;
}

// Leaves out the hint about --help that usageError gives, for trouble that other arguments would
// not necessarily cure. Both return the exit status, so a caller can print and leave in one
// statement.
int failure(const std::string& message) {
    std::fprintf(stderr, "zelk-sim: %s\n", message.c_str());
    return kExitFailed;
}

// The folder this executable lives in.
fs::path executableFolder(const char* argv0) {
    std::error_code error;
#if defined(_WIN32)
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    // A path too long for the buffer is cut and reported with the buffer's size, 32768, so that
    // length counts as a failure and falls through to argv0.
    if (length > 0 && length < 32768) return fs::path(buffer).parent_path();
#else
    // The link names the running executable whatever the current folder is and however the program
    // was started.
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (!error) return self.parent_path();
#endif
    return fs::absolute(argv0, error).parent_path();
}

// The module zelk-sim loads when not told otherwise: the one built beside it, or, in an installed
// copy, the one installed with it (ZELK_SIM_INSTALLED_MODULE is relative to zelk-sim's folder).
fs::path defaultModulePath(const char* argv0) {
    const fs::path folder = executableFolder(argv0);
    const fs::path beside = folder / ZELK_SIM_MODULE_NAME;
    // Normalising works on the text alone: ../lib seen from /opt/bin becomes /opt/lib.
    const fs::path installed = (folder / ZELK_SIM_INSTALLED_MODULE).lexically_normal();
    std::error_code error;
    // The module beside the program wins when both exist. When neither does, its path is still
    // returned, and the load then reports the problem.
    if (!fs::exists(beside, error) && fs::exists(installed, error)) return installed;
    return beside;
}

// Reads in binary, so line endings arrive unchanged. A file that cannot be opened gives false and
// leaves text alone; an empty one gives empty text and true.
bool readFile(const std::string& path, std::string& text) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::ostringstream contents;
    contents << file.rdbuf();
    text = std::move(contents).str();
    return !file.bad();
}

// Informative output: plain on its own, a `#` comment line inside a trace.
void note(const CommandLine& options, const std::string& text) {
    std::fprintf(stdout, "%s%s\n", options.trace ? "# " : "", text.c_str());
}

// A one-line progress indicator for runs that paint frames (50 ms a 1080p PNG), on standard
// error and only when that is a terminal, so that scripts see the same output either way.
struct Progress {
    bool shown = false;
    int64_t total = 0;
    // start stays fixed for the elapsed time; last moves with each line printed.
    std::chrono::steady_clock::time_point start, last;
    size_t width = 0; // of the line last printed

    void begin(bool wanted, int64_t frames) {
#if defined(_WIN32)
        shown = wanted && _isatty(_fileno(stderr));
#else
        shown = wanted && isatty(fileno(stderr));
#endif
        total = frames;
        // Setting last here holds the first line back for 100 ms, so a quick run prints little
        // more than its final count.
        start = last = std::chrono::steady_clock::now();
    }
    void update(int64_t frame) {
        if (!shown) return;
        const auto now = std::chrono::steady_clock::now();
        // At most one line per 100 ms, except for the final frame, which is always printed so that
        // the count reaches the total.
        if (now - last < std::chrono::milliseconds(100) && frame != total) return;
        last = now;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
        char line[96];
        // The leading \r returns to the start of the line and no newline follows, so each update
        // overwrites the one before. 75 seconds print as 1:15.
        const int length = std::snprintf(
            line, sizeof line, "\rzelk-sim: frame %lld of %lld, %lld:%02lld ",
            static_cast<long long>(frame), static_cast<long long>(total),
            static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
        width = length > 0 ? static_cast<size_t>(length) : 0;
        std::fputs(line, stderr);
    }
    void end() {
        if (!shown || width == 0) return;
        // Pads an empty string to the width of the last line, which blanks it, then returns the
        // cursor for whatever is printed next. Resetting width makes a second call do nothing.
        std::fprintf(stderr, "\r%*s\r", static_cast<int>(width), "");
        width = 0;
    }
};

// `zelk-sim validate [MODULE] [--seed N] [--cycles N]`
int runValidate(const CommandLine& line, const char* argv0) {
    ValidateOptions options;
    // Without a given seed one is drawn at random, so repeating a run's checks takes its seed on
    // the command line.
    options.seed = line.seed ? *line.seed : std::random_device{}();
    options.cycles = line.cycles;
    options.modulePath = line.modulePath ? *line.modulePath : defaultModulePath(argv0).string();
    return validateModule(options, std::cout);
}

// Carries one invocation from its arguments to the exit status. Help, errors and validate leave
// early; otherwise a scenario is read and checked, the match set up, the module loaded, names and
// picture options checked, settings applied, the steps played and the closing pictures written.
// Each failure returns at once, so a later step can rely on all the earlier ones.
int run(int argc, char** argv) {
    CommandLine options;
    std::string output;
    // A negative status means there is something to run. Zero comes with text for standard output,
    // and a positive one with an error message.
    if (const int status = zelksim::parseCommandLine(argc, argv, options, output); status >= 0) {
        if (status != 0) return usageError(output);
        std::fputs(output.c_str(), stdout);
#if !ZELK_SIM_PNG
        std::fputs("\nThis build has no PNG preview (ZELK_SIM_PNG=OFF): --png, --sheet, "
                   "--background and the demo's overlay.png are not available.\n",
                   stdout);
#endif
        return 0;
    }
    if (options.validate) return runValidate(options, argv[0]);
    const bool demo = !options.scenarioPath;
#if !ZELK_SIM_PNG
    // Refused before the scenario is read, so that nobody waits through a match for pictures this
    // build cannot make.
    if (options.pngDirectory || options.sheetPath || options.background)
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
    // Serves both the parser and the later check of setting names, which fill the same invalid. An
    // empty pointer drops its separator too, giving "name: message" instead of "name: pointer:
    // message".
    auto reportInvalid = [&] {
        std::fprintf(stderr, "zelk-sim: %s: %s%s%s\n", scenarioName.c_str(),
                     invalid.pointer.c_str(), invalid.pointer.empty() ? "" : ": ",
                     invalid.message.c_str());
        return kExitBadUsage;
    };
    if (!zelksim::parseScenario(text, scenario, invalid)) return reportInvalid();
#if ZELK_SIM_PNG
    // The number of tiles is known from the scenario alone, so too large a sheet is refused before
    // the module is loaded.
    if (options.sheetPath && zelksim::sheetTileCount(scenario) > zelksim::kMaxSheetTiles)
        return usageError("--sheet: " + scenarioName + " has " +
                          std::to_string(zelksim::sheetTileCount(scenario)) +
                          " frames steps; a sheet shows at most " +
                          std::to_string(zelksim::kMaxSheetTiles));
#endif

    // The match exists before the plugin loads; then the module, exactly as the host loads it.
    zelkhost::Host host;
    zelksim::setUpMatch(scenario, host);
    const std::string modulePath =
        options.modulePath ? *options.modulePath : defaultModulePath(argv[0]).string();
    // Declared after host and so destroyed before it, on every return below: the plugin goes while
    // the host it was loaded into still exists.
    zelkhost::LoadedPlugin plugin;
    // Shared by the steps below. When paint fails, onFrame can only return false, and the reason
    // is read from here once playSteps is back.
    std::string error;
    if (!plugin.load(host, modulePath, error)) return failure("cannot load the module: " + error);

    // Setting names can only be checked against what the module registered.
    if (!zelksim::checkSettingNames(scenario, host, invalid)) return reportInvalid();
    // Only collected here, so that an unknown name ends the run before any setting is applied.
    std::vector<zelksim::Setting> commandLineSettings;
    for (const auto& [name, value] : options.settings) {
        if (!host.findCvar(name))
            return usageError("--set " + name + ": the module registered no console variable " +
                              "of that name");
        commandLineSettings.push_back({name, value, {}});
    }

#if ZELK_SIM_PNG
    zelksim::Font font;
    zelksim::Backdrop backdrop;
    zelksim::Sheet sheet;
    // The font is opened only when something will be painted, so a plain or traced run of a
    // scenario file does not depend on it.
    const bool painting = demo || options.pngDirectory || options.sheetPath;
    if (painting && !font.open(ZELK_SIM_FONT, error)) return failure(error);
    // The picture is read even if nothing will be painted, so an unreadable one ends the run
    // either way.
    if (options.background) {
        zelksim::Image picture;
        if (!zelksim::readPng(*options.background, picture, error)) return failure(error);
        backdrop.picture = std::move(picture);
    }
    if (options.pngDirectory) {
        std::error_code problem;
        // A folder that already exists is no error. Creating it now makes a bad path fail before
        // the first frame is played.
        fs::create_directories(*options.pngDirectory, problem);
        if (problem)
            return failure("cannot create " + *options.pngDirectory + ": " + problem.message());
    }
    // Paints one frame's calls over a fresh backdrop of the canvas's size, so nothing carries over
    // from the frame before. Used for the numbered frames and for overlay.png; on failure the
    // reason is in error.
    auto paint = [&](std::span<const zelkhost::CanvasCall> calls, Vector2 canvas,
                     const fs::path& path) {
        zelksim::Image image = backdrop.forCanvas(canvas);
        zelksim::paintFrame(calls, font, image);
        return zelksim::writePng(image, path, error);
    };
#endif

    // The order decides: where both name the same variable, the value from --set is applied last.
    // Both wait until the module has loaded, as that is when its variables are registered.
    zelksim::applySettings(scenario.settings, host);
    zelksim::applySettings(commandLineSettings, host);

    Progress progress;
    // Only --png and --sheet ask for progress; the demo on its own paints a single picture, after
    // the match.
    progress.begin(options.pngDirectory || options.sheetPath, zelksim::framesToDraw(scenario));
    // The demo keeps its last frame for overlay.png.
    std::vector<zelkhost::CanvasCall> lastCalls;
    Vector2 lastCanvas;
    int64_t framesDrawn = 0;
    // Kept outside the callback so that its storage is reused from frame to frame.
    std::string trace;
    auto onStep = [&](size_t number, const zelksim::Step& step) {
        if (options.trace) {
            const std::string line = "# step " + std::to_string(number) + ": " + step.json + "\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
#if ZELK_SIM_PNG
        if (options.sheetPath) zelksim::addSheetStep(sheet, step);
#endif
    };
    // Called with each drawn frame while the host still holds its calls. It returns false only
    // when a PNG could not be painted or written.
    auto onFrame = [&](const zelkhost::Host& frameHost, zelksim::FrameInfo frame) {
        ++framesDrawn;
        if (options.trace) {
            trace.clear();
            zelksim::appendFrameTrace(trace, frameHost, frame);
            std::fwrite(trace.data(), 1, trace.size(), stdout);
        }
        if (demo) {
            // Copied, since overlay.png is painted only after playSteps has returned.
            lastCalls.assign(frameHost.frameCalls().begin(), frameHost.frameCalls().end());
            lastCanvas = frameHost.canvasSize();
        }
#if ZELK_SIM_PNG
        if (options.sheetPath) zelksim::addSheetFrame(sheet, frameHost, frame, font, backdrop);
        if (options.pngDirectory) {
            char name[32];
            // Four digits at least, so names sort in frame order up to 9999: frame 7 is
            // frame-0007.png, frame 12345 is frame-12345.png. Even a 20-character number fits: 6 +
            // 20 + 4 and the terminator make 31 of 32 bytes.
            std::snprintf(name, sizeof name, "frame-%04lld.png",
                          static_cast<long long>(frame.number));
            if (!paint(frameHost.frameCalls(), frameHost.canvasSize(),
                       fs::path(*options.pngDirectory) / name))
                return false;
        }
#endif
        // Reported after the painting, so the line counts finished frames.
        progress.update(frame.number);
        return true;
    };
    const bool played = zelksim::playSteps(scenario, host, plugin, onStep, onFrame);
    // Clears the progress line before an error or a note is printed over it.
    progress.end();
    if (!played) return failure(error);

    if (options.pngDirectory)
        note(options,
             "wrote " + std::to_string(framesDrawn) + " frames to " + *options.pngDirectory);
#if ZELK_SIM_PNG
    // onStep and onFrame have filled the sheet during play; it is painted once, when all its tiles
    // are known.
    if (options.sheetPath) {
        const zelksim::Image picture = zelksim::paintSheet(sheet, font);
        if (!zelksim::writePng(picture, *options.sheetPath, error)) return failure(error);
        note(options, "wrote the sheet of " + scenarioName + " (" +
                          std::to_string(sheet.tiles.size()) +
                          (sheet.tiles.size() == 1 ? " tile, " : " tiles, ") +
                          std::to_string(picture.width) + "x" + std::to_string(picture.height) +
                          ") to " + *options.sheetPath);
    }
#endif
    if (demo) {
#if ZELK_SIM_PNG
        // A relative path, so the picture lands in the current folder; the absolute form below is
        // only for the message.
        const fs::path overlay = "overlay.png";
        if (!paint(lastCalls, lastCanvas, overlay)) return failure(error);
        std::error_code ignored;
        note(options, "wrote the demo's last frame (" + std::to_string(lastCanvas.X) + "x" +
                          std::to_string(lastCanvas.Y) + ") to " +
                          fs::absolute(overlay, ignored).string());
#else
        // The demo has played by now, and its trace is out if asked for, but without its picture
        // the run still ends with kExitFailed.
        return failure("this build has no PNG preview (configured with ZELK_SIM_PNG=OFF): "
                       "overlay.png not written");
#endif
    } else if (!options.trace && !options.pngDirectory && !options.sheetPath) {
        // Said only when the run would otherwise print nothing, to point at the options that show
        // the frames.
        note(options, "played " + scenarioName + ": " + std::to_string(framesDrawn) +
                          " frames drawn; --trace, --png or --sheet shows them");
    }
    // Output is buffered, so a full disk may show only at this flush; ferror also catches writes
    // that failed earlier. Without the check a cut-off trace would end with status 0.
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
