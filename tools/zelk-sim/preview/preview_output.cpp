/*
 * Paints drawn frames and writes them as PNG files: one per frame, a sheet for the run, and the
 * demo's last frame. One State holds the font, backdrop, sheet and frame that these share, so
 * open() has to load the font and background before anything is painted. With --png, addFrame
 * paints and writes straight away; the sheet and the demo's copy of the canvas calls build up in
 * State until writeSheet and writeOverlay turn them into files.
 */
#include "preview/preview_output.h"

#include "preview/font.h"
#include "preview/frame_painting.h"
#include "preview/image.h"
#include "preview/png_file.h"
#include "preview/sheet.h"

#include <cstdio>
#include <filesystem>
#include <vector>

namespace zelk::sim {

namespace fs = std::filesystem;

struct PreviewOutput::State {
    bool demo = false;
    Font font;
    Backdrop backdrop;
    Sheet sheet;
    // The demo keeps its last frame for overlay.png.
    std::vector<zelk::host::CanvasCall> lastCalls;
    Vector2 lastCanvas;
    // The frame painted last; its pixels are reused while the canvas keeps its size.
    Image frame;
    FastPngWriter frameWriter; // --png frames

    // Starts from the backdrop again, so that nothing of the previous frame shows through. The
    // reference returned is to `frame`, so its picture lasts only until the next paint.
    const Image& paint(std::span<const zelk::host::CanvasCall> calls, Vector2 canvas) {
        frame = backdrop.forCanvas(canvas);
        paintFrame(calls, font, frame);
        return frame;
    }
};

const char* previewHelpNote() {
    return "";
}

PreviewOutput::PreviewOutput(const PreviewOptions& options, bool demo)
    : options_(options), state_(std::make_unique<State>()) {
    state_->demo = demo;
}

PreviewOutput::~PreviewOutput() = default;

bool PreviewOutput::checkOptions(std::string&) const {
    return true;
}

bool PreviewOutput::checkScenario(const Scenario& scenario, const std::string& scenarioName,
                                  std::string& error) const {
    // The limit itself passes: 256 tiles are accepted, 257 are not.
    if (!options_.sheetPath || sheetTileCount(scenario) <= kMaxSheetTiles) return true;
    error = "--sheet: " + scenarioName + " has " + std::to_string(sheetTileCount(scenario)) +
            " frames steps; a sheet shows at most " + std::to_string(kMaxSheetTiles);
    return false;
}

bool PreviewOutput::open(std::string& error) {
    // The font is opened only when something will be drawn, so a run without pictures cannot fail
    // for want of it.
    const bool painting = state_->demo || options_.pngDirectory || options_.sheetPath;
    if (painting && !state_->font.open(previewFontPath(), error)) return false;
    if (options_.background) {
        Image picture;
        if (!readPng(*options_.background, picture, error)) return false;
        state_->backdrop.picture = std::move(picture);
    }
    if (options_.pngDirectory) {
        // With an error_code a failure is reported instead of thrown; a folder that already exists
        // is no failure.
        std::error_code problem;
        fs::create_directories(*options_.pngDirectory, problem);
        if (problem) {
            error = "cannot create " + *options_.pngDirectory + ": " + problem.message();
            return false;
        }
    }
    return true;
}

void PreviewOutput::addStep(const Step& step) {
    if (options_.sheetPath) addSheetStep(state_->sheet, step);
}

bool PreviewOutput::addFrame(const zelk::host::Host& host, FrameInfo frame, std::string& error) {
    State& state = *state_;
    if (state.demo) {
        // Copied, since the host's calls last only while this frame is handled. Each frame
        // replaces the one before, which leaves the last.
        state.lastCalls.assign(host.frameCalls().begin(), host.frameCalls().end());
        state.lastCanvas = host.canvasSize();
    }
    if (options_.sheetPath) addSheetFrame(state.sheet, host, frame, state.font, state.backdrop);
    if (!options_.pngDirectory) return true;
    char name[32];
    // Pads to four digits and grows past them: 7 gives frame-0007.png, 12345 gives
    // frame-12345.png. Even the longest 64-bit number fits the buffer.
    std::snprintf(name, sizeof name, "frame-%04lld.png", static_cast<long long>(frame.number));
    return state.frameWriter.write(state.paint(host.frameCalls(), host.canvasSize()),
                                   fs::path(*options_.pngDirectory) / name, error);
}

bool PreviewOutput::writeSheet(const std::string& path, const std::string& scenarioName,
                               std::string& message) {
    const Image picture = paintSheet(state_->sheet, state_->font);
    if (!writePng(picture, path, message)) return false;
    const size_t tiles = state_->sheet.tiles.size();
    message = "wrote the sheet of " + scenarioName + " (" + std::to_string(tiles) +
              (tiles == 1 ? " tile, " : " tiles, ") + std::to_string(picture.width) + "x" +
              std::to_string(picture.height) + ") to " + path;
    return true;
}

bool PreviewOutput::writeOverlay(std::string& message) {
    const fs::path overlay = "overlay.png";
    const Vector2 canvas = state_->lastCanvas;
    if (!writePng(state_->paint(state_->lastCalls, canvas), overlay, message)) return false;
    // The picture is already written by now, so trouble finding its absolute path must not count
    // as an error.
    std::error_code ignored;
    message = "wrote the demo's last frame (" + std::to_string(canvas.X) + "x" +
              std::to_string(canvas.Y) + ") to " + fs::absolute(overlay, ignored).string();
    return true;
}

} // namespace zelk::sim
