// The module validator passes the real module and fails each known-bad one with the right check.
#include "panel_reference.h"
#include "plugin_session.h"
#include "validate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Check name -> its PASS or FAIL line, and the exit status.
struct Report {
    std::map<std::string, std::string> lines;
    int status = 0;
    std::string text;
};

Report validate(const char* path) {
    ValidateOptions options;
    options.modulePath = path;
    options.seed = 20261215;
    std::ostringstream out;
    Report report;
    report.status = validateModule(options, out);
    report.text = out.str();
    std::istringstream in(report.text);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("PASS ")) report.lines[line.substr(5)] = line;
        if (line.starts_with("FAIL ")) report.lines[line.substr(5, line.find(':') - 5)] = line;
    }
    return report;
}

} // namespace

TEST(Validator, PassesTheBuiltModule) {
    const Report report = validate(zelktest::pluginPath());
    EXPECT_EQ(report.status, 0) << report.text;
    EXPECT_NE(report.text.find("8 passed, 0 failed"), std::string::npos) << report.text;
}

TEST(Validator, FailsEachKnownBadModuleWithTheRightCheck) {
    struct Case {
        const char* path;
        const char* failingCheck;
        const char* reason;
        const char* passingChecks[3];
    };
    const Case cases[] = {
        {FAULTY_LEAVES_HOOK, "unload", "unhook 7", {"record", "load-order", "visibility"}},
        {FAULTY_DRAWS_TWICE, "visibility", "2 registrations", {"record", "unload", "cycles"}},
        {FAULTY_RECORD, "record", "interface version is 94", {"unload", "visibility", "cycles"}},
    };
    for (const Case& c : cases) {
        Report report = validate(c.path);
        EXPECT_EQ(report.status, 1) << c.path;
        const std::string& failing = report.lines[c.failingCheck];
        EXPECT_TRUE(failing.starts_with("FAIL ")) << c.path << "\n" << report.text;
        EXPECT_NE(failing.find(c.reason), std::string::npos) << failing;
        for (const char* check : c.passingChecks)
            EXPECT_EQ(report.lines[check], std::string("PASS ") + check) << c.path;
    }
}

namespace {

// Every line the validator prints, with the module's path written MODULE.
std::string wholeOutput(const char* path, int cycles) {
    ValidateOptions options;
    options.modulePath = path;
    options.seed = 20261215;
    options.cycles = cycles;
    std::ostringstream out;
    const int status = validateModule(options, out);
    std::string text = out.str();
    for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at))
        text.replace(at, std::strlen(path), "MODULE");
    return text + "status " + std::to_string(status) + "\n";
}

#if defined(_WIN32)
#define NOT_A_MODULE_REASON "cannot load MODULE: Windows error 193"
#else
#define NOT_A_MODULE_REASON "cannot load MODULE: invalid ELF header"
#endif

// What a module that cannot be started gets from every check that starts it.
#define EVERY_START_FAILS(reason)                                                                  \
    "FAIL instance: " reason "\n"                                                                  \
    "FAIL load-order: " reason "\n"                                                                \
    "FAIL unload: " reason "\n"                                                                    \
    "FAIL release: " reason "\n"                                                                   \
    "FAIL visibility: " reason "\n"                                                                \
    "FAIL frames: " reason "\n"                                                                    \
    "FAIL cycles: cycle 1: " reason "\n"

} // namespace

