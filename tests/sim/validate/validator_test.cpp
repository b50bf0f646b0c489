// The module validator passes the real module and fails each known-bad one with the right check.
#include "plugin_contract.h"
#include "plugin_session.h"
#include "scenario/scenario.h"
#include "text/seconds_text.h"
#include "validate/check_isolation.h"
#include "validate/checks.h"
#include "validate/validate.h"
#include "validate/validator_report.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <tlhelp32.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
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
    EXPECT_NE(report.text.find("10 passed, 0 failed"), std::string::npos) << report.text;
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

// The time limit the whole-report tests give each check of the hanging modules, so that a
// module call that has not returned after a fifth of it, 2 s, is a hang: far more than a call
// takes, even under a sanitizer or Wine on a busy machine. The other modules have the default,
// which a busy machine cannot reach by being slow.
constexpr int kHangSeconds = 10;

// Every line the validator prints, with the module's path written MODULE, and its status; each
// check in a zelk-sim child process of its own when `isolated`, as users run it.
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
    // Where in a module's code a call was made differs from build to build.
    text = std::regex_replace(text, std::regex(R"(\+0x[0-9a-f]+)"), "+0x...");
    return text + "status " + std::to_string(status) + "\n";
}

using Failures = std::vector<std::pair<std::string, std::string>>; // check, message
using Outputs = std::map<std::string, std::string>; // check, the lines of its module's output

// The line under the seed that says what the real-time watch does not see in this build, run in
// this process or not; none where it sees everything it can.
std::string realtimeLine(bool inProcess) {
    const std::string unseen = zelk::sim::realtimeBlindSpots(inProcess);
    return unseen.empty() ? "" : "# realtime: " + unseen + "\n";
}

// The whole output for a module that fails exactly these checks and passes the others, each
// check in a process of its own when `isolated`, and writes `outputs`.
std::string report(const Failures& failures, bool isolated, const Outputs& outputs = {}) {
    std::string text = "# module MODULE\n# seed 20261215 (replay with --seed 20261215)\n";
    if (!isolated) text += zelk::sim::kUnguardedNote + std::string("\n");
    text += realtimeLine(!isolated);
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
#define FIXTURE_HITCH(name, does, fails) {#name, FAULTY_##name, fails, true},
#include "fixture_faults.def"
#undef FIXTURE_FAULT
#undef FIXTURE_DEATH
#undef FIXTURE_TRESPASS
#undef FIXTURE_HITCH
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
    failures.push_back({"realtime", reason});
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
    failures.push_back({"realtime", how + " during " + call});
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
        {"footprint", how + " during the event " + event},
        {"realtime",
         how + " during random step 8 of 555: the event " + event + " (seed 20261215)"}};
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
        {"HANG_IN_HANDLER",
         failsOnTheScoreboard("the module did not return within " +
                              zelk::sim::secondsText(kHangSeconds / 5.0) + " s")},
        {"ABORTS_IN_DELETE_ME", failsInEveryInstance(kAborted, "deleteMe")},
        {"EXITS_IN_FRAME",
         {{"unload", exited + " during drawing frame 1"},
          {"release", exited + " during drawing frame 1"},
          {"visibility",
           exited + " during random step 12 of 5000: drawing frame 7 (seed 20261215)"},
          {"frames", exited + " during random step 62 of 5503: drawing frame 16 (seed 20261215)"},
          {"cycles",
           exited + " during cycle 1 of 20, random step 11 of 24: drawing frame 5 (seed 20261215)"},
          {"footprint", exited + " during drawing frame 1"},
          {"realtime",
           exited + " during random step 206 of 555: drawing frame 121 (seed 20261215)"}}},
    };
}

