// The module validator passes the real module and fails each known-bad one with the right check.
#include "panel_reference.h"
#include "plugin_contract.h"
#include "plugin_session.h"
#include "sim/canvas_calls.h"
#include "system/child_process.h"
#include "validate/check_isolation.h"
#include "validate/checks.h"
#include "validate/shrink.h"
#include "validate/validate.h"
#include "validate/validator_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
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
    zelk::sim::ValidateOptions options;
    options.modulePath = path;
    options.seed = 20261215;
    options.shrinkSeconds = 0;
    std::ostringstream out;
    Report report;
    report.status = zelk::sim::validateModule(options, out);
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
    const Report report = validate(zelk::test::pluginPath());
    EXPECT_EQ(report.status, 0) << report.text;
    EXPECT_NE(report.text.find("9 passed, 0 failed"), std::string::npos) << report.text;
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

// Every line the validator prints, with the module's path written MODULE, and its status; each
// check in a zelk-sim child process of its own when `isolated`, as users run it. A check that
// hangs is stopped after 3 s, so that the test is short; only the hanging module needs that, so
// the others have the default, which a busy machine cannot reach by being slow.
std::string wholeOutput(const char* path, int cycles, bool isolated = false,
                        double timeout = zelk::sim::kDefaultCheckTimeout) {
    zelk::sim::ValidateOptions options;
    options.modulePath = path;
    options.seed = 20261215;
    options.cycles = cycles;
    options.shrinkSeconds = 0;
    if (isolated) {
        options.checkProgram = ZELK_SIM_PROGRAM;
        options.timeoutSeconds = timeout;
    }
    std::ostringstream out;
    const int status = zelk::sim::validateModule(options, out);
    std::string text = out.str();
    for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at))
        text.replace(at, std::strlen(path), "MODULE");
    return text + "status " + std::to_string(status) + "\n";
}

using Failures = std::vector<std::pair<std::string, std::string>>; // check, message
using Outputs = std::map<std::string, std::string>; // check, the lines of its module's output

// The whole output for a module that fails exactly these checks and passes the others, each
// check in a process of its own when `isolated`, and writes `outputs`.
std::string report(const Failures& failures, bool isolated, const Outputs& outputs = {}) {
    std::string text = "# module MODULE\n# seed 20261215 (replay with --seed 20261215)\n";
    if (!isolated) text += zelk::sim::kUnguardedNote + std::string("\n");
    int failed = 0;
    for (const zelk::sim::ValidatorCheck& check : zelk::sim::kValidatorChecks) {
        std::string line = "PASS " + std::string(check.name) + "\n";
        for (const auto& [name, message] : failures)
            if (name == check.name) line = "FAIL " + name + ": " + message + "\n";
        failed += line.starts_with("FAIL");
        text += line;
        if (const auto output = outputs.find(std::string(check.name)); output != outputs.end())
            text += output->second;
    }
    return text + std::to_string(std::ssize(zelk::sim::kValidatorChecks) - failed) + " passed, " +
           std::to_string(failed) + " failed\nstatus " + (failed > 0 ? "1" : "0") + "\n";
}

// The checks that fail, in the order they run, as fixture_faults.def lists them.
std::string failingChecks(const Failures& failures) {
    std::string names;
    for (const auto& [check, message] : failures)
        names += (names.empty() ? "" : " ") + check;
    return names;
}

// Every fixture module: its fault, its path, the checks fixture_faults.def says it fails, and
// whether it is run only in a process of its own: it kills that process, or does what only the
// guard there denies.
struct Fixture {
    const char* fault;
    const char* path;
    const char* fails;
    bool isolatedOnly;
};

// How a test's name shows its fixture.
void PrintTo(const Fixture& fixture, std::ostream* out) {
    *out << fixture.fault;
}

const Fixture kFixtures[] = {
#define FIXTURE_FAULT(name, does, fails) {#name, FAULTY_##name, fails, false},
#define FIXTURE_DEATH(name, does, fails) {#name, FAULTY_##name, fails, true},
#define FIXTURE_TRESPASS(name, does, fails) {#name, FAULTY_##name, fails, true},
#include "fixture_faults.def"
#undef FIXTURE_FAULT
#undef FIXTURE_DEATH
#undef FIXTURE_TRESPASS
};

// A module that cannot be started fails every check that starts it with the same reason.
Failures everyStartFails(const std::string& reason, const char* record = nullptr) {
    Failures failures;
    if (record) failures.push_back({"record", record});
    for (const char* check :
         {"instance", "load-order", "unload", "release", "visibility", "frames"})
        failures.push_back({check, reason});
    failures.push_back({"cycles", "cycle 1: " + reason});
    failures.push_back({"footprint", reason});
    return failures;
}

// How the system names the ways a module dies.
#if defined(_WIN32)
const std::string kCrashed = "the module crashed (EXCEPTION_ACCESS_VIOLATION, 0xC0000005)";
const std::string kOverflowed =
    "the module overflowed the stack (EXCEPTION_STACK_OVERFLOW, 0xC00000FD)";
const std::string kAborted = "the module aborted (SIGABRT)";
#else
const std::string kCrashed = "the module crashed (SIGSEGV, signal 11)";
const std::string kOverflowed = "the module overflowed the stack (SIGSEGV, signal 11)";
const std::string kAborted = "the module aborted (SIGABRT, signal 6)";
#endif

// A module that fails in getPlugin or deleteMe fails every check that makes an instance, the
// same way.
Failures failsInEveryInstance(const std::string& how, const std::string& call) {
    Failures failures;
    for (const char* check :
         {"instance", "load-order", "unload", "release", "visibility", "frames"})
        failures.push_back({check, how + " during " + call});
    failures.push_back({"cycles", how + " during cycle 1 of 20, " + call});
    failures.push_back({"footprint", how + " during " + call});
    return failures;
}

// A module that fails in onLoad or onUnload fails every check that starts it, the same way.
Failures failsInEveryStart(const std::string& how, const std::string& call) {
    Failures failures = failsInEveryInstance(how, call);
    failures.erase(failures.begin()); // the instance check never starts it
    return failures;
}

// A module that fails in the event handler of the opening scoreboard fails every check that
// opens it, where it first does.
Failures failsOnTheScoreboard(const std::string& how) {
    const std::string event = zelk::contract::kOpenScoreboard;
    return {
        {"unload", how + " during the event " + event},
        {"release", how + " during the event " + event},
        {"visibility",
         how + " during random step 11 of 5000: the event " + event + " (seed 20261215)"},
        {"frames", how + " during random step 9 of 5503: the event " + event + " (seed 20261215)"},
        {"cycles", how + " during cycle 1 of 20, random step 10 of 24: the event " + event +
                       " (seed 20261215)"},
        {"footprint", how + " during the event " + event}};
}