// Each known-bad module fails the checks its fault breaks, with the exact message, and passes
// every other check: a check that stops biting, or one that fails a good module, shows here.
TEST(Validator, GivesEachKnownBadModuleItsWholeReport) {
    struct Case {
        const char* path;
        const char* report; // after "# module" and "# seed"
    };
    const Case cases[] = {
        {FAULTY_RECORD, "FAIL record: interface version is 94, expected 95\n"
                        "PASS instance\nPASS load-order\nPASS unload\nPASS release\n"
                        "PASS visibility\nPASS frames\nPASS cycles\n7 passed, 1 failed\n"},
        {FAULTY_SECOND_INSTANCE, "PASS record\n"
                                 "FAIL instance: a second getPlugin made another instance\n"
                                 "PASS load-order\nPASS unload\nPASS release\nPASS visibility\n"
                                 "PASS frames\nPASS cycles\n7 passed, 1 failed\n"},
        {FAULTY_SETTINGS_OUT_OF_ORDER,
         "PASS record\nPASS instance\n"
         "FAIL load-order: step 5 of onLoad is \"registerCvar bgHeight\", expected "
         "\"registerCvar bgWidth\"\n"
         "PASS unload\nPASS release\nPASS visibility\nPASS frames\nPASS cycles\n"
         "7 passed, 1 failed\n"},
        {FAULTY_WRONG_DEFAULT, "PASS record\nPASS instance\n"
                               "FAIL load-order: bgOpacity defaults to \"172\"\n"
                               "PASS unload\nPASS release\nPASS visibility\nPASS frames\n"
                               "PASS cycles\n7 passed, 1 failed\n"},
        {FAULTY_DRAWABLE_IN_ONLOAD, "PASS record\nPASS instance\n"
                                    "FAIL load-order: onLoad registered a drawable\n"
                                    "PASS unload\nPASS release\nPASS visibility\nPASS frames\n"
                                    "PASS cycles\n7 passed, 1 failed\n"},
        {FAULTY_LEAVES_HOOK,
         "PASS record\nPASS instance\nPASS load-order\n"
         "FAIL unload: unhook 7 is not Function TAGame.LoadingScreen_TA.GetProtipInputType\n"
         "FAIL release: the host still holds hooks or drawables of the released instance\n"
         "PASS visibility\nPASS frames\n"
         "FAIL cycles: cycle 1: hooks or drawables left\n"
         "5 passed, 3 failed\n"},
        {FAULTY_KEEPS_HANDLE, "PASS record\nPASS instance\nPASS load-order\nPASS unload\n"
                              "FAIL release: the released instance's host handles are still held\n"
                              "PASS visibility\nPASS frames\n"
                              "FAIL cycles: cycle 1: host handles still held\n"
                              "6 passed, 2 failed\n"},
        {FAULTY_DRAWS_TWICE,
         "PASS record\nPASS instance\nPASS load-order\nPASS unload\nPASS release\n"
         "FAIL visibility: step 119 (Function ProjectX.GRI_X.EventGameStarted): 2 registrations\n"
         "FAIL frames: frame 72: drew 38 calls, expected 19 for 7 counted players\n"
         "PASS cycles\n6 passed, 2 failed\n"},
        {FAULTY_WRONG_ROW, "PASS record\nPASS instance\nPASS load-order\nPASS unload\n"
                           "PASS release\nPASS visibility\n"
                           "FAIL frames: frame 956: row 6: DrawString \"Bea: -6817673.00\" 1.5 "
                           "1.5 does not end in \": -6817674.00\"\n"
                           "PASS cycles\n7 passed, 1 failed\n"},
        {FAULTY_KEEPS_OBJECT, "PASS record\nPASS instance\nPASS load-order\nPASS unload\n"
                              "PASS release\nPASS visibility\nPASS frames\n"
                              "FAIL cycles: cycle 2: 1 host objects alive\n7 passed, 1 failed\n"},
        {FAULTY_RECORD_PADDING, "FAIL record: the alignment words are not zero\n"
                                "PASS instance\n"
                                "PASS load-order\n"
                                "PASS unload\n"
                                "PASS release\n"
                                "PASS visibility\n"
                                "PASS frames\n"
                                "PASS cycles\n"
                                "7 passed, 1 failed\n"},
        {FAULTY_RECORD_TYPE, "FAIL record: plugin type is 2, expected 1\n"
                             "PASS instance\n"
                             "PASS load-order\n"
                             "PASS unload\n"
                             "PASS release\n"
                             "PASS visibility\n"
                             "PASS frames\n"
                             "PASS cycles\n"
                             "7 passed, 1 failed\n"},
        {FAULTY_RECORD_NAME,
         "FAIL record: a name field is \"ZELK plugin\", expected \"ZELK Plugin\"\n"
         "PASS instance\n"
         "PASS load-order\n"
         "PASS unload\n"
         "PASS release\n"
         "PASS visibility\n"
         "PASS frames\n"
         "PASS cycles\n"
         "7 passed, 1 failed\n"},
        {FAULTY_RECORD_NO_SOURCE, "FAIL record: no source file\n"
                                  "PASS instance\n"
                                  "PASS load-order\n"
                                  "PASS unload\n"
                                  "PASS release\n"
                                  "PASS visibility\n"
                                  "PASS frames\n"
                                  "PASS cycles\n"
                                  "7 passed, 1 failed\n"},
        {FAULTY_RECORD_OTHER_GET_PLUGIN,
         "FAIL record: the getPlugin field is not the exported getPlugin\n"
         "PASS instance\n"
         "PASS load-order\n"
         "PASS unload\n"
         "PASS release\n"
         "PASS visibility\n"
         "PASS frames\n"
         "PASS cycles\n"
         "7 passed, 1 failed\n"},
        {FAULTY_RECORD_OTHER_DELETE_ME,
         "FAIL record: the deleteMe field is not the exported deleteMe\n"
         "PASS instance\n"
         "PASS load-order\n"
         "PASS unload\n"
         "PASS release\n"
         "PASS visibility\n"
         "PASS frames\n"
         "PASS cycles\n"
         "7 passed, 1 failed\n"},
        {FAULTY_INSTANCE_SHARED, "PASS record\n"
                                 "FAIL instance: the module holds more than one reference\n"
                                 "PASS load-order\n"
                                 "PASS unload\n"
                                 "PASS release\n"
                                 "PASS visibility\n"
                                 "PASS frames\n"
                                 "PASS cycles\n"
                                 "7 passed, 1 failed\n"},
        {FAULTY_DELETE_KEEPS, "PASS record\n"
                              "FAIL instance: deleteMe left the instance in the handle\n"
                              "PASS load-order\n"
                              "PASS unload\n"
                              "FAIL release: the released instance's host handles are still held\n"
                              "PASS visibility\n"
                              "PASS frames\n"
                              "FAIL cycles: cycle 1: host handles still held\n"
                              "5 passed, 3 failed\n"},
        {FAULTY_NO_SECOND_LIFE, "PASS record\n"
                                "FAIL instance: getPlugin after deleteMe gave no fresh instance\n"
                                "PASS load-order\n"
                                "PASS unload\n"
                                "PASS release\n"
                                "PASS visibility\n"
                                "PASS frames\n"
                                "PASS cycles\n"
                                "7 passed, 1 failed\n"},
        {FAULTY_PRESET_HANDLE, "PASS record\n"
                               "FAIL instance: a new instance has host handles\n"
                               "PASS load-order\n"
                               "PASS unload\n"
                               "PASS release\n"
                               "PASS visibility\n"
                               "PASS frames\n"
                               "PASS cycles\n"
                               "7 passed, 1 failed\n"},
        {FAULTY_WRONG_DESCRIPTION, "PASS record\n"
                                   "PASS instance\n"
                                   "FAIL load-order: bgX is described as \"X position %\"\n"
                                   "PASS unload\n"
                                   "PASS release\n"
                                   "PASS visibility\n"
                                   "PASS frames\n"
                                   "PASS cycles\n"
                                   "7 passed, 1 failed\n"},
        {FAULTY_WRONG_FLAGS, "PASS record\n"
                             "PASS instance\n"
                             "FAIL load-order: bgY has the wrong registration flags\n"
                             "PASS unload\n"
                             "PASS release\n"
                             "PASS visibility\n"
                             "PASS frames\n"
                             "PASS cycles\n"
                             "7 passed, 1 failed\n"},
        {FAULTY_EXTRA_HOOK, "PASS record\n"
                            "PASS instance\n"
                            "FAIL load-order: onLoad registered or hooked more than expected\n"
                            "PASS unload\n"
                            "PASS release\n"
                            "PASS visibility\n"
                            "PASS frames\n"
                            "PASS cycles\n"
                            "7 passed, 1 failed\n"},
        {FAULTY_UNLOAD_KEEPS_DRAWABLE,
         "PASS record\n"
         "PASS instance\n"
         "PASS load-order\n"
         "FAIL unload: a drawable left after onUnload\n"
         "FAIL release: the host still holds hooks or drawables of the released instance\n"
         "PASS visibility\n"
         "PASS frames\n"
         "FAIL cycles: cycle 6: hooks or drawables left\n"
         "5 passed, 3 failed\n"},
        {FAULTY_UNLOAD_KEEPS_OBJECT, "PASS record\n"
                                     "PASS instance\n"
                                     "PASS load-order\n"
                                     "PASS unload\n"
                                     "FAIL release: 1 host objects still alive\n"
                                     "PASS visibility\n"
                                     "PASS frames\n"
                                     "FAIL cycles: cycle 1: 1 host objects alive\n"
                                     "6 passed, 2 failed\n"},
        {FAULTY_FRAME_KEEPS_OBJECT, "PASS record\n"
                                    "PASS instance\n"
                                    "PASS load-order\n"
                                    "PASS unload\n"
                                    "PASS release\n"
                                    "PASS visibility\n"
                                    "FAIL frames: 1 host objects left alive\n"
                                    "PASS cycles\n"
                                    "7 passed, 1 failed\n"},
        {FAULTY_NULL_INSTANCE, "PASS record\n" EVERY_START_FAILS(
                                   "MODULE: getPlugin gave a null pointer") "1 passed, 7 failed\n"},
        {FAULTY_EMPTY_HANDLE, "PASS record\n" EVERY_START_FAILS(
                                  "MODULE: getPlugin gave an empty handle") "1 passed, 7 failed\n"},
        {FAULTY_NO_EXPORTS, "FAIL record: no \"exports\" record\n" EVERY_START_FAILS(
                                "MODULE: no \"exports\" record") "0 passed, 8 failed\n"},
        {FAULTY_NO_GET_PLUGIN,
         "FAIL record: the record has no getPlugin\n" EVERY_START_FAILS(
             "MODULE: the \"exports\" record has no getPlugin") "0 passed, 8 failed\n"},
        {FAULTY_NO_DELETE_ME,
         "FAIL record: the record has no deleteMe\n" EVERY_START_FAILS(
             "MODULE: the \"exports\" record has no deleteMe") "0 passed, 8 failed\n"},
        {NOT_A_MODULE, "FAIL record: " NOT_A_MODULE_REASON
                       "\n" EVERY_START_FAILS(NOT_A_MODULE_REASON) "0 passed, 8 failed\n"},
    };
    for (const Case& c : cases) {
        const std::string expected =
            std::string("# module MODULE\n"
                        "# seed 20261215 (replay with --seed 20261215)\n") +
            c.report + "status 1\n";
        EXPECT_EQ(wholeOutput(c.path, 20), expected) << c.path;
    }
}

