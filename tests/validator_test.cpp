// The module validator passes the real module and fails each known-bad one with the right check.
#include "plugin_session.h"
#include "validate.h"

#include <gtest/gtest.h>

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
