// The validator's report files, --json and --junit, as a JSON and an XML reader read them, and
// what it prints of a module's output and of a case.
#include "plugin_session.h"
#include "validate/checks.h"
#include "validate/validate.h"
#include "validate/validator_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// `json` with each "seconds" value written S: the times vary from run to run.
std::string withoutTimes(std::string json) {
    const std::string_view key = "\"seconds\": ";
    for (size_t at = json.find(key); at != std::string::npos; at = json.find(key, at)) {
        at += key.size();
        json.replace(at, json.find_first_not_of("0123456789.e+-", at) - at, "S");
    }
    return json;
}

} // namespace

// --json writes the report: module, seed, options and per check its verdict, reason and time.
TEST(Validator, WritesTheReportAsJson) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "zelk-report.json";
    zelk::sim::ValidateOptions options;
    options.modulePath = FAULTY_RECORD_NAME;
    options.seed = 7;
    options.cycles = 3;
    options.only = {"record", "instance"};
    options.jsonPath = path.string();
    options.checkProgram = ZELK_SIM_PROGRAM;
    options.timeoutSeconds = 30;
    std::ostringstream out;
    EXPECT_EQ(zelk::sim::validateModule(options, out), 1);
    std::ifstream file(path);
    std::stringstream read;
    read << file.rdbuf();
    file.close();
    std::filesystem::remove(path);
    const std::string json = withoutTimes(read.str());
    std::string module; // as JSON writes it: Windows paths have backslashes
    for (const char c : std::string(FAULTY_RECORD_NAME))
        module += c == '\\' || c == '"' ? std::string{'\\', c} : std::string{c};
    EXPECT_EQ(json, R"({
  "module": ")" + module +
                        R"(",
  "seed": 7,
  "guarded": true,
  "options": {
    "cycles": 3,
    "only": [
      "record",
      "instance"
    ],
    "skip": [],
    "in-process": false,
    "timeout": 30.0
  },
  "checks": [
    {
      "name": "record",
      "verdict": "fail",
      "reason": "a name field is \"ZELK plugin\", expected \"ZELK Plugin\"",
      "seconds": S
    },
    {
      "name": "instance",
      "verdict": "pass",
      "reason": "",
      "seconds": S
    }
  ]
}
)");

    // Where it cannot be written: status 1 and no file, not even a partial one.
    options.jsonPath = (path.parent_path() / "no-such-folder" / "r.json").string();
    out.str("");
    EXPECT_EQ(zelk::sim::validateModule(options, out), 1);
    EXPECT_FALSE(std::filesystem::exists(*options.jsonPath + ".partial"));
    EXPECT_FALSE(std::filesystem::exists(*options.jsonPath));
}

// --junit writes the report as JUnit XML: a test case per check that ran, in order, a failed one
// with the reason printed for it, and the module, the seed and the cycles among the properties.
// A reason or module path with <, & and " in it comes back as it was.
TEST(Validator, WritesTheReportAsJunitXml) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    const struct {
        std::string module;
        const char* failures;
    } cases[] = {{FAULTY_RECORD_NAME, "1"}, // record fails, instance passes
                 {(folder / "no <such> & \"folder\"" / "m.so").string(), "2"}};
    for (const auto& [module, failures] : cases) {
        SCOPED_TRACE(module);
        zelk::sim::ValidateOptions options;
        options.modulePath = module;
        options.seed = 7;
        options.cycles = 3;
        options.only = {"record", "instance"};
        options.junitPath = (folder / "zelk-report.xml").string();
        std::ostringstream out;
        EXPECT_EQ(zelk::sim::validateModule(options, out), 1);
        pugi::xml_document report;
        ASSERT_TRUE(report.load_file(options.junitPath->c_str())) << out.str();
        std::filesystem::remove(*options.junitPath);

        const pugi::xml_node suite = report.child("testsuites").child("testsuite");
        EXPECT_STREQ(suite.attribute("tests").value(), "2");
        EXPECT_STREQ(suite.attribute("failures").value(), failures);
        // The test cases as the validator prints its verdicts.
        std::string verdicts;
        for (const pugi::xml_node test : suite.children("testcase")) {
            EXPECT_STREQ(test.attribute("classname").value(), "validate");
            EXPECT_GE(test.attribute("time").as_double(-1.0), 0.0);
            const pugi::xml_node failure = test.child("failure");
            verdicts += (failure ? "FAIL " : "PASS ") + std::string(test.attribute("name").value());
            if (failure) {
                verdicts += ": " + std::string(failure.attribute("message").value());
                EXPECT_STREQ(failure.text().get(), failure.attribute("message").value());
            }
            verdicts += "\n";
        }
        const std::string printed = out.str();
        size_t first = 0; // after the lines that start with #
        while (printed.compare(first, 1, "#") == 0)
            first = printed.find('\n', first) + 1;
        const size_t last = printed.rfind('\n', printed.find(" passed, ")) + 1;
        EXPECT_EQ(verdicts, printed.substr(first, last - first));
        const std::pair<const char*, std::string> properties[] = {
            {"module", module}, {"seed", "7"}, {"cycles", "3"}};
        for (const auto& [name, value] : properties)
            EXPECT_EQ(suite.child("properties")
                          .find_child_by_attribute("property", "name", name)
                          .attribute("value")
                          .value(),
                      value)
                << name;
    }
}