namespace {

using zelkhost::CanvasCall;
using zelkhost::CanvasCallKind;
using Frame = std::vector<CanvasCall>;

CanvasCall color(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    CanvasCall call;
    call.kind = CanvasCallKind::SetColor;
    call.r = r, call.g = g, call.b = b, call.a = a;
    return call;
}
CanvasCall position(int32_t x, int32_t y) {
    CanvasCall call;
    call.kind = CanvasCallKind::SetPosition;
    call.x1 = x, call.y1 = y;
    return call;
}
CanvasCall rect(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    CanvasCall call;
    call.kind = CanvasCallKind::DrawRect;
    call.x1 = x1, call.y1 = y1, call.x2 = x2, call.y2 = y2;
    return call;
}
CanvasCall text(std::string text, float scale) {
    CanvasCall call;
    call.kind = CanvasCallKind::DrawString;
    call.text = std::move(text);
    call.xScale = call.yScale = scale;
    return call;
}

// The panel for the roster below, its rectangle at (10, 20).
Frame rightPanel(bool opponents) {
    return {color(0, 0, 0, 173),
            rect(10, 20, 310, 270),
            position(25, 35),
            color(255, 255, 255, 255),
            text(opponents ? "ZELK/VAROZ" : "ZELK", 2.0f),
            position(25, 70),
            text(opponents ? "Al: 1.00/0.75" : "Al: 1.00", 1.5f),
            position(25, 90),
            text(opponents ? "FourteenChar...: 0.75/1.00" : "FourteenChars!: 0.75", 1.5f)};
}

// What checkPanelFrame says of `frame` drawn in a host whose switches are as given.
std::string verdict(const Frame& frame, bool opponents, bool attached = true,
                    const char* enable = "1",
                    zelkhost::MatchMode mode = zelkhost::MatchMode::Online) {
    zelkhost::Host host;
    host.cvarManager()->registerCvar("enableBool", enable);
    host.cvarManager()->registerCvar("varozBool", opponents ? "1" : "0");
    host.setMode(mode);
    host.setPlayers(
        {{"Al", 0, 1, 0, 0, 0}, {"Skipped", 2, 5, 5, 5, 5}, {"FourteenChars!", 1, 0, 1, 0, 0}});
    host.gameWrapper()->RegisterDrawable([&](CanvasWrapper canvas) {
        for (const CanvasCall& call : frame) {
            switch (call.kind) {
            case CanvasCallKind::SetColor:
                canvas.SetColor(call.r, call.g, call.b, call.a);
                break;
            case CanvasCallKind::SetPosition:
                canvas.SetPosition({call.x1, call.y1});
                break;
            case CanvasCallKind::DrawRect:
                canvas.DrawRect({call.x1, call.y1}, {call.x2, call.y2});
                break;
            case CanvasCallKind::DrawString:
                canvas.DrawString(call.text, call.xScale, call.yScale);
                break;
            }
        }
    });
    host.drawFrame();
    return zelkcheck::checkPanelFrame(host, attached).value_or("right");
}

} // namespace