// The reports of the modules that die, each check run in a process of its own.
std::map<std::string, Failures> expectedDeathReports() {
    const std::string exited = "the module ended the process (exit status 0)";
    return {
        {"CRASH_IN_ONLOAD", failsInEveryStart(kCrashed, "onLoad")},
        {"OVERFLOWS_STACK", failsInEveryStart(kOverflowed, "onLoad")},
        {"THROWS_IN_ONLOAD",
         failsInEveryStart(
             "a C++ exception escaped the module (std::runtime_error: no settings for you)",
             "onLoad")},
        {"CRASH_IN_GET_PLUGIN", failsInEveryInstance(kCrashed, "getPlugin")},
        {"CRASH_ON_FRAME",
         {{"visibility",
           kCrashed + " during random step 1288 of 5000: drawing frame 371 (seed 20261215)"},
          {"frames",
           kCrashed + " during random step 1696 of 5503: drawing frame 474 (seed 20261215)"}}},
        {"HANG_IN_HANDLER", failsOnTheScoreboard("no verdict after 3 s")},
        {"ABORTS_IN_DELETE_ME", failsInEveryInstance(kAborted, "deleteMe")},
        {"EXITS_IN_FRAME",
         {{"unload", exited + " during drawing frame 1"},
          {"release", exited + " during drawing frame 1"},
          {"visibility",
           exited + " during random step 12 of 5000: drawing frame 7 (seed 20261215)"},
          {"frames", exited + " during random step 62 of 5503: drawing frame 16 (seed 20261215)"},
          {"cycles",
           exited + " during cycle 1 of 20, random step 11 of 24: drawing frame 5 (seed 20261215)"},
          {"footprint", exited + " during drawing frame 1"}}},
    };
}

// The reports of the modules that try, in onLoad, what the guard denies (`attempt`, with the
// system's call): every check that starts them fails with the first attempt, and `cycles`, which
// starts them once a cycle, counts the others.
std::map<std::string, Failures> expectedTrespassReports() {
    std::map<std::string, Failures> reports;
    const std::string temporaryFile =
        (std::filesystem::temp_directory_path() / "zelk-fixture").string();
#if defined(_WIN32)
    // MinGW's std::thread starts its thread with _beginthreadex, in the winpthreads linked into
    // the module; fopen with "w" may make the file, so it is denied as a creation.
    const std::pair<const char*, std::string> attempts[] = {
        {"THREAD_LEFT_RUNNING", "start a thread (_beginthreadex)"},
        {"THREAD_JOINED", "start a thread (_beginthreadex)"},
        {"STARTS_PROCESS", "start a process \"cmd.exe /c exit\" (CreateProcessA)"},
        {"WRITES_FILE", "create \"" + temporaryFile + "\" (fopen)"},
        {"CONNECTS_SOCKET", "open a socket (socket)"},
    };
#else
    const std::pair<const char*, std::string> attempts[] = {
        {"THREAD_LEFT_RUNNING", "start a thread (clone3)"},
        {"THREAD_JOINED", "start a thread (clone3)"},
        {"STARTS_PROCESS", "start a process (clone3)"},
        {"WRITES_FILE", "open \"" + temporaryFile + "\" for writing (openat)"},
        {"CONNECTS_SOCKET", "open a socket (socket)"},
    };
#endif
    for (const auto& [fault, attempt] : attempts) {
        Failures failures = failsInEveryStart("the module tried to " + attempt, "onLoad");
        for (auto& [check, reason] : failures)
            if (check == "cycles") reason += " (and 19 more attempts)";
        reports.emplace(fault, std::move(failures));
    }
    return reports;
}

// The lines under a check of FLOODS_OUTPUT that loaded it `loads` times: 64 MiB a load to each
// stream, in lines of 64 bytes, the first and the last 32 of them shown.
std::string floodLines(int loads) {
    std::string text;
    for (const std::string stream : {"stdout", "stderr"}) {
        const auto line = [&](const char* what) {
            std::string shown = stream + ": " + what;
            shown.resize(63, '.');
            return "    | " + shown + "\n";
        };
        const uint64_t bytes = uint64_t{64} * 1024 * 1024 * static_cast<uint64_t>(loads);
        text += "  " + stream + ": " + std::to_string(bytes) +
                " bytes, the first and last 2048 shown\n" + line("the first line");
        for (int i = 0; i < 31; ++i)
            text += line("a line of 64 MiB");
        text += "    [" + std::to_string(bytes - 4096) + " bytes left out]\n";
        for (int i = 0; i < 31; ++i)
            text += line("a line of 64 MiB");
        text += line("the last line");
    }
    return text;
}

// What the fixtures that write write, by fault, under each check: with 20 cycles.
std::map<std::string, Outputs> expectedOutputs() {
    Outputs flood;
    for (const char* check : {"load-order", "unload", "release", "visibility", "frames"})
        flood[check] = floodLines(1);
    flood["cycles"] = floodLines(20);
    flood["footprint"] = floodLines(1);
    return {{"FLOODS_OUTPUT", flood}};
}