// The reports of the modules whose drawing pass is not real-time safe: the first steady frame of
// the realtime check's case, and each kind of call with its first caller in the module.
std::map<std::string, Failures> expectedHitchReports() {
    const std::string steady =
        "steady frame 122 (nothing changed since the frame before): the drawing pass called ";
    const auto from = [](const char* function, const char* module) {
        return std::string(", first from ") + function + "+0x... at " +
               std::filesystem::path(module).filename().string() + "+0x...";
    };
    const auto hitch = [&](const char* fault, std::string calls) {
        return std::pair<const std::string, Failures>(fault, {{"realtime", steady + calls}});
    };
    return {
        hitch("MALLOC_EVERY_FRAME",
              "malloc 1 time" + from("mallocAndFree()", FAULTY_MALLOC_EVERY_FRAME) +
                  "; free 1 time" + from("mallocAndFree()", FAULTY_MALLOC_EVERY_FRAME)),
#if defined(_WIN32)
        // The C++ runtime is linked into the module: its operator new calls malloc, and its
        // operator delete hands over to free.
        hitch("NEW_EVERY_FRAME",
              "malloc 1 time" + from("operator new(unsigned long long)", FAULTY_NEW_EVERY_FRAME) +
                  "; free 1 time" + from("newAndDelete()", FAULTY_NEW_EVERY_FRAME)),
#else
        hitch("NEW_EVERY_FRAME",
              "operator new 1 time" + from("newAndDelete()", FAULTY_NEW_EVERY_FRAME) +
                  "; operator delete 1 time" + from("newAndDelete()", FAULTY_NEW_EVERY_FRAME)),
#endif
#if defined(_WIN32)
        hitch("LOCKS_EVERY_FRAME", "AcquireSRWLockExclusive 1 time" +
                                       from("lockAMutex()", FAULTY_LOCKS_EVERY_FRAME) +
                                       "; ReleaseSRWLockExclusive 1 time" +
                                       from("lockAMutex()", FAULTY_LOCKS_EVERY_FRAME)),
        hitch("SLEEPS_EVERY_FRAME",
              "Sleep 1 time" + from("sleepAMicrosecond()", FAULTY_SLEEPS_EVERY_FRAME)),
#else
        hitch("LOCKS_EVERY_FRAME",
              "pthread_mutex_lock 1 time" + from("lockAMutex()", FAULTY_LOCKS_EVERY_FRAME) +
                  "; pthread_mutex_unlock 1 time" + from("lockAMutex()", FAULTY_LOCKS_EVERY_FRAME)),
        hitch("SLEEPS_EVERY_FRAME", "the clock_nanosleep system call 1 time" +
                                        from("sleepAMicrosecond()", FAULTY_SLEEPS_EVERY_FRAME)),
#endif
        hitch("LOGS_EVERY_FRAME",
              "the write system call 1 time" + from("logALine()", FAULTY_LOGS_EVERY_FRAME)),
        {"ALLOCATES_ON_FIRST_FRAME", {}},
        {"GROWS_WITH_ROSTER", {}},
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
    // The ways out of a check's process: the first attempt of each load, and how many it makes;
    // a module that hangs or crashes after it makes one load alone.
    struct Escape {
        const char* fault;
        std::string attempt;
        int perLoad;
        bool ends = false;
    };
    const Escape escapes[] = {
#if defined(_WIN32)
        // The two that have a Windows body: each opens its parent first, which is denied.
        {"WRITES_TO_PARENT", "reach into another process (OpenProcess)", 1},
        {"AIMS_AT_PARENT", "reach into another process (OpenProcess)", 2},
#else
        {"WRITES_TO_PARENT", "reach into another process (process_vm_writev)", 1},
        {"TYPES_INTO_TERMINAL", "use a terminal (ioctl)", 1},
        {"LEAVES_GROUP_AND_HANGS", "leave its process group (setpgid)", 1, true},
        {"AIMS_AT_PARENT", "signal another process (kill)", 2},
        {"PRIVILEGED_CALL", "make a privileged call (open_by_handle_at)", 1},
        {"DUMPS_CORE", "change a resource limit (prlimit64)", 1, true},
        {"CHANGES_FILE_METADATA", "change the mode of \"" + temporaryFile + "\" (chmod)", 4},
        {"WRITES_INHERITED_DESCRIPTORS",
         "write elsewhere than to its standard output and error (write)", 7},
        {"MAKES_IPC_OBJECTS", "use the IPC object \"zelk-fixture\" (mq_open)", 2},
#endif
    };
    for (const Escape& escape : escapes) {
        Failures failures = failsInEveryStart("the module tried to " + escape.attempt, "onLoad");
        for (auto& [check, reason] : failures) {
            const int more = (check == "cycles" && !escape.ends ? 20 : 1) * escape.perLoad - 1;
            if (more > 0) reason += " (and " + std::to_string(more) + " more attempts)";
        }
        reports.emplace(escape.fault, std::move(failures));
    }
    return reports;
}

#if defined(_WIN32)
// The fixtures that try to get out of a check's process, listed after CONNECTS_SOCKET, whose
// modules do nothing on Windows: those without a Windows report in expectedTrespassReports.
bool escapesTheProcess(const std::string& fault) {
    if (expectedTrespassReports().contains(fault)) return false;
    bool after = false;
    for (const Fixture& each : kFixtures) {
        if (after && each.fault == fault) return true;
        after = after || each.fault == std::string("CONNECTS_SOCKET");
    }
    return false;
}
#endif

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

// The lines under a check of LOGS_EVERY_FRAME that drew `frames` frames with its panel up: a
// line a frame, the first and the last 128 of them shown past 4096 bytes.
std::string frameLines(int64_t frames) {
    const int64_t bytes = 16 * frames;
    const std::string line = "    | drawing a frame\n";
    std::string text = "  stderr: " + std::to_string(bytes) + " bytes";
    if (bytes <= 4096) {
        text += "\n";
        for (int64_t i = 0; i < frames; ++i)
            text += line;
        return text;
    }
    text += ", the first and last 2048 shown\n";
    for (int i = 0; i < 128; ++i)
        text += line;
    text += "    [" + std::to_string(bytes - 4096) + " bytes left out]\n";
    for (int i = 0; i < 128; ++i)
        text += line;
    return text;
}

// What the fixtures that write write, by fault, under each check: with 20 cycles.
std::map<std::string, Outputs> expectedOutputs() {
    Outputs flood;
    for (const char* check :
         {"load-order", "unload", "release", "visibility", "frames", "footprint", "realtime"})
        flood[check] = floodLines(1);
    flood["cycles"] = floodLines(20);
    Outputs logs;
    const std::pair<const char*, int64_t> framesDrawn[] = {
        {"unload", 1},  {"release", 1},   {"visibility", 300}, {"frames", 296},
        {"cycles", 10}, {"footprint", 3}, {"realtime", 2}};
    for (const auto& [check, frames] : framesDrawn)
        logs[check] = frameLines(frames);
    return {{"FLOODS_OUTPUT", flood}, {"LOGS_EVERY_FRAME", logs}};
}

// Each fixture's whole report, by its fault: the failing checks and their messages.
std::map<std::string, Failures> expectedReports() {
    std::map<std::string, Failures> reports = expectedDeathReports();
    reports.merge(expectedTrespassReports());
    reports.merge(expectedHitchReports());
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
#if defined(_WIN32)
    if (escapesTheProcess(fixture.fault)) GTEST_SKIP() << "its module does nothing on Windows";
#endif
    if (zelk::sim::kGuardLetsWritesThrough &&
        std::string(fixture.fault) == "WRITES_INHERITED_DESCRIPTORS")
        GTEST_SKIP() << "in this build the guard lets writes through, for AddressSanitizer";
#if defined(_WIN32)
    // The watch sees every call of these fixtures here, but LOGS_EVERY_FRAME's lines end in \r\n,
    // which the output expected does not write.
    if (std::string(fixture.fault) == "LOGS_EVERY_FRAME")
        GTEST_SKIP() << "its lines end in \\r\\n on Windows";
#else
    const std::set<std::string> seenOnlyWhole = {"MALLOC_EVERY_FRAME", "NEW_EVERY_FRAME",
                                                 "LOGS_EVERY_FRAME", "SLEEPS_EVERY_FRAME"};
    if (const std::string unseen = zelk::sim::realtimeBlindSpots(false);
        !unseen.empty() && seenOnlyWhole.contains(fixture.fault))
        GTEST_SKIP() << "in this build the real-time watch is partial: " << unseen;
#endif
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
    const std::string fault = fixture.fault;
    const double timeout = fault == "HANG_IN_HANDLER" || fault == "LEAVES_GROUP_AND_HANGS"
                               ? kHangSeconds
                               : zelk::sim::kDefaultCheckTimeout;
    EXPECT_EQ(wholeOutput(fixture.path, 20, fixture.isolatedOnly, timeout),
              report(failures, fixture.isolatedOnly, outputs[fixture.fault]))
        << fixture.path;
}

INSTANTIATE_TEST_SUITE_P(Validator, WholeReport, testing::ValuesIn(kFixtures),
                         [](const testing::TestParamInfo<Fixture>& each) {
                             return std::string(each.param.fault);
                         });

// Every report expected is a fixture's, and a file that is no module, given to validateModule
// from code, fails every check that starts it. (The command line refuses such a file before any
// check runs: sim_validate_not_a_module in CMakeLists.txt.)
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
        const size_t note = inProcess.find(unguarded + realtimeLine(true));
        ASSERT_NE(note, std::string::npos) << inProcess;
        EXPECT_EQ(wholeOutput(path, 20, true),
                  inProcess.replace(note, unguarded.size() + realtimeLine(true).size(),
                                    realtimeLine(false)))
            << path;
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
    EXPECT_NE(out.str().find("8 passed, 0 failed"), std::string::npos) << out.str();
}