// The frame check behind the validator's `frames` and the session fuzzer: each way a drawn panel
// can be wrong, one call changed, and what it says.
TEST(PanelCheck, NamesWhatIsWrongInAFrame) {
    EXPECT_EQ(verdict(rightPanel(false), false), "right");
    EXPECT_EQ(verdict(rightPanel(true), true), "right");
    EXPECT_EQ(verdict({}, false, false), "right");
    EXPECT_EQ(verdict({}, false, true, "0"), "right");
    EXPECT_EQ(verdict({}, false, true, "1", zelkhost::MatchMode::Offline), "right");
    EXPECT_EQ(verdict({}, false, true, "1", zelkhost::MatchMode::Spectating),
              "drew 0 calls, expected 9 for 2 counted players");
    EXPECT_EQ(verdict(rightPanel(false), false, false),
              "drew 9 calls while the panel should be down");
    EXPECT_EQ(verdict(rightPanel(false), false, true, "0"),
              "drew 9 calls while the panel should be down");
    EXPECT_EQ(verdict(rightPanel(false), false, true, "1", zelkhost::MatchMode::Offline),
              "drew 9 calls while the panel should be down");

    struct Case {
        bool opponents;
        size_t call;
        CanvasCall instead;
        const char* verdict;
    };
    const Case cases[] = {
        {false, 0, color(1, 0, 0, 173), "the background is SetColor 1 0 0 173"},
        {false, 0, color(0, 1, 0, 173), "the background is SetColor 0 1 0 173"},
        {false, 0, color(0, 0, 1, 173), "the background is SetColor 0 0 1 173"},
        {false, 0, position(0, 0), "the background is SetPosition 0 0"},
        {false, 1, position(10, 20), "the panel is SetPosition 10 20"},
        {false, 2, position(26, 35), "the title is placed by SetPosition 26 35"},
        {false, 2, position(25, 36), "the title is placed by SetPosition 25 36"},
        {false, 2, color(0, 0, 0, 0), "the title is placed by SetColor 0 0 0 0"},
        {false, 3, color(254, 255, 255, 255), "the text colour is SetColor 254 255 255 255"},
        {false, 3, color(255, 254, 255, 255), "the text colour is SetColor 255 254 255 255"},
        {false, 3, color(255, 255, 254, 255), "the text colour is SetColor 255 255 254 255"},
        {false, 3, color(255, 255, 255, 254), "the text colour is SetColor 255 255 255 254"},
        {false, 3, position(0, 0), "the text colour is SetPosition 0 0"},
        {false, 4, text("ZELK/VAROZ", 2.0f), R"(the title is DrawString "ZELK/VAROZ" 2 2)"},
        {true, 4, text("ZELK", 2.0f), R"(the title is DrawString "ZELK" 2 2)"},
        {false, 4, text("ZELK", 1.5f), R"(the title is DrawString "ZELK" 1.5 1.5)"},
        {false, 4, position(0, 0), "the title is SetPosition 0 0"},
        {false, 5, position(24, 70), "row 0: placed by SetPosition 24 70"},
        {false, 7, position(25, 89), "row 1: placed by SetPosition 25 89"},
        {false, 5, text("", 1.5f), R"(row 0: placed by DrawString "" 1.5 1.5)"},
        {false, 6, text("Al: 1.00", 2.0f), R"(row 0: DrawString "Al: 1.00" 2 2)"},
        {false, 6, position(25, 70), "row 0: SetPosition 25 70"},
        {false, 6, text("Al: 1.01", 1.5f),
         R"(row 0: DrawString "Al: 1.01" 1.5 1.5 does not end in ": 1.00")"},
        {false, 6, text("Al:1.00", 1.5f),
         R"(row 0: DrawString "Al:1.00" 1.5 1.5 does not end in ": 1.00")"},
        {false, 6, text("Ab: 1.00", 1.5f),
         R"(row 0: DrawString "Ab: 1.00" 1.5 1.5 does not show the player's name)"},
        {false, 8, text("FourteenChar...: 0.75", 1.5f),
         R"(row 1: DrawString "FourteenChar...: 0.75" 1.5 1.5 does not show the player's name)"},
        {true, 6, text("Al: 1.00", 1.5f),
         R"(row 0: DrawString "Al: 1.00" 1.5 1.5 does not end in ": 1.00/0.75")"},
        {true, 6, text("Al: 1.00/1.00", 1.5f),
         R"(row 0: DrawString "Al: 1.00/1.00" 1.5 1.5 does not end in ": 1.00/0.75")"},
        {true, 8, text("FourteenChars!: 0.75/1.00", 1.5f),
         R"(row 1: DrawString "FourteenChars!: 0.75/1.00" 1.5 1.5 does not show the player's name)"},
        {true, 8, text("FourteenCha...: 0.75/1.00", 1.5f),
         R"(row 1: DrawString "FourteenCha...: 0.75/1.00" 1.5 1.5 does not show the player's name)"},
    };
    for (const Case& c : cases) {
        Frame frame = rightPanel(c.opponents);
        frame[c.call] = c.instead;
        EXPECT_EQ(verdict(frame, c.opponents), c.verdict) << "call " << c.call;
    }
    Frame missingRow = rightPanel(false);
    missingRow.resize(7);
    EXPECT_EQ(verdict(missingRow, false), "drew 7 calls, expected 9 for 2 counted players");
}