// Where the JUnit report cannot be written: status 1 though the check passed, and no file, not
// even a partial one.
TEST(Validator, AnUnwritableJunitReportFailsTheRunAndLeavesNoFile) {
    zelk::sim::ValidateOptions options;
    options.modulePath = zelk::test::pluginPath();
    options.only = {"record"};
    options.junitPath =
        (std::filesystem::temp_directory_path() / "no-such-folder" / "r.xml").string();
    std::ostringstream out;
    EXPECT_EQ(zelk::sim::validateModule(options, out), 1);
    EXPECT_FALSE(std::filesystem::exists(*options.junitPath + ".partial"));
    EXPECT_FALSE(std::filesystem::exists(*options.junitPath));
}

// A module whose texts are not UTF-8, and one whose onUnload throws: a verdict for every check, the
// closing line and status 1, each check in a process of its own or all in this one, and both
// report files as a JSON and an XML reader read them, the cases of the random checks among them.
TEST(Validator, ReportsWhateverTheModuleSends) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    // Under Wine, where each process is slow to start, as users run it only: the in-process
    // run is the same code as on Linux.
#if defined(_WIN32)
    const bool ways[] = {true};
#else
    const bool ways[] = {true, false};
#endif
    for (const char* path : {FAULTY_TEXT_NOT_UTF8, FAULTY_THROWS_IN_UNLOAD})
        for (const bool isolated : ways) {
            SCOPED_TRACE(std::string(path) + (isolated ? " isolated" : " in process"));
            zelk::sim::ValidateOptions options;
            options.modulePath = path;
            options.seed = 20261215;
            options.cycles = 20;
            if (isolated) options.checkProgram = ZELK_SIM_PROGRAM;
            options.jsonPath = (folder / "zelk-bad-text.json").string();
            options.junitPath = (folder / "zelk-bad-text.xml").string();
            std::ostringstream out;
            EXPECT_EQ(zelk::sim::validateModule(options, out), 1);
            const std::string printed = out.str();
            EXPECT_NE(printed.find("\n2 passed, 8 failed\n"), std::string::npos) << printed;
            for (const char c : printed) // printable ASCII, UTF-8 aside, and line ends
                EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << printed;

            nlohmann::json json;
            {
                std::ifstream jsonFile(*options.jsonPath);
                json = nlohmann::json::parse(jsonFile, nullptr, false);
            }
            ASSERT_FALSE(json.is_discarded());
            ASSERT_EQ(json["checks"].size(), 10u);
            for (const char* random : {"visibility", "frames", "cycles"}) {
                const auto check = std::ranges::find(json["checks"], random, [](const auto& c) {
                    return c["name"].template get<std::string>();
                });
                ASSERT_NE(check, json["checks"].end());
                EXPECT_EQ((*check)["verdict"], "fail");
                EXPECT_TRUE((*check)["case"]["minimal"].get<bool>()) << check->dump();
                EXPECT_LE((*check)["case"]["scenario"]["steps"].size(), 1u) << check->dump();
            }
            pugi::xml_document junit;
            ASSERT_TRUE(junit.load_file(options.junitPath->c_str()));
            const pugi::xml_node suite = junit.child("testsuites").child("testsuite");
            EXPECT_STREQ(suite.attribute("failures").value(), "8");
            // A failure's text is its reason, then its case as printed: the line that says how
            // long it is and how it was found, the match, its steps one a line.
            const pugi::xml_node frames =
                suite.find_child_by_attribute("testcase", "name", "frames").child("failure");
            const std::string text = frames.text().get();
            const std::string reason = frames.attribute("message").value();
            ASSERT_TRUE(text.starts_with(reason + "\ncase: ")) << text;
            const size_t summaryEnd = text.find('\n', reason.size() + 1);
            const std::string summary =
                text.substr(reason.size() + 1, summaryEnd - (reason.size() + 1));
            EXPECT_NE(summary.find(", minimal, after "), std::string::npos) << summary;
            EXPECT_NE(printed.find("\n  " + summary + "\n"), std::string::npos) << printed;
            EXPECT_EQ(text.compare(summaryEnd, 12, "\n{\"canvas\":["), 0) << text;
            std::filesystem::remove(*options.jsonPath);
            std::filesystem::remove(*options.junitPath);
        }
}

