// What a crash while the pictures are made says zelk-sim was doing, in every build: one without
// the PNG preview still opens it and writes the demo's overlay.png, if only to say it cannot.
#include "preview/preview_output.h"

void zelk::sim::describeStage(PreviewStage stage, const Activity& now, FixedText& out) {
    constexpr auto order = Activity::order;
    switch (stage) {
    case PreviewStage::OpeningThePreview:
        out.add(" while reading the font and the background picture");
        return;
    case PreviewStage::PaintingAFrame:
        out.add(" while painting frame ").add(now.frame.load(order));
        if (const int64_t step = now.step.load(order)) {
            out.add(", in step ").add(step);
            if (const int64_t steps = now.steps.load(order)) out.add(" of ").add(steps);
        }
        return;
    case PreviewStage::WritingTheSheet:
        out.add(" while writing the sheet");
        return;
    case PreviewStage::WritingTheOverlay:
        out.add(" while writing overlay.png");
        return;
    }
}
