// What a check's child process leaves: the output it kept and the processes it left running.
#include "system/child_process.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

// What a stream kept, whatever the sizes it came in: its byte count, its first 2048 bytes and
// its last 2048 after them.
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
}

#if !defined(_WIN32)
// A child that starts processes and ends, leaving them running: they are counted, and gone once
// runChild returns; what the child wrote is captured. (A module cannot start one in a check's
// child process, so a shell stands in for it.)
TEST(ChildProcess, EndsWhatTheChildLeftRunning) {
    zelk::sim::ChildEnd end;
    std::string error;
    ASSERT_TRUE(zelk::sim::runChild("/bin/sh", {"-c", "sleep 60 & echo $!; sleep 60 & echo $!"}, 60,
                                    {}, end, error))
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

    // Stopped at its time limit, with what it started, in its session or in a new one, and
    // what ran on after it ended, in a session of its own.
    const std::pair<const char*, zelk::sim::ChildEnd::How> cases[] = {
        {"sleep 60 & sleep 60 & wait", zelk::sim::ChildEnd::TimedOut},
        {"setsid sleep 60 & sleep 60", zelk::sim::ChildEnd::TimedOut},
        {"setsid sleep 60 & sleep 60 &", zelk::sim::ChildEnd::Exited},
    };
    for (const auto& [script, how] : cases) {
        SCOPED_TRACE(script);
        end = {};
        ASSERT_TRUE(zelk::sim::runChild("/bin/sh", {"-c", script}, 0.5, {}, end, error));
        EXPECT_EQ(end.how, how);
        EXPECT_EQ(end.leftBehind, 2);
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child of this process is left";
    }
}

// The child keeps nothing of this process but its standard streams: no other descriptor, and
// neither its session nor its terminal.
TEST(ChildProcess, StartsCutOffFromTheCaller) {
    int inherited[2];
    ASSERT_EQ(pipe(inherited), 0); // open in children, as the caller's descriptors are
    zelk::sim::ChildEnd end;
    std::string error;
    ASSERT_TRUE(zelk::sim::runChild("/bin/sh",
                                    {"-c", R"(ls /proc/$$/fd; cut -d" " -f1,6,7 /proc/$$/stat)"},
                                    60, {}, end, error))
        << error;
    close(inherited[0]);
    close(inherited[1]);
    std::istringstream lines(end.output.standardOutput.head);
    std::string line;
    std::vector<std::string> descriptors;
    while (std::getline(lines, line) && line.find(' ') == std::string::npos)
        descriptors.push_back(line);
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
    // pid, session, terminal: the leader of a session of its own, which has no terminal.
    std::istringstream fields(line);
    std::string pid, session, terminal;
    fields >> pid >> session >> terminal;
    EXPECT_EQ(session, pid) << line;
    EXPECT_EQ(terminal, "0") << line;
}
#endif

#if defined(_WIN32)
namespace {

// The variable that names, to the probe below, the handle it is to write to.
constexpr const char* kProbeHandle = "ZELK_PROBE_HANDLE";
constexpr UINT kNoErrorBoxes =
    SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;

} // namespace

// Runs only as the child of the test below, this very program started again: writes to the
// handle its environment names, which is the caller's pipe only if the child inherited it, and
// says whether it came with the error mode that shows no error box.
TEST(ChildProcessProbe, WritesToTheHandleItIsGiven) {
    char value[32] = {};
    if (GetEnvironmentVariableA(kProbeHandle, value, sizeof value) == 0)
        GTEST_SKIP() << "run by ChildProcess.InheritsOnlyItsOwnHandles";
    DWORD written = 0;
    const auto handle = reinterpret_cast<HANDLE>(std::strtoull(value, nullptr, 10));
    const bool wrote = WriteFile(handle, "x", 1, &written, nullptr);
    std::printf("probe: wrote %s, error boxes %s\n", wrote ? "yes" : "no",
                (GetErrorMode() & kNoErrorBoxes) == kNoErrorBoxes ? "none" : "shown");
}

// The child inherits its standard handles and the shared memory, and nothing else of this
// process, however inheritable; and no error box, as it inherits the error mode.
TEST(ChildProcess, InheritsOnlyItsOwnHandles) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE reading = nullptr, writing = nullptr;
    ASSERT_TRUE(CreatePipe(&reading, &writing, &inheritable, 0));
    char self[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
    SetEnvironmentVariableA(kProbeHandle,
                            std::to_string(reinterpret_cast<uintptr_t>(writing)).c_str());
    // The boxes this process would show, so that only runChild can keep them from the child.
    // (Wine starts every process without them, inherited or not.)
    const UINT errorMode = SetErrorMode(0);
    zelk::sim::ChildEnd end;
    std::string error;
    const bool ran = zelk::sim::runChild(
        self, {"--gtest_filter=ChildProcessProbe.WritesToTheHandleItIsGiven"}, 60, {}, end, error);
    SetEnvironmentVariableA(kProbeHandle, nullptr);
    SetErrorMode(errorMode);
    DWORD waiting = 0;
    const bool peeked = PeekNamedPipe(reading, nullptr, 0, nullptr, &waiting, nullptr);
    CloseHandle(writing);
    CloseHandle(reading);
    ASSERT_TRUE(ran) << error;
    ASSERT_TRUE(peeked);
    EXPECT_EQ(waiting, 0u) << "the child wrote to a pipe of this process";
    EXPECT_NE(end.output.standardOutput.head.find("probe: wrote "), std::string::npos)
        << end.output.standardOutput.head;
    EXPECT_NE(end.output.standardOutput.head.find(", error boxes none"), std::string::npos)
        << end.output.standardOutput.head;
}
#endif
