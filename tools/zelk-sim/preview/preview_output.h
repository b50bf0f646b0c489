// The pictures of one zelk-sim run: a PNG per drawn frame (--png), the timeline sheet (--sheet)
// and the demo's overlay.png. main.cpp calls these, on its one thread, in the order they are
// declared. A build with the PNG preview links preview_output.cpp; one without it links
// no_preview.cpp, which paints nothing and says so wherever a picture is asked for. Both link
// preview_stages.cpp, the words for a crash while the pictures are made.
#pragma once

#include "scenario/scenario.h"
#include "system/activity.h"
#include "system/fixed_text.h"

#include <memory>
#include <optional>
#include <string>

namespace zelk::sim {

// The pictures asked for.
struct PreviewOptions {
    std::optional<std::string> pngDirectory; // --png: a PNG per drawn frame, in this folder
    std::optional<std::string> sheetPath;    // --sheet: the timeline sheet
    std::optional<std::string> background;   // --background: a PNG to draw the frames over
};

// What --help adds about the preview: nothing, or that this build has none.
const char* previewHelpNote();

// The stages of making the pictures, which main.cpp marks in the activity record as zelk-sim's
// own work: a crash during one is zelk-sim's, and said to be in describeStage's words.
enum class PreviewStage {
    OpeningThePreview, // open(): reading the font and the --background picture
    PaintingAFrame,    // addFrame(): the frame `frame`, just drawn, into its pictures
    WritingTheSheet,
    WritingTheOverlay, // the demo's overlay.png
};

// " while painting frame 7, in step 2 of 3", " while writing the sheet", ...: `stage`, with the
// frame and the step that `now` holds as it begins.
void describeStage(PreviewStage stage, const Activity& now, FixedText& out);

class PreviewOutput {
public:
    // `options` must outlive this. `demo`: the built-in demo, whose last frame goes to
    // overlay.png.
    PreviewOutput(const PreviewOptions& options, bool demo);
    ~PreviewOutput();
    PreviewOutput(const PreviewOutput&) = delete;
    PreviewOutput& operator=(const PreviewOutput&) = delete;

    // Before the scenario is read: false with the message when the options ask for pictures
    // this build cannot make.
    bool checkOptions(std::string& error) const;
    // Once the scenario is read, before anything runs: false with the message when it cannot be
    // shown as asked (a sheet has room for kMaxSheetTiles tiles).
    bool checkScenario(const Scenario& scenario, const std::string& scenarioName,
                       std::string& error) const;
    // Once the module is loaded, before the settings are applied: the font, the --background
    // picture and the --png folder.
    bool open(std::string& error);

    // While the scenario plays: before each step, and after each drawn frame (which writes
    // the frame's PNG).
    void addStep(const Step& step);
    bool addFrame(const zelk::host::Host& host, FrameInfo frame, std::string& error);

    // Once it has played: the sheet (to --sheet's path) and overlay.png (for the demo only).
    // True with the line that tells what was written, or false with the error.
    bool writeSheet(const std::string& path, const std::string& scenarioName, std::string& message);
    bool writeOverlay(std::string& message);

private:
    struct State;
    const PreviewOptions& options_;
    std::unique_ptr<State> state_; // none without the preview
};

} // namespace zelk::sim
