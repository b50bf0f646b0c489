/*
 * Turns the results of a finished validation run into text: lines for the console, and a JSON and
 * a JUnit XML report. Each report writer builds its whole document in memory and hands it to
 * writeWholeFile in one piece. caseSummary and caseLines give the console and JUnit's failure text
 * the same wording, and addStreamLines does so for captured output, while JSON holds the scenario
 * and the output as structured fields. Module output passes through printableOutput on each of
 * these ways out.
 */
#include "validate/validator_report.h"

#include "text/printable_text.h"
#include "text/seconds_text.h"
#include "text/whole_file.h"
#include "validate/check_isolation.h"
#include "validate/validate.h"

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
    // Six decimals are written even for a round value: 1.5 becomes "1.500000". The point and the
    // decimals take 7 of the 32 characters, which leaves 25 for a sign and the whole seconds.
    char text[32];
    const auto written =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    // to_chars writes no terminating null, so the end of the text comes from the pointer it
    // returns.
    return std::string(text, written.ptr);
}

// The value is passed with its length because a string_view need not end in a null; the name must
// be a null-terminated string.
void addProperty(pugi::xml_node properties, const char* name, std::string_view value) {
    pugi::xml_node property = properties.append_child("property");
    property.append_attribute("name") = name;
    property.append_attribute("value").set_value(value.data(), value.size());
}

using zelk::sim::CapturedOutput;
using zelk::sim::CheckResult;
using zelk::sim::ValidateOptions;

// A module's output made printable line by line, its line ends kept.
std::string printableOutput(std::string_view text) {
    std::string printable;
    // For "a\nb" the first pass takes "a" and its line end and moves start to 2; the second finds
    // no further line end, takes "b" up to the size, 3, and start becomes 4, which ends the loop.
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        // The line end itself is not passed to printableText; it is added back below, so that the
        // result can still be split into lines.
        printable += zelk::sim::printableText(text.substr(start, end - start));
        if (end < text.size()) printable += '\n';
        start = end + 1;
    }
    return printable;
}

// Of 5000 bytes with 2048 kept at each end, 904 were left out. The subtraction is unsigned, so it
// relies on head and tail being separate parts of the bytes counted; an overlap could make it wrap
// to a huge number.
uint64_t leftOut(const CapturedOutput& output) {
    return output.bytes - output.head.size() - output.tail.size();
}

// `text`'s lines, each after "  | "; none for a last line end.
void addTextLines(std::string_view text, std::vector<std::string>& lines) {
    const std::string printable = printableOutput(text);
    // An empty line in the middle is kept and one after the last line end is not: "a\n\nb\n" gives
    // three lines, the second with nothing after the bar.
    for (size_t start = 0; start < printable.size();) {
        const size_t end = std::min(printable.find('\n', start), printable.size());
        lines.push_back("  | " + printable.substr(start, end - start));
        start = end + 1;
    }
}

// The stream's JSON: its size, the first bytes kept and the last, and how many between them were
// left out.
nlohmann::ordered_json outputJson(const CapturedOutput& output) {
    // "bytes" and "left-out" count what the module wrote, while "first" and "last" hold converted
    // text, whose length may differ from the bytes kept.
    return {{"bytes", output.bytes},
            {"first", printableOutput(output.head)},
            {"last", printableOutput(output.tail)},
            {"left-out", leftOut(output)}};
}

// The lines of what was written to the stream `name`, as outputLines gives them.
void addStreamLines(const CapturedOutput& output, const char* name,
                    std::vector<std::string>& lines) {
    if (output.bytes == 0) return;
    std::string header = std::string(name) + ": " + std::to_string(output.bytes) +
                         (output.bytes == 1 ? " byte" : " bytes");
    const uint64_t missing = leftOut(output);
    // With nothing left out, head and tail are one unbroken text. They are joined before the
    // split, so that a line running across the boundary is printed as one line.
    if (missing == 0) {
        lines.push_back(std::move(header));
        addTextLines(output.head + output.tail, lines);
        return;
    }
    lines.push_back(header + ", the first and last " + std::to_string(zelk::sim::kCapturedEnd) +
                    " shown");
    addTextLines(output.head, lines);
    // The gap may fall inside a line, so the text on either side of this marker is split on its
    // own; the pieces around it need not be whole lines.
    lines.push_back("  [" + std::to_string(missing) + " bytes left out]");
    addTextLines(output.tail, lines);
}