// A module that writes 64 MiB to each stream at every load, each check in a process of its own:
// each check's byte counts are right, what is printed and both report files stay small, and the
// output fails nothing.
TEST(Validator, KeepsLittleOfAFloodOfOutput) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    zelk::sim::ValidateOptions options;
    options.modulePath = FAULTY_FLOODS_OUTPUT;
    options.seed = 20261215;
    options.cycles = 3;
    options.checkProgram = ZELK_SIM_PROGRAM;
    options.jsonPath = (folder / "zelk-flood.json").string();
    options.junitPath = (folder / "zelk-flood.xml").string();
    std::ostringstream out;
    EXPECT_EQ(zelk::sim::validateModule(options, out), 0) << out.str();
    EXPECT_LT(out.str().size() + std::filesystem::file_size(*options.jsonPath) +
                  std::filesystem::file_size(*options.junitPath),
              1024u * 1024u);

    nlohmann::json json;
    {
        std::ifstream jsonFile(*options.jsonPath);
        json = nlohmann::json::parse(jsonFile, nullptr, false);
    }
    ASSERT_FALSE(json.is_discarded());
    ASSERT_EQ(json["checks"].size(), std::size(zelk::sim::kValidatorChecks));
    pugi::xml_document junit;
    ASSERT_TRUE(junit.load_file(options.junitPath->c_str()));
    const pugi::xml_node suite = junit.child("testsuites").child("testsuite");
    for (const auto& check : json["checks"]) {
        const std::string name = check["name"];
        SCOPED_TRACE(name);
        // record and instance never call onLoad; cycles does at each cycle.
        const uint64_t loads = name == "record" || name == "instance" ? 0
                               : name == "cycles"                     ? 3
                                                                      : 1;
        const pugi::xml_node test = suite.find_child_by_attribute("testcase", "name", name.c_str());
        for (const std::string stream : {"stdout", "stderr"}) {
            const std::string junitName = stream == "stdout" ? "system-out" : "system-err";
            if (loads == 0) {
                EXPECT_FALSE(check.contains(stream)) << check.dump();
                EXPECT_FALSE(test.child(junitName.c_str()));
                continue;
            }
            const uint64_t bytes = loads * 64 * 1024 * 1024;
            EXPECT_EQ(check[stream]["bytes"], bytes);
            EXPECT_EQ(check[stream]["left-out"], bytes - 4096);
            const std::string first = check[stream]["first"], last = check[stream]["last"];
            EXPECT_EQ(first.size(), 2048u);
            EXPECT_EQ(last.size(), 2048u);
            EXPECT_TRUE(first.starts_with(stream + ": the first line..."));
            EXPECT_TRUE(last.ends_with(stream + ": the last line" +
                                       std::string(63 - stream.size() - 15, '.') + "\n"))
                << last;
            EXPECT_TRUE(std::string(test.child(junitName.c_str()).text().get())
                            .starts_with(stream + ": " + std::to_string(bytes) + " bytes"));
        }
    }
    std::filesystem::remove(*options.jsonPath);
    std::filesystem::remove(*options.junitPath);
}