#if !defined(_WIN32)
// The descriptors of whoever started the validator stay out of the module's reach: a module that
// writes to descriptors 3 to 9 fails, and nothing reaches the pipe the validator was given there.
TEST(Validator, KeepsTheCallersDescriptorsFromTheModule) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    const int given = fcntl(ends[1], F_DUPFD, 3); // the lowest free from 3: within 3 to 9 here
    ASSERT_GE(given, 3);
    ASSERT_LE(given, 9);
    const std::string report = wholeOutput(FAULTY_WRITES_INHERITED_DESCRIPTORS, 2, true);
    char byte = 0;
    EXPECT_EQ(read(ends[0], &byte, 1), -1) << "the module wrote to descriptor " << given;
    EXPECT_EQ(errno, EAGAIN);
    for (const int fd : {ends[0], ends[1], given})
        close(fd);
    if (!zelk::sim::kGuardLetsWritesThrough) {
        EXPECT_NE(report.find("FAIL footprint: the module tried to write elsewhere"),
                  std::string::npos)
            << report;
    }
}
#endif

#if defined(_WIN32)
namespace {

// The processes that `parent` started, from a snapshot of every process.
std::vector<DWORD> childrenOf(DWORD parent) {
    std::vector<DWORD> children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return children;
    PROCESSENTRY32 process = {};
    process.dwSize = sizeof process;
    for (BOOL more = Process32First(snapshot, &process); more;
         more = Process32Next(snapshot, &process))
        if (process.th32ParentProcessID == parent) children.push_back(process.th32ProcessID);
    CloseHandle(snapshot);
    return children;
}

// Whether process `id` has loaded a library of this file name.
bool hasLoaded(DWORD id, const std::string& fileName) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, id);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    MODULEENTRY32 module = {};
    module.dwSize = sizeof module;
    bool found = false;
    for (BOOL more = Module32First(snapshot, &module); more && !found;
         more = Module32Next(snapshot, &module))
        found = _stricmp(module.szModule, fileName.c_str()) == 0;
    CloseHandle(snapshot);
    return found;
}