// JUnit's system-out or system-err: the stream's lines.
std::string outputText(const CapturedOutput& output, const char* name) {
    std::vector<std::string> lines;
    addStreamLines(output, name, lines);
    std::string text;
    for (const std::string& line : lines)
        text.append(line).append("\n");
    return text;
}

// The failure's reason, and its case after it as it is printed, one a line.
std::string failureText(const CheckResult& result, double shrinkSeconds) {
    // A failure without a case gives the reason alone, which is then the same text as the message
    // attribute.
    std::string text = result.failure.value_or("");
    if (!result.found) return text;
    text.append("\n").append(zelk::sim::caseSummary(*result.found, shrinkSeconds));
    for (const std::string& line : zelk::sim::caseLines(*result.found))
        text.append("\n").append(line);
    return text;
}

bool writeJsonReport(const std::string& path, const ValidateOptions& options,
                     const std::vector<CheckResult>& results, std::string& error) {
    // ordered_json keeps the keys in the order written here. "guarded" and "in-process" both come
    // from checkProgram and are always opposite: a check is guarded only in a process of its own.
    nlohmann::ordered_json report = {{"module", zelk::sim::printableText(options.modulePath)},
                                     {"seed", options.seed},
                                     // whether what a module must not do was denied and noted
                                     {"guarded", options.checkProgram.has_value()},
                                     {"options",
                                      {{"cycles", options.cycles},
                                       {"only", options.only},
                                       {"skip", options.skip},
                                       {"in-process", !options.checkProgram},
                                       {"timeout", options.timeoutSeconds}}},
                                     {"checks", nlohmann::ordered_json::array()}};
    for (const CheckResult& result : results) {
        // A failure is looked at before a skip, for the verdict and the reason alike, so the two
        // fields agree. A passed check has an empty reason.
        nlohmann::ordered_json check = {
            {"name", result.name},
            {"verdict", result.failure   ? "fail"
                        : result.skipped ? "skip"
                                         : "pass"},
            {"reason", result.failure ? *result.failure : result.skipped.value_or("")},
            {"seconds", result.seconds}};
        // What the real-time watch could not see in this build, on this kernel.
        if (const std::string unseen = zelk::sim::realtimeBlindSpots(!options.checkProgram);
            result.name == "realtime" && !unseen.empty())
            check["unseen"] = unseen;
        // scenarioJson gives text; parsing it back nests the scenario as an object instead of a
        // quoted string. The key is present only for a check with a case, so a reader must allow
        // for its absence.
        if (result.found)
            check["case"] = {{"minimal", result.found->minimal},
                             {"trials", result.found->trials},
                             {"scenario", nlohmann::ordered_json::parse(
                                              zelk::sim::scenarioJson(result.found->scenario))}};
        // A silent stream gets no key, rather than one with a size of zero.
        if (result.output.standardOutput.bytes > 0)
            check["stdout"] = outputJson(result.output.standardOutput);
        if (result.output.standardError.bytes > 0)
            check["stderr"] = outputJson(result.output.standardError);
        report["checks"].push_back(std::move(check));
    }
    return writeWholeFile(path, report.dump(2) + "\n", error);
}

