/*
 * Writes the results of a validation run as a JSON report, a JUnit XML report or both, depending
 * on which paths the options set. Each writer goes through the same list of results, builds its
 * document in memory and passes the finished text to writeWholeFile. A failed check's case appears
 * in JUnit as the lines caseLines makes, and in JSON as a nested scenario. The results and options
 * are only read, so neither report depends on the other's content.
 */
#include "validator_report.h"
#include "printable_text.h"
#include "whole_file.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <sstream>
#include <string_view>

namespace {

using zelk::sim::writeWholeFile;

// Seconds as JUnit readers take them: fixed-point, whatever the locale.
std::string seconds(double value) {
    // The buffer has room for 25 characters before the point, once the point and six decimals are
    // taken off. A quarter of a second is written as "0.250000".
    char text[32];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    // The text has no terminating null, so the string is built from the range up to the returned
    // pointer.
    return std::string(text, written.ptr);
}

// Passing data and size lets the value be a view into a longer string, or one with no null at its
// end.
void addProperty(pugi::xml_node properties, const char* name, std::string_view value) {
    pugi::xml_node property = properties.append_child("property");
    property.append_attribute("name") = name;
    property.append_attribute("value").set_value(value.data(), value.size());
}

using zelk::sim::CheckResult;
using zelk::sim::ValidateOptions;

// The failure's reason, and its case after it, one a line.
std::string failureText(const CheckResult& result) {
    // The reason comes first, and each case line brings its own line break before it, so the text
    // does not end in one.
    std::string text = result.failure.value_or("");
    if (result.found)
        for (const std::string& line : zelk::sim::caseLines(*result.found))
            text.append("\n").append(line);
    return text;
}

bool writeJsonReport(const std::string& path, const ValidateOptions& options,
                     const std::vector<CheckResult>& results, std::string& error) {
    // The keys appear in the file in this order, as ordered_json does not sort them. The checks
    // start as an empty array, so a run with no results still has the key.
    nlohmann::ordered_json report = {{"module", zelk::sim::printableText(options.modulePath)},
                                     {"seed", options.seed},
                                     {"options",
                                      {{"cycles", options.cycles},
                                       {"only", options.only},
                                       {"skip", options.skip},
                                       {"in-process", !options.checkProgram},
                                       {"timeout", options.timeoutSeconds}}},
                                     {"checks", nlohmann::ordered_json::array()}};
    for (const CheckResult& result : results) {
        // The verdict and the reason both prefer the failure over the skip; with neither, the
        // verdict is "pass" and the reason is empty.
        nlohmann::ordered_json check = {
            {"name", result.name},
            {"verdict", result.failure   ? "fail"
                        : result.skipped ? "skip"
                                         : "pass"},
            {"reason", result.failure ? *result.failure : result.skipped.value_or("")},
            {"seconds", result.seconds}};
        // Without the parse, the scenario would be stored as one long string with its quotes
        // escaped.
        if (result.found)
            check["case"] = {{"minimal", result.found->minimal},
                             {"trials", result.found->trials},
                             {"scenario", nlohmann::ordered_json::parse(
                                              zelk::sim::scenarioJson(result.found->scenario))}};
        report["checks"].push_back(std::move(check));
    }
    return writeWholeFile(path, report.dump(2) + "\n", error);
}

bool writeJunitReport(const std::string& path, const ValidateOptions& options,
                      const std::vector<CheckResult>& results, std::string& error) {
    // Counted ahead of the main loop, since the suite element gets its totals before any test case
    // is added to it.
    double total = 0.0;
    size_t failures = 0, skipped = 0;
    for (const CheckResult& result : results) {
        total += result.seconds;
        failures += result.failure ? 1 : 0;
        skipped += result.skipped ? 1 : 0;
    }
    pugi::xml_document report;
    pugi::xml_node suite = report.append_child("testsuites").append_child("testsuite");
    suite.append_attribute("name") = "zelk-sim validate";
    suite.append_attribute("tests") = static_cast<unsigned long long>(results.size());
    suite.append_attribute("failures") = static_cast<unsigned long long>(failures);
    suite.append_attribute("errors") = "0";
    suite.append_attribute("skipped") = static_cast<unsigned long long>(skipped);
    // pugixml copies the value, so the temporary string may go at the end of the statement.
    suite.append_attribute("time") = seconds(total).c_str();
    pugi::xml_node properties = suite.append_child("properties");
    addProperty(properties, "module", zelk::sim::printableText(options.modulePath));
    addProperty(properties, "seed", std::to_string(options.seed));
    addProperty(properties, "cycles", std::to_string(options.cycles));
    for (const CheckResult& result : results) {
        pugi::xml_node test = suite.append_child("testcase");
        test.append_attribute("name").set_value(result.name.data(), result.name.size());
        test.append_attribute("classname") = "validate";
        test.append_attribute("time") = seconds(result.seconds).c_str();
        if (result.skipped)
            test.append_child("skipped").append_attribute("message") = result.skipped->c_str();
        // Passed and skipped checks are complete here; what follows is for failures only.
        if (!result.failure) continue;
        pugi::xml_node failure = test.append_child("failure");
        const std::string& reason = *result.failure;
        failure.append_attribute("message").set_value(reason.data(), reason.size());
        // The body starts with the same reason as the message attribute, then gives the case if
        // one was found.
        const std::string text = failureText(result);
        failure.text().set(text.data(), text.size());
    }
    std::ostringstream text;
    // The XML is saved to memory, indented by two spaces, so that writeWholeFile handles both
    // reports and sets `error` for either.
    report.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    return writeWholeFile(path, text.str(), error);
}

} // namespace

// A minimal case is printed whole, however long. Any other stops after kPrintedSteps steps, and a
// closing line gives the number left and where to find them.
std::vector<std::string> zelk::sim::caseLines(const FoundCase& found) {
    const std::vector<Step>& steps = found.scenario.steps;
    const size_t printed = found.minimal ? steps.size() : std::min(steps.size(), kPrintedSteps);
    std::vector<std::string> lines = {scenarioHeaderJson(found.scenario)};
    for (size_t i = 0; i < printed; ++i)
        lines.push_back(stepJson(steps[i]));
    // The difference cannot wrap, as `printed` is at most the number of steps; at zero the closing
    // line is left out.
    if (const size_t more = steps.size() - printed; more > 0)
        lines.push_back("... and " + std::to_string(more) +
                        (more == 1 ? " more step" : " more steps") + " (the whole case: " +
                        (found.path.empty() ? "--cases DIR" : printableText(found.path)) + ")");
    return lines;
}

bool zelk::sim::writeReports(const ValidateOptions& options,
                             const std::vector<CheckResult>& results, std::string& error) {
    // An unset path counts as success. The JUnit report is tried only once the JSON one is written
    // or not asked for, so `error` describes a single failure.
    return (!options.jsonPath || writeJsonReport(*options.jsonPath, options, results, error)) &&
           (!options.junitPath || writeJunitReport(*options.junitPath, options, results, error));
}