// The process that `parent` starts to run `module`, once it has loaded it (and so runs in the job
// it was put in before it was let run); null when none comes within a minute.
HANDLE childRunning(HANDLE parent, const std::string& module) {
    const std::string fileName = std::filesystem::path(module).filename().string();
    for (int tries = 0; tries < 1200 && WaitForSingleObject(parent, 0) == WAIT_TIMEOUT; ++tries) {
        Sleep(50);
        for (const DWORD id : childrenOf(GetProcessId(parent)))
            if (hasLoaded(id, fileName))
                return OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id);
    }
    return nullptr;
}

} // namespace

// A validator killed outright, as a CI job's time limit may, takes its running check with it:
// the system closes the validator's handle of the check's job, and the job ends what is in it.
// The check here runs a module that hangs, and its validator, which would stop it, is gone.
TEST(Validator, TakesItsCheckAlongWhenKilledOutright) {
    std::string line = std::string("\"") + ZELK_SIM_PROGRAM +
                       "\" validate --only unload --timeout 600 \"" + FAULTY_HANG_IN_HANDLER + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION validator = {};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &startup, &validator));
    CloseHandle(validator.hThread);
    HANDLE check = childRunning(validator.hProcess, FAULTY_HANG_IN_HANDLER);
    TerminateProcess(validator.hProcess, 1);
    WaitForSingleObject(validator.hProcess, INFINITE);
    CloseHandle(validator.hProcess);
    ASSERT_NE(check, nullptr) << "no check of the validator loaded the module";
    // A bound only, for a check that outlives its validator: it would loop for ever.
    const bool ended = WaitForSingleObject(check, 60000) == WAIT_OBJECT_0;
    EXPECT_TRUE(ended) << "the check outlived its validator";
    if (!ended) TerminateProcess(check, 1);
    CloseHandle(check);
}
#endif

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