bool writeJunitReport(const std::string& path, const ValidateOptions& options,
                      const std::vector<CheckResult>& results, std::string& error) {
    // The totals need a pass of their own because the suite's attributes are filled in before its
    // test cases are added. The time is the sum of the checks' own seconds; validateModule takes
    // each before it searches for a smaller case, so that search is not counted.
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
    // The casts name a type pugixml has an overload for, whatever size_t is on the platform.
    suite.append_attribute("tests") = static_cast<unsigned long long>(results.size());
    suite.append_attribute("failures") = static_cast<unsigned long long>(failures);
    // A CheckResult can only fail, be skipped or pass, so nothing is ever counted as an error.
    suite.append_attribute("errors") = "0";
    suite.append_attribute("skipped") = static_cast<unsigned long long>(skipped);
    // The temporary string lives until the end of this statement, and pugixml copies the
    // characters, so no pointer to it remains.
    suite.append_attribute("time") = seconds(total).c_str();
    pugi::xml_node properties = suite.append_child("properties");
    addProperty(properties, "module", zelk::sim::printableText(options.modulePath));
    addProperty(properties, "seed", std::to_string(options.seed));
    addProperty(properties, "cycles", std::to_string(options.cycles));
    // Asked for the mode the checks ran in, and written only when the realtime check was chosen.
    // JUnit carries it as a property of the suite, where JSON puts it on the check.
    if (const std::string unseen = zelk::sim::realtimeBlindSpots(!options.checkProgram);
        zelk::sim::checkChosen(options, "realtime") && !unseen.empty())
        addProperty(properties, "realtime-unseen", unseen);
    for (const CheckResult& result : results) {
        pugi::xml_node test = suite.append_child("testcase");
        test.append_attribute("name").set_value(result.name.data(), result.name.size());
        test.append_attribute("classname") = "validate";
        test.append_attribute("time") = seconds(result.seconds).c_str();
        // A test case with neither a skipped nor a failure element is how JUnit shows a pass.
        if (result.skipped)
            test.append_child("skipped").append_attribute("message") = result.skipped->c_str();
        if (result.failure) {
            pugi::xml_node failure = test.append_child("failure");
            const std::string& reason = *result.failure;
            failure.append_attribute("message").set_value(reason.data(), reason.size());
            // The message attribute holds the reason alone; the element's text repeats it and adds
            // the case.
            const std::string text = failureText(result, options.shrinkSeconds);
            failure.text().set(text.data(), text.size());
        }
        // Output is reported for passed checks too, even when onlyFailed keeps it off the console.
        if (result.output.standardOutput.bytes > 0) {
            const std::string text = outputText(result.output.standardOutput, "stdout");
            test.append_child("system-out").text().set(text.data(), text.size());
        }
        if (result.output.standardError.bytes > 0) {
            const std::string text = outputText(result.output.standardError, "stderr");
            test.append_child("system-err").text().set(text.data(), text.size());
        }
    }
    // Saving to a string first lets this report reach the disk through writeWholeFile, as the JSON
    // one does.
    std::ostringstream text;
    report.save(text, "  ", pugi::format_default, pugi::encoding_utf8);
    return writeWholeFile(path, text.str(), error);
}

} // namespace

// The plural is made by adding an "s" at the end, so `thing` must be a word or phrase that allows
// it: "more step" gives "3 more steps". Zero takes the plural.
std::string zelk::sim::counted(size_t number, const char* thing) {
    return std::to_string(number) + " " + thing + (number == 1 ? "" : "s");
}

// The trials must not be negative, since the cast would make them huge. findCase adds the trial it
// plays itself to the shrinker's count.
std::string zelk::sim::caseSummary(const FoundCase& found, double shrinkSeconds) {
    return "case: " + counted(found.scenario.steps.size(), "step") + ", " +
           (found.minimal
                ? "minimal"
                : "not minimal (the " + secondsText(shrinkSeconds) + " s to shrink it ran out)") +
           ", after " + counted(static_cast<size_t>(found.trials), "trial");
}

// A case of 50 steps that is not minimal gives 22 lines: the header, 20 steps and "... and 30 more
// steps". With 20 steps or fewer, all are printed and the last line is not added.
std::vector<std::string> zelk::sim::caseLines(const FoundCase& found) {
    const std::vector<Step>& steps = found.scenario.steps;
    const size_t printed = found.minimal ? steps.size() : std::min(steps.size(), kPrintedSteps);
    std::vector<std::string> lines = {scenarioHeaderJson(found.scenario)};
    for (size_t i = 0; i < printed; ++i)
        lines.push_back(stepJson(steps[i]));
    // `printed` is never above the number of steps, so this cannot wrap. With no path the line
    // names the option that would have the case written.
    if (const size_t more = steps.size() - printed; more > 0)
        lines.push_back("... and " + counted(more, "more step") + " (the whole case: " +
                        (found.path.empty() ? "--cases DIR" : printableText(found.path)) + ")");
    return lines;
}

std::vector<std::string> zelk::sim::outputLines(const CapturedStreams& output) {
    std::vector<std::string> lines;
    addStreamLines(output.standardOutput, "stdout", lines);
    addStreamLines(output.standardError, "stderr", lines);
    return lines;
}

// A report with no path counts as written. JSON goes first, and if it fails JUnit is not tried, so
// `error` still tells of the JSON file.
bool zelk::sim::writeReports(const ValidateOptions& options,
                             const std::vector<CheckResult>& results, std::string& error) {
    return (!options.jsonPath || writeJsonReport(*options.jsonPath, options, results, error)) &&
           (!options.junitPath || writeJunitReport(*options.junitPath, options, results, error));
}
