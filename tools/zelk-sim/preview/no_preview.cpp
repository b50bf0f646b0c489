// zelk-sim's pictures in a build configured with ZELK_SIM_PNG=OFF, on any system: none, and a
// message wherever one is asked for (--png, --sheet, --background, the demo's overlay.png).
#include "preview/preview_output.h"

namespace zelk::sim {

namespace {

constexpr const char* kNoPreview =
    "this build has no PNG preview (configured with ZELK_SIM_PNG=OFF)";

} // namespace

struct PreviewOutput::State {};

const char* previewHelpNote() {
    return "\nThis build has no PNG preview (ZELK_SIM_PNG=OFF): --png, --sheet, --background and "
           "the demo's overlay.png are not available.\n";
}

PreviewOutput::PreviewOutput(const PreviewOptions& options, bool) : options_(options) {}

PreviewOutput::~PreviewOutput() = default;

bool PreviewOutput::checkOptions(std::string& error) const {
    if (!options_.pngDirectory && !options_.sheetPath && !options_.background) return true;
    error = kNoPreview;
    return false;
}

// The options asked for no picture: checkOptions let nothing else through.
bool PreviewOutput::checkScenario(const Scenario&, const std::string&, std::string&) const {
    return true;
}
bool PreviewOutput::open(std::string&) {
    return true;
}
void PreviewOutput::addStep(const Step&) {}
bool PreviewOutput::addFrame(const zelk::host::Host&, FrameInfo, std::string&) {
    return true;
}
bool PreviewOutput::writeSheet(const std::string&, const std::string&, std::string&) {
    return true;
}

// Only the demo's overlay.png is asked for without an option.
bool PreviewOutput::writeOverlay(std::string& message) {
    message = std::string(kNoPreview) + ": overlay.png not written";
    return false;
}

} // namespace zelk::sim