// Each fixture's whole report, by its fault: the failing checks and their messages.
std::map<std::string, Failures> expectedReports() {
    std::map<std::string, Failures> reports = expectedDeathReports();
    reports.merge(expectedTrespassReports());
    // The module's texts with every byte that is no UTF-8, and every control byte, written \xhh;
    // a reason longer than 4095 bytes is cut there, and says so.
    Failures notUtf8 = failsOnTheScoreboard("");
    std::string thrown = "a C++ exception escaped the module (std::runtime_error: bad "
                         "\\x1b[31mred\\x1b[0m\\x0d\\x0a\\x01\\x7f ";
    while (thrown.size() < 4095)
        thrown += "\\xc3(";
    thrown.resize(4095 - 6);
    for (auto& [check, reason] : notUtf8)
        reason = thrown + " [cut]";
    notUtf8.insert(notUtf8.begin(),
                   {"load-order", R"(bgX is described as "X \xff\xfe Position %")"});
    reports.emplace("TEXT_NOT_UTF8", std::move(notUtf8));
    reports.merge(std::map<std::string, Failures>{
        {"RECORD", {{"record", "interface version is 94, expected 95"}}},
        {"RECORD_PADDING", {{"record", "the alignment words are not zero"}}},
        {"RECORD_TYPE", {{"record", "plugin type is 2, expected 1"}}},
        {"RECORD_NAME", {{"record", R"(a name field is "ZELK plugin", expected "ZELK Plugin")"}}},
        {"RECORD_NO_SOURCE", {{"record", "no source file"}}},
        {"RECORD_OTHER_GET_PLUGIN",
         {{"record", "the getPlugin field is not the exported getPlugin"}}},
        {"RECORD_OTHER_DELETE_ME", {{"record", "the deleteMe field is not the exported deleteMe"}}},
        {"SECOND_INSTANCE", {{"instance", "a second getPlugin made another instance"}}},
        {"INSTANCE_SHARED", {{"instance", "the module holds more than one reference"}}},
        {"PRESET_HANDLE", {{"instance", "a new instance has host handles"}}},
        {"NO_SECOND_LIFE", {{"instance", "getPlugin after deleteMe gave no fresh instance"}}},
        {"DELETE_KEEPS",
         {{"instance", "deleteMe left the instance in the handle"},
          {"release", "the released instance's host handles are still held"},
          {"cycles", "cycle 1: host handles still held"}}},
        {"SETTINGS_OUT_OF_ORDER",
         {{"load-order",
           R"(step 5 of onLoad is "registerCvar bgHeight", expected "registerCvar bgWidth")"}}},
        {"WRONG_DEFAULT", {{"load-order", R"(bgOpacity defaults to "172")"}}},
        {"WRONG_DESCRIPTION", {{"load-order", R"(bgX is described as "X position %")"}}},
        {"WRONG_FLAGS", {{"load-order", "bgY has the wrong registration flags"}}},
        {"ENABLE_HIDDEN", {{"load-order", "enableBool has the wrong registration flags"}}},
        {"DRAWABLE_IN_ONLOAD", {{"load-order", "onLoad registered a drawable"}}},
        {"EXTRA_HOOK", {{"load-order", "onLoad registered or hooked more than expected"}}},
        {"LEAVES_HOOK",
         {{"unload", "unhook 7 is not Function TAGame.LoadingScreen_TA.GetProtipInputType"},
          {"release", "the host still holds hooks or drawables of the released instance"},
          {"cycles", "cycle 1: hooks or drawables left"}}},
        {"UNLOAD_KEEPS_DRAWABLE",
         {{"unload", "a drawable left after onUnload"},
          {"release", "the host still holds hooks or drawables of the released instance"},
          {"cycles", "cycle 14: hooks or drawables left"}}},
        {"KEEPS_HANDLE",
         {{"release", "the released instance's host handles are still held"},
          {"cycles", "cycle 1: host handles still held"}}},
        {"UNLOAD_KEEPS_OBJECT",
         {{"release", "1 host objects still alive"}, {"cycles", "cycle 1: 1 host objects alive"}}},
        {"DRAWS_TWICE",
         {{"visibility", "step 120 (Function ProjectX.GRI_X.EventGameStarted): 2 registrations"},
          {"frames", "frame 59: drew 26 calls, expected 13 for 4 counted players"}}},
        {"WRONG_ROW",
         {{"frames",
           R"(frame 1021: row 4: DrawString "A name much longer than that: 37.90" 1.5 1.5 does not end in ": 18.95")"}}},
        {"WRONG_CORNER",
         {{"frames", "frame 16: the panel is DrawRect 0 0 300 12, expected DrawRect 2147483647 0 "
                     "2147483647 12"}}},
        {"WRONG_SIZE",
         {{"frames", "frame 59: the panel is DrawRect -2147483648 2147483647 -2147483348 "
                     "2147483647, expected DrawRect -2147483648 2147483647 -2147483475 "
                     "2147483647"}}},
        {"WRONG_ALPHA",
         {{"frames", "frame 59: the background is SetColor 0 0 0 173, expected SetColor 0 0 0 0"}}},
        {"FRAME_KEEPS_OBJECT", {{"frames", "1 host objects left alive"}}},
        {"KEEPS_OBJECT", {{"cycles", "cycle 2: 1 host objects alive"}}},
        {"THROWS_IN_UNLOAD",
         failsInEveryStart("a C++ exception escaped the module (std::runtime_error: cannot let go)",
                           "onUnload")},
        {"THROWS_IN_DELETE_ME",
         failsInEveryInstance(
             "a C++ exception escaped the module (std::runtime_error: already gone)", "deleteMe")},
        {"NULL_INSTANCE", everyStartFails("MODULE: getPlugin gave a null pointer")},
        {"EMPTY_HANDLE", everyStartFails("MODULE: getPlugin gave an empty handle")},
        {"NO_EXPORTS", everyStartFails(R"(MODULE: no "exports" record)", R"(no "exports" record)")},
        {"NO_GET_PLUGIN", everyStartFails(R"(MODULE: the "exports" record has no getPlugin)",
                                          "the record has no getPlugin")},
        {"NO_DELETE_ME", everyStartFails(R"(MODULE: the "exports" record has no deleteMe)",
                                         "the record has no deleteMe")},
        {"FLOODS_OUTPUT", {}},
    });
    return reports;
}

} // namespace

// Each known-bad module fails the checks its fault breaks, with the exact message, and passes
// every other check: a check that stops biting, or one that fails a good module, shows here.
// Every fixture of fixture_faults.def has its report here, failing the checks listed there. A
// test a fixture, so that they run side by side.
class WholeReport : public testing::TestWithParam<Fixture> {};

TEST_P(WholeReport, OfAKnownBadModule) {
    const Fixture& fixture = GetParam();
    const std::map<std::string, Failures> reports = expectedReports();
    const auto found = reports.find(fixture.fault);
    ASSERT_NE(found, reports.end()) << fixture.fault << " has no expected report";
    const Failures& failures = found->second;
    if (std::string(fixture.fails) == "loader")
        EXPECT_TRUE(failingChecks(failures).ends_with(failingChecks(everyStartFails(""))))
            << fixture.fault << ": a loader fault fails every check that starts the module";
    else
        EXPECT_EQ(failingChecks(failures), fixture.fails) << fixture.fault;
    std::map<std::string, Outputs> outputs = expectedOutputs();
    const double timeout = std::string(fixture.fault) == "HANG_IN_HANDLER" ? 3 : 60;
    EXPECT_EQ(wholeOutput(fixture.path, 20, fixture.isolatedOnly, timeout),
              report(failures, fixture.isolatedOnly, outputs[fixture.fault]))
        << fixture.path;
}

INSTANTIATE_TEST_SUITE_P(Validator, WholeReport, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture>& each) {
                             return std::string(each.param.fault);
                         });

// Every report expected is a fixture's, and a file that is no module fails every check that
// starts it.
TEST(Validator, ExpectsReportsOfFixturesAndOfAFileThatIsNoModule) {
    std::set<std::string> listed;
    for (const Fixture& fixture : kFixtures)
        listed.insert(fixture.fault);
    for (const auto& [fault, failures] : expectedReports())
        EXPECT_TRUE(listed.count(fault)) << fault << " is no fixture of fixture_faults.def";

#if defined(_WIN32)
    const std::string notAModule = "cannot load MODULE: Windows error 193";
#else
    const std::string notAModule = "cannot load MODULE: invalid ELF header";
#endif
    EXPECT_EQ(wholeOutput(NOT_A_MODULE, 20),
              report(everyStartFails(notAModule, notAModule.c_str()), false));
}