namespace {

using zelk::sim::Scenario;
using zelk::sim::Step;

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
        {FAULTY_LOCKS_EVERY_FRAME, "realtime", 3},
#if defined(ZELK_SHRINK_EVERY_FIXTURE)
        // The rest in the builds that take the time: tens to hundreds of trials each, each a
        // child process. The shrinker is the same code in every build; the cases it finds are in
        // tests/sim/app/cases/, and --check plays them in every build.
        {FAULTY_CRASH_ON_FRAME, "visibility", 2},
        {FAULTY_DRAWS_TWICE, "frames", 5},
        {FAULTY_FRAME_KEEPS_OBJECT, "frames", 3},
        {FAULTY_HANG_IN_HANDLER, "frames", 1, 1.0},
        {FAULTY_WRONG_ROW, "frames", 5}, // about 110 trials
        {FAULTY_WRONG_CORNER, "frames", 3},
        {FAULTY_WRONG_SIZE, "frames", 4},
        {FAULTY_WRONG_ALPHA, "frames", 4},
#if !defined(_WIN32) && !defined(ZELK_SANITIZED)
        {FAULTY_MALLOC_EVERY_FRAME, "realtime", 3},
        {FAULTY_NEW_EVERY_FRAME, "realtime", 3},
        {FAULTY_LOGS_EVERY_FRAME, "realtime", 3},
        {FAULTY_SLEEPS_EVERY_FRAME, "realtime", 3},
#endif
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

// --only-failed prints the seed, the failures, their cases and the closing line, and nothing else.
TEST(Validator, OnlyFailedLeavesOutWhatPassed) {
    zelk::sim::ValidateOptions options;
    options.modulePath = FAULTY_DRAWS_TWICE;
    options.seed = 20261215;
    options.cycles = 3;
    options.onlyFailed = true;
    std::ostringstream out;
    EXPECT_EQ(zelk::sim::validateModule(options, out), 1);
    EXPECT_EQ(
        out.str(),
        R"(# seed 20261215 (replay with --seed 20261215)
)" + std::string(zelk::sim::kUnguardedNote) +
            "\n" + realtimeLine(true) +
            R"(FAIL visibility: step 120 (Function ProjectX.GRI_X.EventGameStarted): 2 registrations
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
8 passed, 2 failed
)");
}
