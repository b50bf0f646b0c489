// The line that says how a run died and whose fault that was: the module's, during a call into
// it, or zelk-sim's own, while it painted or wrote a picture.
#include "preview/preview_output.h"
#include "system/activity.h"
#include "system/crash_handler.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace {

using zelk::sim::Activity;
using zelk::sim::CrashKind;
using zelk::sim::CrashNote;
using zelk::sim::ModuleCall;
using Stage = zelk::sim::PreviewStage;

#if defined(_WIN32)
constexpr uint32_t kFault = 0xC0000005;
const std::string kFaultName = "EXCEPTION_ACCESS_VIOLATION, 0xC0000005";
const std::string kAbortName = "SIGABRT";
#else
constexpr uint32_t kFault = SIGSEGV;
const std::string kFaultName = "SIGSEGV, signal 11";
const std::string kAbortName = "SIGABRT, signal 6";
#endif

} // namespace

// What zelk-sim prints when it dies during a scenario (after "zelk-sim: "): the module is named
// only for what happened while it was called, zelk-sim itself for its own painting and writing.
TEST(CrashLine, NamesTheModuleOnlyForWhatItDid) {
    struct Case {
        CrashKind kind;
        uint32_t code;
        ModuleCall call;
        std::optional<Stage> own; // none: the module's call
        int64_t step, steps, frame;
        std::string line;
    };
    const Case cases[] = {
        {CrashKind::Crashed, kFault, ModuleCall::DrawingAFrame, std::nullopt, 2, 2, 100,
         "the module crashed (" + kFaultName + ") during step 2 of 2: drawing frame 100"},
        {CrashKind::Crashed, kFault, ModuleCall::DrawingAFrame, Stage::PaintingAFrame, 2, 2, 100,
         "zelk-sim crashed (" + kFaultName + ") while painting frame 100, in step 2 of 2"},
        {CrashKind::StackOverflow, kFault, ModuleCall::None, Stage::PaintingAFrame, 0, 0, 7,
         "zelk-sim overflowed the stack (" + kFaultName + ") while painting frame 7"},
        {CrashKind::Crashed, kFault, ModuleCall::None, Stage::WritingTheSheet, 0, 0, 12,
         "zelk-sim crashed (" + kFaultName + ") while writing the sheet"},
        {CrashKind::Aborted, SIGABRT, ModuleCall::None, Stage::WritingTheOverlay, 0, 0, 12,
         "zelk-sim aborted (" + kAbortName + ") while writing overlay.png"},
        {CrashKind::UncaughtException, 0, ModuleCall::None, Stage::OpeningThePreview, 0, 0, 0,
         "a C++ exception escaped zelk-sim (std::bad_alloc: std::bad_alloc) while reading the "
         "font and the background picture"},
        {CrashKind::UncaughtException, 0, ModuleCall::OnUnload, std::nullopt, 0, 0, 0,
         "a C++ exception escaped the module (std::bad_alloc: std::bad_alloc) during onUnload"},
        {CrashKind::Aborted, SIGABRT, ModuleCall::StoppingThePlugin, std::nullopt, 0, 0, 12,
         "the module aborted (" + kAbortName +
             ") during onUnload, deleteMe and unloading the module"},
    };
    for (const Case& c : cases) {
        CrashNote note;
        note.kind.store(static_cast<int32_t>(c.kind));
        note.code.store(c.code);
        std::strcpy(note.exception, "std::bad_alloc: std::bad_alloc");
        Activity now;
        now.calling(c.call);
        now.step.store(c.step);
        now.steps.store(c.steps);
        now.frame.store(c.frame);
        if (c.own) {
            zelk::sim::FixedText what;
            zelk::sim::describeStage(*c.own, now, what);
            now.working(what);
        }
        zelk::sim::FixedText line;
        zelk::sim::describeCrashIn(note, now, line);
        EXPECT_EQ(line.text, c.line);
    }
}