namespace {

using zelk::host::CanvasCall;
using zelk::host::CanvasCallKind;
using Frame = std::vector<CanvasCall>;

// The panel for the roster and settings below, its rectangle at (10, 20).
Frame rightPanel(bool opponents) {
    return {setColor(0, 0, 0, 173),
            drawRect(10, 20, 310, 270),
            setPosition(25, 35),
            setColor(255, 255, 255, 255),
            drawString(opponents ? "ZELK/VAROZ" : "ZELK", 2.0f),
            setPosition(25, 70),
            drawString(opponents ? "Al: 1.00/0.75" : "Al: 1.00", 1.5f),
            setPosition(25, 90),
            drawString(opponents ? "FourteenChar...: 0.75/1.00" : "FourteenChars!: 0.75", 1.5f)};
}

using Settings = std::vector<std::pair<const char*, const char*>>;

// A host with the eight settings, at their defaults but for those that put the panel at (10, 20)
// of its 1000 x 400 canvas and then `changed`, and a roster of two counted players.
void setUpHost(zelk::host::Host& host, const Settings& changed) {
    for (const zelk::contract::Setting& setting : zelk::contract::kSettings)
        host.cvarManager()->registerCvar(setting.name, setting.defaultValue);
    host.setCanvasSize({1000, 400});
    for (const auto& [name, value] : Settings{{"bgX", "1"}, {"bgY", "5"}})
        host.setCvar(name, value);
    for (const auto& [name, value] : changed)
        host.setCvar(name, value);
    host.setPlayers(
        {{"Al", 0, 1, 0, 0, 0}, {"Skipped", 2, 5, 5, 5, 5}, {"FourteenChars!", 1, 0, 1, 0, 0}});
}

// What checkPanelFrame says of `frame` drawn in a host whose switches are as given.
std::string verdict(const Frame& frame, bool opponents, bool attached = true,
                    const char* enable = "1",
                    zelk::host::MatchMode mode = zelk::host::MatchMode::Online) {
    zelk::host::Host host;
    setUpHost(host, {{"enableBool", enable}, {"varozBool", opponents ? "1" : "0"}});
    host.setMode(mode);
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
    return zelk::contract::checkPanelFrame(host, attached).value_or("right");
}

} // namespace

