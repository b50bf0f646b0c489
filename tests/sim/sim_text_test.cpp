// Text zelk-sim writes about a module: its bytes made printable, and the line that says how a
// run died and whose fault that was.
#include "system/crash_handler.h"
#include "text/printable_text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using zelk::sim::printableText;

} // namespace

TEST(PrintableText, KeepsUtf8AndEscapesEveryOtherByte) {
    struct Case {
        std::string text, printable;
    };
    const Case cases[] = {
        {"", ""},
        {"plain ASCII, all of it: ~ !", "plain ASCII, all of it: ~ !"},
        // Windows paths and quoted names stay readable.
        {R"(C:\Users\me\"odd".dll)", R"(C:\Users\me\"odd".dll)"},
        // Well-formed UTF-8 of every length, at the edges of the ranges that are valid.
        {"\xC3\x85sa \xC3\x85str\xC3\xB6m", "\xC3\x85sa \xC3\x85str\xC3\xB6m"},
        {"\xC2\x80 \xDF\xBF", "\xC2\x80 \xDF\xBF"},                 // U+0080, U+07FF
        {"\xE0\xA0\x80 \xED\x9F\xBF", "\xE0\xA0\x80 \xED\x9F\xBF"}, // U+0800, U+D7FF
        {"\xEE\x80\x80 \xEF\xBF\xBD", "\xEE\x80\x80 \xEF\xBF\xBD"}, // U+E000, U+FFFD
        {"\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF", "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"}, // U+10000, max
        // Control bytes, a terminal's colour sequence among them.
        {std::string("nul\0here", 8), R"(nul\x00here)"},
        {"\t\n\r\x1f\x7f", R"(\x09\x0a\x0d\x1f\x7f)"},
        {"\x1b[31mred\x1b[0m", R"(\x1b[31mred\x1b[0m)"},
        // Overlong forms.
        {"\xC0\xAF \xC1\xBF", R"(\xc0\xaf \xc1\xbf)"},
        {"\xE0\x80\xAF \xE0\x9F\xBF", R"(\xe0\x80\xaf \xe0\x9f\xbf)"},
        {"\xF0\x80\x80\xAF \xF0\x8F\xBF\xBF", R"(\xf0\x80\x80\xaf \xf0\x8f\xbf\xbf)"},
        // Surrogates, and code points past U+10FFFF.
        {"\xED\xA0\x80 \xED\xBF\xBF", R"(\xed\xa0\x80 \xed\xbf\xbf)"},
        {"\xF4\x90\x80\x80 \xF5\x80\x80\x80", R"(\xf4\x90\x80\x80 \xf5\x80\x80\x80)"},
        {"\xF8\x88\x80\x80\x80 \xFE\xFF", R"(\xf8\x88\x80\x80\x80 \xfe\xff)"},
        // Truncated sequences, at the end and before other text.
        {"end \xE2\x82", R"(end \xe2\x82)"},
        {"\xF0\x9F\x98x", R"(\xf0\x9f\x98x)"},
        {"\xC3\x28", R"(\xc3()"},
        {"\xC2\xC3\xA9", "\\xc2\xC3\xA9"}, // a lead byte cut short by a whole character
        // Continuation bytes with no lead byte.
        {"\x80", R"(\x80)"},
        {"a\xBF\xBF b", R"(a\xbf\xbf b)"},
        {"\xE2\x82\xAC\xAC", "\xE2\x82\xAC\\xac"}, // one too many after the euro sign
    };
    for (const Case& c : cases)
        EXPECT_EQ(printableText(c.text), c.printable) << c.printable;
}

namespace {

using zelk::sim::Activity;
using zelk::sim::CrashKind;
using zelk::sim::CrashNote;
using zelk::sim::ModuleCall;
using zelk::sim::OwnWork;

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
        OwnWork own;
        int64_t step, steps, frame;
        std::string line;
    };
    const Case cases[] = {
        {CrashKind::Crashed, kFault, ModuleCall::DrawingAFrame, OwnWork::None, 2, 2, 100,
         "the module crashed (" + kFaultName + ") during step 2 of 2: drawing frame 100"},
        {CrashKind::Crashed, kFault, ModuleCall::DrawingAFrame, OwnWork::PaintingAFrame, 2, 2, 100,
         "zelk-sim crashed (" + kFaultName + ") while painting frame 100, in step 2 of 2"},
        {CrashKind::StackOverflow, kFault, ModuleCall::None, OwnWork::PaintingAFrame, 0, 0, 7,
         "zelk-sim overflowed the stack (" + kFaultName + ") while painting frame 7"},
        {CrashKind::Crashed, kFault, ModuleCall::None, OwnWork::WritingTheSheet, 0, 0, 12,
         "zelk-sim crashed (" + kFaultName + ") while writing the sheet"},
        {CrashKind::Aborted, SIGABRT, ModuleCall::None, OwnWork::WritingTheOverlay, 0, 0, 12,
         "zelk-sim aborted (" + kAbortName + ") while writing overlay.png"},
        {CrashKind::UncaughtException, 0, ModuleCall::None, OwnWork::OpeningThePreview, 0, 0, 0,
         "a C++ exception escaped zelk-sim (std::bad_alloc: std::bad_alloc) while reading the "
         "font and the background picture"},
        {CrashKind::UncaughtException, 0, ModuleCall::OnUnload, OwnWork::None, 0, 0, 0,
         "a C++ exception escaped the module (std::bad_alloc: std::bad_alloc) during onUnload"},
        {CrashKind::Aborted, SIGABRT, ModuleCall::StoppingThePlugin, OwnWork::None, 0, 0, 12,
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
        now.working(c.own);
        now.step.store(c.step);
        now.steps.store(c.steps);
        now.frame.store(c.frame);
        zelk::sim::FixedText line;
        zelk::sim::describeCrashIn(note, now, line);
        EXPECT_EQ(line.text, c.line);
    }
}