// A case whose shrinking ran out of time, printed and in JUnit's failure text: its first steps and
// how many more there are, for it can be thousands of steps.
TEST(Validator, PrintsTheStartOfACaseThatIsNotMinimal) {
    zelk::sim::ValidateOptions options;
    options.modulePath = FAULTY_DRAWS_TWICE;
    options.seed = 20261215;
    options.only = {"visibility"};
    options.shrinkSeconds = 1e-9; // out of time before the first smaller case
    options.junitPath = (std::filesystem::temp_directory_path() / "zelk-not-minimal.xml").string();
    std::ostringstream out;
    EXPECT_EQ(zelk::sim::validateModule(options, out), 1);
    const std::string printed = out.str();
    pugi::xml_document junit;
    ASSERT_TRUE(junit.load_file(options.junitPath->c_str())) << printed;
    std::filesystem::remove(*options.junitPath);
    const size_t at = printed.find("  case: ");
    ASSERT_NE(at, std::string::npos) << printed;
    const size_t steps = std::stoul(printed.substr(at + 8)); // "  case: N steps"
    ASSERT_GT(steps, zelk::sim::kPrintedSteps) << printed;
    EXPECT_NE(printed.find(" steps, not minimal"), std::string::npos) << printed;
    const std::string more = "... and " + std::to_string(steps - zelk::sim::kPrintedSteps) +
                             " more steps (the whole case: --cases DIR)";
    // The header, the steps printed, and the line that says what is left out.
    const auto lines = static_cast<size_t>(std::ranges::count(printed.substr(at), '\n'));
    EXPECT_EQ(lines, 1 + 1 + zelk::sim::kPrintedSteps + 1 + 1) << printed;
    EXPECT_NE(printed.find("\n    " + more + "\n"), std::string::npos) << printed;
    const std::string text = junit.child("testsuites")
                                 .child("testsuite")
                                 .child("testcase")
                                 .child("failure")
                                 .text()
                                 .get();
    // JUnit's text is the failure as printed, without its indents.
    const std::string_view failed = "FAIL visibility: ";
    const size_t from = printed.find(failed) + failed.size();
    std::istringstream failure(printed.substr(from, printed.find("\n0 passed, 1 failed") - from));
    std::string unindented;
    for (std::string line; std::getline(failure, line);)
        unindented += (unindented.empty() ? "" : "\n") + line.substr(line.find_first_not_of(' '));
    EXPECT_EQ(text, unindented);
    EXPECT_TRUE(text.ends_with("\n" + more)) << text;
    EXPECT_EQ(static_cast<size_t>(std::ranges::count(text, '\n')),
              1 + 1 + zelk::sim::kPrintedSteps + 1)
        << text;
}

// Asked for no cycles from code (the command line refuses --cycles 0), the cycles check has
// nothing to run: it is skipped, and says so in the printed report and in both files, never a pass.
TEST(Validator, NoCyclesSkipsTheCyclesCheck) {
    zelk::sim::ValidateOptions options;
    options.modulePath = zelk::test::pluginPath();
    options.only = {"record", "cycles"};
    options.cycles = 0;
    const std::filesystem::path folder = std::filesystem::temp_directory_path();
    options.jsonPath = (folder / "zelk-no-cycles.json").string();
    options.junitPath = (folder / "zelk-no-cycles.xml").string();
    std::ostringstream out;
    EXPECT_EQ(zelk::sim::validateModule(options, out), 0);
    EXPECT_TRUE(out.str().ends_with(
        "PASS record\nSKIP cycles: no cycles asked for\n1 passed, 0 failed, 1 skipped\n"))
        << out.str();
    std::ifstream jsonFile(*options.jsonPath);
    const nlohmann::json json = nlohmann::json::parse(jsonFile, nullptr, false);
    ASSERT_FALSE(json.is_discarded());
    EXPECT_EQ(json["checks"][1]["verdict"], "skip");
    EXPECT_EQ(json["checks"][1]["reason"], "no cycles asked for");
    pugi::xml_document junit;
    ASSERT_TRUE(junit.load_file(options.junitPath->c_str()));
    const pugi::xml_node suite = junit.child("testsuites").child("testsuite");
    EXPECT_STREQ(suite.attribute("skipped").value(), "1");
    EXPECT_STREQ(suite.find_child_by_attribute("testcase", "name", "cycles")
                     .child("skipped")
                     .attribute("message")
                     .value(),
                 "no cycles asked for");
    jsonFile.close();
    std::filesystem::remove(*options.jsonPath);
    std::filesystem::remove(*options.junitPath);
}

// How the report shows a little of what a stream kept: its byte count, then its lines, made
// printable.
TEST(CapturedOutput, ShowsAStreamAsItsLines) {
    zelk::sim::CapturedStreams output;
    zelk::sim::keepOutput(output.standardError, "one\ntwo \x1b[31m\xff\n\nthree");
    EXPECT_EQ(zelk::sim::outputLines(output),
              (std::vector<std::string>{"stderr: 21 bytes", "  | one", "  | two \\x1b[31m\\xff",
                                        "  | ", "  | three"}));
}