// The frame check behind the validator's `frames` and the session fuzzer: each way a drawn panel
// can be wrong, one call changed, and what it says.
TEST(PanelCheck, NamesWhatIsWrongInAFrame) {
    EXPECT_EQ(verdict(rightPanel(false), false), "right");
    EXPECT_EQ(verdict(rightPanel(true), true), "right");
    EXPECT_EQ(verdict({}, false, false), "right");
    EXPECT_EQ(verdict({}, false, true, "0"), "right");
    EXPECT_EQ(verdict({}, false, true, "1", zelk::host::MatchMode::Offline), "right");
    EXPECT_EQ(verdict({}, false, true, "1", zelk::host::MatchMode::Spectating),
              "drew 0 calls, expected 9 for 2 counted players");
    EXPECT_EQ(verdict(rightPanel(false), false, false),
              "drew 9 calls while the panel should be down");
    EXPECT_EQ(verdict(rightPanel(false), false, true, "0"),
              "drew 9 calls while the panel should be down");
    EXPECT_EQ(verdict(rightPanel(false), false, true, "1", zelk::host::MatchMode::Offline),
              "drew 9 calls while the panel should be down");

    struct Case {
        bool opponents;
        size_t call;
        CanvasCall instead;
        const char* verdict;
    };
    const Case cases[] = {
        {false, 0, setColor(1, 0, 0, 173),
         "the background is SetColor 1 0 0 173, expected SetColor 0 0 0 173"},
        {false, 0, setColor(0, 1, 0, 173),
         "the background is SetColor 0 1 0 173, expected SetColor 0 0 0 173"},
        {false, 0, setColor(0, 0, 1, 173),
         "the background is SetColor 0 0 1 173, expected SetColor 0 0 0 173"},
        {false, 0, setColor(0, 0, 0, 172),
         "the background is SetColor 0 0 0 172, expected SetColor 0 0 0 173"},
        {false, 0, setPosition(0, 0),
         "the background is SetPosition 0 0, expected SetColor 0 0 0 173"},
        {false, 1, setPosition(10, 20),
         "the panel is SetPosition 10 20, expected DrawRect 10 20 310 270"},
        {false, 1, drawRect(0, 20, 300, 270),
         "the panel is DrawRect 0 20 300 270, expected DrawRect 10 20 310 270"},
        {false, 1, drawRect(10, 0, 310, 250),
         "the panel is DrawRect 10 0 310 250, expected DrawRect 10 20 310 270"},
        {false, 1, drawRect(10, 20, 309, 270),
         "the panel is DrawRect 10 20 309 270, expected DrawRect 10 20 310 270"},
        {false, 1, drawRect(10, 20, 310, 271),
         "the panel is DrawRect 10 20 310 271, expected DrawRect 10 20 310 270"},
        {false, 2, setPosition(26, 35), "the title is placed by SetPosition 26 35"},
        {false, 2, setPosition(25, 36), "the title is placed by SetPosition 25 36"},
        {false, 2, setColor(0, 0, 0, 0), "the title is placed by SetColor 0 0 0 0"},
        {false, 3, setColor(254, 255, 255, 255), "the text colour is SetColor 254 255 255 255"},
        {false, 3, setColor(255, 254, 255, 255), "the text colour is SetColor 255 254 255 255"},
        {false, 3, setColor(255, 255, 254, 255), "the text colour is SetColor 255 255 254 255"},
        {false, 3, setColor(255, 255, 255, 254), "the text colour is SetColor 255 255 255 254"},
        {false, 3, setPosition(0, 0), "the text colour is SetPosition 0 0"},
        {false, 4, drawString("ZELK/VAROZ", 2.0f), R"(the title is DrawString "ZELK/VAROZ" 2 2)"},
        {true, 4, drawString("ZELK", 2.0f), R"(the title is DrawString "ZELK" 2 2)"},
        {false, 4, drawString("ZELK", 1.5f), R"(the title is DrawString "ZELK" 1.5 1.5)"},
        {false, 4, setPosition(0, 0), "the title is SetPosition 0 0"},
        {false, 5, setPosition(24, 70), "row 0: placed by SetPosition 24 70"},
        {false, 7, setPosition(25, 89), "row 1: placed by SetPosition 25 89"},
        {false, 5, drawString("", 1.5f), R"(row 0: placed by DrawString "" 1.5 1.5)"},
        {false, 6, drawString("Al: 1.00", 2.0f), R"(row 0: DrawString "Al: 1.00" 2 2)"},
        {false, 6, setPosition(25, 70), "row 0: SetPosition 25 70"},
        {false, 6, drawString("Al: 1.01", 1.5f),
         R"(row 0: DrawString "Al: 1.01" 1.5 1.5 does not end in ": 1.00")"},
        {false, 6, drawString("Al:1.00", 1.5f),
         R"(row 0: DrawString "Al:1.00" 1.5 1.5 does not end in ": 1.00")"},
        {false, 6, drawString("Ab: 1.00", 1.5f),
         R"(row 0: DrawString "Ab: 1.00" 1.5 1.5 does not show the player's name)"},
        {false, 8, drawString("FourteenChar...: 0.75", 1.5f),
         R"(row 1: DrawString "FourteenChar...: 0.75" 1.5 1.5 does not show the player's name)"},
        {true, 6, drawString("Al: 1.00", 1.5f),
         R"(row 0: DrawString "Al: 1.00" 1.5 1.5 does not end in ": 1.00/0.75")"},
        {true, 6, drawString("Al: 1.00/1.00", 1.5f),
         R"(row 0: DrawString "Al: 1.00/1.00" 1.5 1.5 does not end in ": 1.00/0.75")"},
        {true, 8, drawString("FourteenChars!: 0.75/1.00", 1.5f),
         R"(row 1: DrawString "FourteenChars!: 0.75/1.00" 1.5 1.5 does not show the player's name)"},
        {true, 8, drawString("FourteenCha...: 0.75/1.00", 1.5f),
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

// The background the check holds a frame to, from the settings as the host reads them and its
// canvas: the corner at bgX % and bgY % of the canvas, in float and truncated toward zero, held
// at the 32-bit bounds, NaN as 0; the far corner bgWidth and bgHeight from it, saturated; the
// alpha bgOpacity's low 8 bits.
TEST(PanelCheck, PlacesTheBackgroundAsTheSettingsSay) {
    const int32_t max = INT32_MAX, min = INT32_MIN;
    const struct {
        Vector2 canvas;
        Settings settings;
        int32_t left, top, right, bottom, alpha;
    } cases[] = {
        {{1920, 1080}, {{"bgX", "87.0"}, {"bgY", "0.0"}}, 1670, 0, 1970, 250, 173},
        {{1280, 720}, {{"bgX", "87"}, {"bgY", "0"}}, 1113, 0, 1413, 250, 173},
        {{1920, 1080}, {{"bgX", "50.5"}, {"bgY", "87"}}, 969, 939, 1269, 1189, 173},
        {{1920, 1080}, {{"bgX", "100"}, {"bgY", "-0.5"}}, 1920, -5, 2220, 245, 173},
        // In float 52.5 % of 1920 is 1007.99994 and 70 % of 720 is 504; in double 1008 and
        // 503.99999999999994.
        {{1920, 720}, {{"bgX", "52.5"}, {"bgY", "70"}}, 1007, 504, 1307, 754, 173},
        {{1920, 1080}, {{"bgX", "1e30"}, {"bgY", "-1e30"}}, max, min, max, min + 250, 173},
        {{1920, 1080}, {{"bgX", "inf"}, {"bgY", "-inf"}}, max, min, max, min + 250, 173},
        {{1920, 1080}, {{"bgX", "nan"}, {"bgY", "abc"}}, 0, 0, 300, 250, 173},
        {{0, 0}, {{"bgX", "inf"}, {"bgY", "1e30"}}, 0, 0, 300, 250, 173}, // 0 x inf is NaN
        {{100, 1}, {{"bgX", "0x1p4"}, {"bgY", "1e3"}}, 16, 10, 316, 260, 173},
        {{1000, 400}, {{"bgWidth", "-300"}, {"bgHeight", "2147483647"}}, 10, 20, -290, max, 173},
        {{1000, 400}, {{"bgWidth", "87.9"}, {"bgHeight", "1e3"}}, 10, 20, 97, 21, 173},
        {{1000, 400}, {{"bgOpacity", "255"}}, 10, 20, 310, 270, 255},
        {{1000, 400}, {{"bgOpacity", "256"}}, 10, 20, 310, 270, 0},
        {{1000, 400}, {{"bgOpacity", "300"}}, 10, 20, 310, 270, 44},
        {{1000, 400}, {{"bgOpacity", "-1"}}, 10, 20, 310, 270, 255},
        {{1000, 400}, {{"bgOpacity", "-2147483649"}}, 10, 20, 310, 270, 0},
    };
    for (const auto& c : cases) {
        zelk::host::Host host;
        setUpHost(host, c.settings);
        host.setCanvasSize(c.canvas);
        host.setMode(zelk::host::MatchMode::Online);
        const std::vector<std::string> lines = zelk::contract::expectedPanelLines(host, true);
        ASSERT_GE(lines.size(), 2u);
        const std::string where = c.settings.front().first + std::string(" ") +
                                  c.settings.front().second + " on " + std::to_string(c.canvas.X) +
                                  "x" + std::to_string(c.canvas.Y);
        EXPECT_EQ(lines[0], "SetColor 0 0 0 " + std::to_string(c.alpha)) << where;
        EXPECT_EQ(lines[1], "DrawRect " + std::to_string(c.left) + " " + std::to_string(c.top) +
                                " " + std::to_string(c.right) + " " + std::to_string(c.bottom))
            << where;
    }
}

// Each check in a process of its own, as users run them, gives the report it gives in this
// process: the same random numbers and the same messages. A C++ exception out of the module is
// caught in this process too.
TEST(Validator, GivesTheSameReportsInProcessesOfTheirOwn) {
    const char* modules[] = {
        zelk::test::pluginPath(),   FAULTY_DRAWS_TWICE,      FAULTY_WRONG_ROW,
        FAULTY_LEAVES_HOOK,         FAULTY_THROWS_IN_ONLOAD, FAULTY_THROWS_IN_UNLOAD,
        FAULTY_THROWS_IN_DELETE_ME, FAULTY_TEXT_NOT_UTF8,    NOT_A_MODULE};
    const std::string unguarded = zelk::sim::kUnguardedNote + std::string("\n");
    for (const char* path : modules) {
        std::string inProcess = wholeOutput(path, 20);
        const size_t note = inProcess.find(unguarded);
        ASSERT_NE(note, std::string::npos) << inProcess;
        EXPECT_EQ(wholeOutput(path, 20, true), inProcess.erase(note, unguarded.size())) << path;
    }
}

// --only and --skip choose checks; each chosen check gets the random numbers it gets in a whole
// run, so its verdict, and the step named in it, are the same.
TEST(Validator, RunsTheChosenChecksEachWithItsOwnRandomNumbers) {
    const std::string whole = wholeOutput(FAULTY_WRONG_ROW, 3);
    const size_t framesLine = whole.find("FAIL frames: ");
    ASSERT_NE(framesLine, std::string::npos) << whole;
    const std::string framesVerdict =
        whole.substr(framesLine, whole.find('\n', framesLine) + 1 - framesLine);

    zelk::sim::ValidateOptions options;
    options.modulePath = FAULTY_WRONG_ROW;
    options.seed = 20261215;
    options.cycles = 3;
    options.shrinkSeconds = 0;
    options.only = {"cycles", "frames"};
    options.skip = {"cycles"};
    std::ostringstream out;
    EXPECT_EQ(zelk::sim::validateModule(options, out), 1);
    EXPECT_EQ(out.str(), "# module " + std::string(FAULTY_WRONG_ROW) +
                             "\n# seed 20261215 (replay with --seed 20261215)\n" +
                             zelk::sim::kUnguardedNote + "\n" + framesVerdict +
                             "0 passed, 1 failed\n");

    options.only.clear();
    options.skip = {"frames", "visibility"};
    out.str("");
    EXPECT_EQ(zelk::sim::validateModule(options, out), 0);
    EXPECT_NE(out.str().find("7 passed, 0 failed"), std::string::npos) << out.str();
}

// In this process nothing is guarded, and footprint checks only the threads: a module that leaves
// one running fails it, one that joins its thread passes.
TEST(Validator, CountsTheThreadsLeftRunningInThisProcess) {
    const std::pair<const char*, const char*> cases[] = {
        {FAULTY_THREAD_JOINED, "PASS footprint\n1 passed, 0 failed\n"},
        {FAULTY_THREAD_LEFT_RUNNING, "FAIL footprint: 1 thread left running after the module was "
                                     "unloaded\n0 passed, 1 failed\n"},
    };
    for (const auto& [path, verdict] : cases) {
        zelk::sim::ValidateOptions options;
        options.modulePath = path;
        options.seed = 7;
        options.only = {"footprint"};
        std::ostringstream out;
        zelk::sim::validateModule(options, out);
        EXPECT_EQ(out.str(), "# module " + std::string(path) +
                                 "\n# seed 7 (replay with --seed 7)\n" + zelk::sim::kUnguardedNote +
                                 "\n" + verdict);
    }
}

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
    // The times vary from run to run; everything else is as written.
    const std::string json =
        std::regex_replace(read.str(), std::regex(R"("seconds": [0-9.e+-]+)"), "\"seconds\": S");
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

namespace {

using zelk::sim::Scenario;
using zelk::sim::Step;
using zelk::sim::StepKind;

Step eventStep(const char* name) {
    Step step;
    step.kind = StepKind::Event;
    step.event = name;
    return step;
}

Step framesStep(int64_t frames) {
    Step step;
    step.kind = StepKind::Frames;
    step.frames = frames;
    return step;
}

// Frames drawn after the first event `name`, or -1 when it never comes.
int64_t framesAfter(const Scenario& scenario, const char* name) {
    int64_t frames = -1;
    for (const Step& step : scenario.steps) {
        if (frames < 0 && step.kind == StepKind::Event && step.event == name) frames = 0;
        if (frames >= 0 && step.kind == StepKind::Frames) frames += step.frames;
    }
    return frames;
}

} // namespace

// The shrinker on failures whose cause is known: it removes every step and value that the failure
// does not need, folds what the steps before it leave into the start, merges frames and draws no
// more of them than needed, and says the case is minimal.
TEST(Shrinker, KeepsOnlyWhatTheFailureNeeds) {
    const char* open = zelk::contract::kOpenScoreboard;
    Scenario noisy;
    noisy.players = {{"Al", 0, 1, 2, 3, 4}, {"Bea", 1, 9, 0, 0, 0}};
    for (int i = 0; i < 300; ++i) {
        if (i % 7 == 3) {
            Step set;
            set.kind = StepKind::Set;
            set.settings = {{"bgX", "nan", {}}, {"varozBool", "1", {}}};
            noisy.steps.push_back(set);
        }
        if (i == 40) noisy.steps.push_back(eventStep(open));
        if (i % 11 == 0) noisy.steps.push_back(eventStep(zelk::contract::kGameStarted));
        if (i % 13 == 5) {
            Step roster;
            roster.kind = StepKind::Players;
            roster.players = {{"Cy", 0, 1, 1, 1, 1}, {"Bea", 1, 100 + i, 0, 0, 0}, {"Di", 4, 0}};
            noisy.steps.push_back(roster);
        }
        noisy.steps.push_back(framesStep(1));
    }
    // Fails once 100 frames have come after the scoreboard opened, at the step that draws the
    // 100th.
    const zelk::sim::Trial afterOpen = [&](const Scenario& c) -> std::optional<int64_t> {
        if (framesAfter(c, open) < 100) return {};
        return static_cast<int64_t>(c.steps.size());
    };
    const auto later = std::chrono::steady_clock::now() + std::chrono::hours(1);
    zelk::sim::Shrunk shrunk = zelk::sim::shrinkCase(noisy, 0, afterOpen, later);
    EXPECT_TRUE(shrunk.minimal);
    EXPECT_TRUE(shrunk.scenario.players.empty());
    Scenario smallest = noisy;
    smallest.players.clear();
    smallest.steps = {eventStep(open), framesStep(100)};
    EXPECT_EQ(zelk::sim::scenarioJson(shrunk.scenario), zelk::sim::scenarioJson(smallest));

    // Fails while a roster holds Bea with 3 goals or more: one roster of her, with 3.
    const zelk::sim::Trial beaScores = [](const Scenario& c) -> std::optional<int64_t> {
        for (const Step& step : c.steps)
            for (const zelk::host::Player& player : step.players)
                if (player.name == "Bea" && player.goals >= 3) return 0;
        return {};
    };
    shrunk =
        zelk::sim::shrinkCase(noisy, static_cast<int64_t>(noisy.steps.size()), beaScores, later);
    EXPECT_TRUE(shrunk.minimal);
    ASSERT_EQ(shrunk.scenario.steps.size(), 1u) << zelk::sim::scenarioJson(shrunk.scenario);
    ASSERT_EQ(shrunk.scenario.steps[0].players.size(), 1u);
    const zelk::host::Player& bea = shrunk.scenario.steps[0].players[0];
    EXPECT_EQ(bea.name, "Bea");
    EXPECT_EQ(bea.goals, 3);
    EXPECT_EQ(bea.team, 0);

    // Fails while an update gives someone 7 goals: the update stays within the roster it meets.
    Scenario updated = noisy;
    Step update;
    update.kind = StepKind::Update;
    update.update.index = 2;
    update.update.goals = 7;
    updated.steps.push_back(update);
    const zelk::sim::Trial sevenGoals = [](const Scenario& c) -> std::optional<int64_t> {
        for (const Step& step : c.steps)
            if (step.kind == StepKind::Update && step.update.goals == 7) return 0;
        return {};
    };
    shrunk = zelk::sim::shrinkCase(updated, static_cast<int64_t>(updated.steps.size()), sevenGoals,
                                   later);
    Scenario valid;
    zelk::sim::ScenarioError invalid;
    EXPECT_TRUE(zelk::sim::parseScenario(zelk::sim::scenarioJson(shrunk.scenario), valid, invalid))
        << invalid.pointer << ": " << invalid.message;
    // The roster the update needs is where the case starts.
    EXPECT_EQ(shrunk.scenario.steps.size(), 1u) << zelk::sim::scenarioJson(shrunk.scenario);
    EXPECT_EQ(shrunk.scenario.players.size(), 3u) << zelk::sim::scenarioJson(shrunk.scenario);

    // Fails once 100 frames have come after the scoreboard opened with varozBool 1: the setting,
    // left by the steps before, goes into the start, with no step of its own.
    const zelk::sim::Trial varozOpen = [&](const Scenario& c) -> std::optional<int64_t> {
        std::string varoz = "0";
        for (const zelk::sim::Setting& setting : c.settings)
            if (setting.name == "varozBool") varoz = setting.value;
        for (const Step& step : c.steps) {
            if (step.kind == StepKind::Event && step.event == open) break;
            for (const zelk::sim::Setting& setting : step.settings)
                if (setting.name == "varozBool") varoz = setting.value;
        }
        if (varoz != "1" || framesAfter(c, open) < 100) return {};
        return static_cast<int64_t>(c.steps.size());
    };
    shrunk = zelk::sim::shrinkCase(noisy, 0, varozOpen, later);
    smallest.settings = {{"varozBool", "1", {}}};
    EXPECT_EQ(zelk::sim::scenarioJson(shrunk.scenario), zelk::sim::scenarioJson(smallest));

    // Fails at the frame that draws the 401st row (one a frame for each player of the roster
    // then) when that row is Cy's, as a module that counts the rows it draws would: the rosters
    // become one of Cy, and the frames are as many as put her on that row.
    const zelk::sim::Trial cysRow = [](const Scenario& c) -> std::optional<int64_t> {
        const std::vector<zelk::host::Player>* roster = &c.players;
        int64_t rows = 0;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            if (c.steps[i].kind == StepKind::Players) roster = &c.steps[i].players;
            if (c.steps[i].kind != StepKind::Frames || roster->empty()) continue;
            const auto players = static_cast<int64_t>(roster->size());
            if (rows + c.steps[i].frames * players < 401) {
                rows += c.steps[i].frames * players;
                continue;
            }
            if ((*roster)[static_cast<size_t>((400 - rows) % players)].name != "Cy") return {};
            return static_cast<int64_t>(i + 1);
        }
        return {};
    };
    ASSERT_TRUE(cysRow(noisy));
    shrunk = zelk::sim::shrinkCase(noisy, *cysRow(noisy), cysRow, later);
    EXPECT_TRUE(shrunk.minimal);
    Scenario cy;
    cy.players = {{"Cy", 0, 0, 0, 0, 0}};
    cy.steps = {framesStep(401)};
    EXPECT_EQ(zelk::sim::scenarioJson(shrunk.scenario), zelk::sim::scenarioJson(cy));

    // Fails at a frame after the scoreboard opened with Cy and Di in the roster: their roster goes
    // into the start, past the event the fold cannot take.
    Scenario twoOfThem;
    Step roster;
    roster.kind = StepKind::Players;
    roster.players = {{"Cy", 0, 1, 1, 1, 1}, {"Bea", 1, 2, 0, 0, 0}, {"Di", 1, 0}};
    twoOfThem.steps = {framesStep(3), eventStep(open), framesStep(2), roster, framesStep(5)};
    const zelk::sim::Trial cyAndDi = [&](const Scenario& c) -> std::optional<int64_t> {
        const std::vector<zelk::host::Player>* players = &c.players;
        bool opened = false;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            if (c.steps[i].kind == StepKind::Players) players = &c.steps[i].players;
            opened = opened || (c.steps[i].kind == StepKind::Event && c.steps[i].event == open);
            const auto named = [&](const char* name) {
                return std::ranges::count(*players, name, &zelk::host::Player::name) > 0;
            };
            if (opened && c.steps[i].kind == StepKind::Frames && named("Cy") && named("Di"))
                return static_cast<int64_t>(i + 1);
        }
        return {};
    };
    shrunk = zelk::sim::shrinkCase(twoOfThem, 5, cyAndDi, later);
    Scenario cyAndDiOpen;
    cyAndDiOpen.players = {{"Cy", 0, 0, 0, 0, 0}, {"Di", 0, 0, 0, 0, 0}};
    cyAndDiOpen.steps = {eventStep(open), framesStep(1)};
    EXPECT_EQ(zelk::sim::scenarioJson(shrunk.scenario), zelk::sim::scenarioJson(cyAndDiOpen));

    // Out of time, it gives what it has, and says so: a shrinker that keeps every step, which the
    // checks above tell from one that works.
    shrunk = zelk::sim::shrinkCase(noisy, 0, afterOpen, std::chrono::steady_clock::now());
    EXPECT_FALSE(shrunk.minimal);
    EXPECT_EQ(shrunk.scenario.steps.size(), noisy.steps.size());
    EXPECT_NE(zelk::sim::scenarioJson(shrunk.scenario), zelk::sim::scenarioJson(smallest));
}

TEST(Shrinker, MasksTheNumbersOfAMessage) {
    const std::pair<const char*, const char*> cases[] = {
        {R"(frame 956: row 6: DrawString "Bea: -6817673.00" 1.5 1.5 does not end in ": 1.00")",
         R"(frame #: row #: DrawString "Bea: #" # # does not end in ": #")"},
        {"the module crashed (SIGSEGV, signal 11) during random step 1636 of 5464: drawing frame "
         "450 "
         "(seed 20261215)",
         "the module crashed (SIGSEGV, signal #) during random step # of #: drawing frame # (seed "
         "#)"},
        {"cycle 2: 1 host objects alive", "cycle #: # host objects alive"},
        {"a-b 1.x -.5 v2", "a-b #.x -.# v#"},
    };
    for (const auto& [message, masked] : cases)
        EXPECT_EQ(zelk::sim::maskNumbers(message), masked);
}

namespace {

// The case files written under `folder` by a run that shrank the failures of `module`: check
// name -> case.
std::map<std::string, Scenario> casesIn(const std::filesystem::path& folder) {
    std::map<std::string, Scenario> cases;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(file.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        zelk::sim::ScenarioError error;
        EXPECT_TRUE(zelk::sim::parseScenario(text.str(), cases[file.path().stem().string()], error))
            << file.path() << ": " << error.pointer << ": " << error.message;
    }
    return cases;
}

size_t playersIn(const Scenario& scenario) {
    size_t players = scenario.players.size();
    for (const Step& step : scenario.steps)
        players += step.players.size();
    return players;
}

} // namespace

// Each fixture that fails a random check, run as users run the validator: its failure comes with
// a case of a handful of steps and players, written where --cases says, which fails when played
// again with every rule (as zelk-sim --check plays it) and which the sound module passes.
TEST(Validator, ShrinksEachRandomFailureToAHandfulOfSteps) {
    const struct {
        const char* path;
        const char* check;
        size_t steps; // at most
        double timeout = zelk::sim::kDefaultCheckTimeout;
    } cases[] = {
        {FAULTY_CRASH_ON_FRAME, "frames", 2},
        {FAULTY_DRAWS_TWICE, "visibility", 3},
#if defined(ZELK_SHRINK_EVERY_FIXTURE)
        // The rest in the builds that take the time: tens to hundreds of trials each, each a
        // child process. The shrinker is the same code in every build; the cases it finds are in
        // tests/sim/cases/, and --check plays them in every build.
        {FAULTY_CRASH_ON_FRAME, "visibility", 2},
        {FAULTY_DRAWS_TWICE, "frames", 5},
        {FAULTY_FRAME_KEEPS_OBJECT, "frames", 3},
        {FAULTY_HANG_IN_HANDLER, "frames", 1, 1.0},
        {FAULTY_WRONG_ROW, "frames", 5}, // about 110 trials
        {FAULTY_WRONG_CORNER, "frames", 3},
        {FAULTY_WRONG_SIZE, "frames", 4},
        {FAULTY_WRONG_ALPHA, "frames", 4},
#endif
    };
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zelk-cases";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.check);
        std::filesystem::remove_all(folder);
        zelk::sim::ValidateOptions options;
        options.modulePath = c.path;
        options.seed = 20261215;
        options.only = {c.check};
        options.checkProgram = ZELK_SIM_PROGRAM;
        options.timeoutSeconds = c.timeout;
        options.shrinkSeconds = 600; // not reached, even by a slow build
        options.casesDir = (folder / "cases").string();
        std::ostringstream out;
        EXPECT_EQ(zelk::sim::validateModule(options, out), 1);
        const std::string report = out.str();
        EXPECT_NE(report.find(", minimal, after "), std::string::npos) << report;
        EXPECT_NE(report.find("  replay: zelk-sim --check " + *options.casesDir), std::string::npos)
            << report;
        const std::map<std::string, Scenario> found = casesIn(folder / "cases");
        ASSERT_EQ(found.size(), 1u) << report;
        const Scenario& shrunk = found.begin()->second;
        EXPECT_EQ(found.begin()->first, c.check);
        EXPECT_LE(shrunk.steps.size(), c.steps) << report;
        EXPECT_LE(playersIn(shrunk), 1u) << report;
        // Every step the report prints is the file's.
        for (const std::string& line : zelk::sim::caseLines({shrunk, true, 0, {}}))
            EXPECT_NE(report.find("\n    " + line + "\n"), std::string::npos) << line;

        const zelk::sim::Verdict faulty =
            zelk::sim::runCaseIsolated(shrunk, "all", options, ZELK_SIM_PROGRAM);
        EXPECT_TRUE(faulty.failure.has_value());
        options.modulePath = zelk::test::pluginPath();
        const zelk::sim::Verdict sound =
            zelk::sim::runCaseIsolated(shrunk, "all", options, ZELK_SIM_PROGRAM);
        EXPECT_FALSE(sound.failure) << *sound.failure;
    }
    std::filesystem::remove_all(folder);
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
            EXPECT_NE(printed.find("\n2 passed, 7 failed\n"), std::string::npos) << printed;
            for (const char c : printed) // printable ASCII, UTF-8 aside, and line ends
                EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << printed;

            nlohmann::json json;
            {
                std::ifstream jsonFile(*options.jsonPath);
                json = nlohmann::json::parse(jsonFile, nullptr, false);
            }
            ASSERT_FALSE(json.is_discarded());
            ASSERT_EQ(json["checks"].size(), 9u);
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
            EXPECT_STREQ(suite.attribute("failures").value(), "7");
            // A failure's text is its reason, then its case, one step a line.
            const pugi::xml_node frames =
                suite.find_child_by_attribute("testcase", "name", "frames").child("failure");
            EXPECT_TRUE(std::string(frames.text().get())
                            .starts_with(std::string(frames.attribute("message").value()) +
                                         "\n{\"canvas\":["))
                << frames.text().get();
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

// What a stream kept, whatever the sizes it came in: its byte count, its first 2048 bytes and
// its last 2048 after them; and how the report shows a little of it.
TEST(CapturedOutput, KeepsTheFirstAndTheLastBytes) {
    std::string written;
    for (int i = 0; written.size() < 10000; ++i)
        written += std::to_string(i) + ",";
    for (const size_t total : {size_t{0}, size_t{100}, size_t{2048}, size_t{3000}, size_t{10000}})
        for (const size_t piece : {size_t{1}, size_t{7}, size_t{2049}, size_t{10000}}) {
            SCOPED_TRACE(std::to_string(total) + " bytes in pieces of " + std::to_string(piece));
            zelk::sim::CapturedOutput kept;
            for (size_t at = 0; at < total; at += piece)
                zelk::sim::keepOutput(
                    kept, std::string_view(written).substr(at, std::min(piece, total - at)));
            EXPECT_EQ(kept.bytes, total);
            EXPECT_EQ(kept.head, written.substr(0, std::min<size_t>(total, 2048)));
            const size_t tail = std::min<size_t>(total - kept.head.size(), 2048);
            EXPECT_EQ(kept.tail, written.substr(total - tail, tail));
        }

    zelk::sim::CapturedStreams output;
    zelk::sim::keepOutput(output.standardError, "one\ntwo \x1b[31m\xff\n\nthree");
    EXPECT_EQ(zelk::sim::outputLines(output),
              (std::vector<std::string>{"stderr: 21 bytes", "  | one", "  | two \\x1b[31m\\xff",
                                        "  | ", "  | three"}));
}

#if !defined(_WIN32)
// A child that starts processes and ends, leaving them running: they are counted, and gone once
// runChild returns; what the child wrote is captured. (A module cannot start one in a check's
// child process, so a shell stands in for it.)
TEST(ChildProcess, EndsWhatTheChildLeftRunning) {
    zelk::sim::ChildEnd end;
    std::string error;
    ASSERT_TRUE(zelk::sim::runChild("/bin/sh", {"-c", "sleep 60 & echo $!; sleep 60 & echo $!"}, 60,
                                    end, error))
        << error;
    EXPECT_EQ(end.how, zelk::sim::ChildEnd::Exited);
    EXPECT_EQ(end.leftBehind, 2);
    EXPECT_EQ(end.output.standardError.bytes, 0u);
    std::istringstream pids(end.output.standardOutput.head);
    int count = 0;
    for (std::string pid; std::getline(pids, pid); ++count) {
        // Gone, or a zombie that nothing has reaped yet.
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        if (std::getline(stat, line)) {
            EXPECT_EQ(line.substr(line.rfind(')') + 2, 1), "Z") << line;
        }
    }
    EXPECT_EQ(count, 2);

    // Stopped at its time limit, with what it started.
    ASSERT_TRUE(
        zelk::sim::runChild("/bin/sh", {"-c", "sleep 60 & sleep 60 & wait"}, 0.5, end, error));
    EXPECT_EQ(end.how, zelk::sim::ChildEnd::TimedOut);
    EXPECT_EQ(end.leftBehind, 2);
}
#endif

// --only-failed prints the seed, the failures, their cases and the closing line, and nothing else.
TEST(Validator, OnlyFailedLeavesOutWhatPassed) {
    zelk::sim::ValidateOptions options;
    options.modulePath = FAULTY_DRAWS_TWICE;
    options.seed = 20261215;
    options.cycles = 3;
    options.onlyFailed = true;
    std::ostringstream out;
    EXPECT_EQ(zelk::sim::validateModule(options, out), 1);
    EXPECT_EQ(out.str(),
              R"(# seed 20261215 (replay with --seed 20261215)
)" + std::string(zelk::sim::kUnguardedNote) +
                  R"(
FAIL visibility: step 120 (Function ProjectX.GRI_X.EventGameStarted): 2 registrations
  case: 2 steps, minimal, after 23 trials
    {"canvas":[1920,1080],"mode":"online","settings":{"alwaysOn":"1"},"players":[]}
    {"event":"Function ProjectX.GRI_X.EventGameStarted"}
    {"event":"Function ProjectX.GRI_X.EventGameStarted"}
FAIL frames: frame 59: drew 26 calls, expected 13 for 4 counted players
  case: 3 steps, minimal, after 42 trials
    {"canvas":[1920,1080],"mode":"online","settings":{"alwaysOn":"1"},"players":[]}
    {"event":"Function ProjectX.GRI_X.EventGameStarted"}
    {"event":"Function ProjectX.GRI_X.EventGameStarted"}
    {"frames":1}
7 passed, 2 failed
)");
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
    EXPECT_TRUE(text.ends_with("\n" + more)) << text;
    EXPECT_EQ(static_cast<size_t>(std::ranges::count(text, '\n')), 1 + zelk::sim::kPrintedSteps + 1)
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
