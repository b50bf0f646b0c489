// The module validator passes the real module and fails each known-bad one with the right check.
#include "plugin_session.h"
#include "validate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>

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
