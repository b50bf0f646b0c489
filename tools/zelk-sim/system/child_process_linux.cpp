#include "system/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

namespace {

using zelk::sim::CapturedOutput;
using zelk::sim::CapturedStreams;
using Clock = std::chrono::steady_clock;

// Reads once from the pipe `from` into `into`: false at its end, when it is closed and set to -1.
bool readOnce(int& from, CapturedOutput& into) {
    char buffer[64 * 1024];
    ssize_t count = 0;
    do {
        count = read(from, buffer, sizeof buffer);
    } while (count < 0 && errno == EINTR);
    if (count > 0) zelk::sim::keepOutput(into, {buffer, static_cast<size_t>(count)});
    if (count > 0 || (count < 0 && errno == EAGAIN)) return true;
    close(from);
    from = -1;
    return false;
}

CapturedOutput& streamOf(CapturedStreams& output, int index) {
    return index == 0 ? output.standardOutput : output.standardError;
}

// What the validator watches in a running child: its guard, whose socket brings the listener,
// whose denied calls are answered and noted (answerDeniedCall), and its module calls, one that
// does not return ending the wait as `hung`.
struct ChildWatch {
    int socket = -1, listener = -1;
    const zelk::sim::Activity* activity = nullptr;
    zelk::sim::Trespasses* seen = nullptr;
    double callSeconds = 0;
    zelk::sim::CallProgress progress;
    bool hung = false;
    const std::function<void()>* whileWaiting = nullptr;
};

void closeOnce(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Reads the pipes `streams` (non-blocking; -1 once ended) into `output`, and watches the child
// as `watch` says, until `stop` can be read or `deadline` passes or a module call hangs (then
// false).
bool pumpOutput(int (&streams)[2], CapturedStreams& output, int stop, Clock::time_point deadline,
                ChildWatch* watch = nullptr) {
    // How often a module call's progress is looked at.
    constexpr int64_t kLookEvery = 100;
    const bool watchingCalls = watch && watch->activity && watch->callSeconds > 0;
    const bool wakingUp = watchingCalls || (watch && watch->whileWaiting && *watch->whileWaiting);
    while (true) {
        pollfd waiting[5] = {{streams[0], POLLIN, 0},
                             {streams[1], POLLIN, 0},
                             {stop, POLLIN, 0},
                             {watch ? watch->socket : -1, POLLIN, 0},
                             {watch ? watch->listener : -1, POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        const int64_t wait = std::min<int64_t>(left.count(), wakingUp ? kLookEvery : 60000);
        const int ready = poll(waiting, 5, static_cast<int>(wait));
        if (ready < 0 && errno != EINTR) return false;
        // Denied calls first: the child waits on each, and may be stopped below.
        if (watch && waiting[4].revents != 0 &&
            ((waiting[4].revents & POLLIN) == 0 ||
             !zelk::sim::answerDeniedCall(watch->listener, *watch->activity, *watch->seen)))
            closeOnce(watch->listener);
        if (watch && waiting[3].revents != 0) {
            watch->listener = zelk::sim::receiveGuardListener(watch->socket);
            closeOnce(watch->socket);
        }
        if (waiting[2].revents != 0) return true;
        for (int i = 0; i < 2; ++i)
            if (waiting[i].revents != 0) readOnce(streams[i], streamOf(output, i));
        if (watchingCalls &&
            zelk::sim::callHangs(*watch->activity, watch->callSeconds, watch->progress)) {
            watch->hung = true;
            return false;
        }
        if (watch && watch->whileWaiting && *watch->whileWaiting) (*watch->whileWaiting)();
    }
}

// What is left in the pipes once their writers are gone or stopped, then closes them. At most
// 16 reads each, a pipe's usual 64 KiB many times over: a process that got away from the child
// may write on and on.
void drainOutput(int (&streams)[2], CapturedStreams& output) {
    for (int i = 0; i < 2; ++i) {
        for (int reads = 0;
             reads < 16 && streams[i] >= 0 && readOnce(streams[i], streamOf(output, i)); ++reads) {
        }
        if (streams[i] >= 0) close(streams[i]);
        streams[i] = -1;
    }
}

// A pipe whose reading end, ours, does not block; neither end is inherited.
bool makePipe(int (&ends)[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    return true;
}

// The children of this process, from /proc/self/task/*/children: a check's child, and what it
// left, which comes to this process as their subreaper. At most 64.
size_t ownChildren(pid_t (&children)[64]) {
    size_t count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return 0;
    while (const dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.') continue;
        char path[sizeof task->d_name + 32];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/children", task->d_name);
        const int file = open(path, O_RDONLY | O_CLOEXEC);
        if (file < 0) continue;
        char list[4096];
        const ssize_t length = read(file, list, sizeof list - 1);
        close(file);
        if (length <= 0) continue;
        list[length] = '\0';
        for (char* at = list; count < std::size(children);) {
            char* end = nullptr;
            const long pid = std::strtol(at, &end, 10);
            if (end == at) break;
            children[count++] = static_cast<pid_t>(pid);
            at = end;
        }
    }
    closedir(tasks);
    return count;
}

// Kills the process of `pidfd` through it, so that no other process that took its number is hit,
// and waits for it to end, at most `seconds`.
void killProcess(int pidfd, double seconds) {
    syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    pollfd ended = {pidfd, POLLIN, 0};
    while (poll(&ended, 1, static_cast<int>(seconds * 1000)) < 0 && errno == EINTR) {
    }
}

// Ends whatever a check's child left: the children of this process, and theirs, as each comes to
// this process when its parent ends. Returns how many there were. (The validator starts no
// other processes.)
// A process that cannot die at once (stuck in the kernel) is left after a few seconds: no wait
// here blocks for long.
int64_t endLeftovers() {
    int64_t ended = 0;
    const auto giveUp = Clock::now() + std::chrono::seconds(5);
    pid_t children[64];
    for (size_t count = ownChildren(children); count > 0 && Clock::now() < giveUp;
         count = ownChildren(children)) {
        for (size_t i = 0; i < count; ++i) {
            const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, children[i], 0));
            if (pidfd < 0) continue;
            killProcess(pidfd, 0.5);
            close(pidfd);
            if (waitpid(children[i], nullptr, WNOHANG) > 0) ++ended;
        }
    }
    return ended;
}

// The check's child while it runs, for the handler below.
std::atomic<int> runningChild{-1}; // its pidfd

// SIGINT, SIGTERM or SIGHUP to the validator: the check's child goes first, then the validator
// as the signal would have ended it. (The child would die with the validator anyway, of its
// parent-death signal; this way it is gone before.)
void onStopSignal(int signal) {
    const int pidfd = runningChild.load();
    if (pidfd >= 0) syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    struct sigaction ends = {};
    ends.sa_handler = SIG_DFL;
    sigaction(signal, &ends, nullptr);
    raise(signal);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// While it lives, the stop signals that would end this process end the child first.
struct StopSignalsEndTheChild {
    explicit StopSignalsEndTheChild(int pidfd) {
        runningChild.store(pidfd);
        struct sigaction handler = {};
        handler.sa_handler = onStopSignal;
        sigemptyset(&handler.sa_mask);
        for (size_t i = 0; i < std::size(kStopSignals); ++i) {
            sigaction(kStopSignals[i], nullptr, &before[i]);
            installed[i] = before[i].sa_handler == SIG_DFL &&
                           sigaction(kStopSignals[i], &handler, nullptr) == 0;
        }
    }
    ~StopSignalsEndTheChild() {
        for (size_t i = 0; i < std::size(kStopSignals); ++i)
            if (installed[i]) sigaction(kStopSignals[i], &before[i], nullptr);
        runningChild.store(-1);
    }
    StopSignalsEndTheChild(const StopSignalsEndTheChild&) = delete;
    StopSignalsEndTheChild& operator=(const StopSignalsEndTheChild&) = delete;

    struct sigaction before[std::size(kStopSignals)] = {};
    bool installed[std::size(kStopSignals)] = {};
};

// Once, before the first child: no process of the same user reads or writes this one's memory
// or descriptors (a check's child, were its guard to fail), and what a child leaves comes back
// here to be ended, whichever session or group it moved to.
void guardThisProcess() {
    static const bool guarded = [] {
        prctl(PR_SET_DUMPABLE, 0);
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        return true;
    }();
    (void)guarded;
}

} // namespace

zelk::sim::SharedMemory::~SharedMemory() {
    if (data_) munmap(data_, size_);
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool zelk::sim::SharedMemory::create(size_t size, std::string& error) {
    const int fd = memfd_create("zelk-sim-check", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        error = std::string("cannot make shared memory: ") + std::strerror(errno);
        if (fd >= 0) close(fd);
        return false;
    }
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        error = std::string("cannot map shared memory: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    data_ = data;
    size_ = size;
    handle_ = fd;
    token_ = std::to_string(kMemoryDescriptor); // where runChild puts it in the child
    return true;
}

bool zelk::sim::SharedMemory::open(const std::string& token, size_t size, std::string& error) {
    char* end = nullptr;
    const long fd = std::strtol(token.c_str(), &end, 10);
    void* data = MAP_FAILED;
    if (!token.empty() && *end == '\0' && fd >= 0 && fd <= 65535)
        data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(fd), 0);
    if (data == MAP_FAILED) {
        error = "cannot map the shared memory " + token + ": " + std::strerror(errno);
        return false;
    }
    close(static_cast<int>(fd)); // the mapping stays
    data_ = data;
    size_ = size;
    token_ = token;
    return true;
}

namespace {

// Starts `program` with `arguments` in a session of its own, so without the terminal, with its
// standard output and error into the pipes' write ends, the shared memory (`memory`, or -1) at
// kMemoryDescriptor and the guard socket (`guard`, or -1) at kGuardSocket, and nothing else
// open: its standard input is /dev/null. Returns posix_spawn's error, 0 when it started.
int spawnCutOff(const std::string& program, const std::vector<std::string>& arguments, int outWrite,
                int errWrite, int memory, int guard, pid_t& child) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Above where they go, so that no dup2 below overwrites one still to be placed.
    const int from = zelk::sim::kGuardSocket + 1;
    int copies[2] = {-1, -1};
    for (const int fd : {memory, guard})
        if (fd >= 0) copies[fd == memory ? 0 : 1] = fcntl(fd, F_DUPFD_CLOEXEC, from);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite, STDERR_FILENO);
    if (copies[0] >= 0)
        posix_spawn_file_actions_adddup2(&actions, copies[0], zelk::sim::kMemoryDescriptor);
    if (copies[1] >= 0)
        posix_spawn_file_actions_adddup2(&actions, copies[1], zelk::sim::kGuardSocket);
    posix_spawn_file_actions_addclosefrom_np(&actions, copies[0] >= 0 || copies[1] >= 0
                                                           ? zelk::sim::kGuardSocket + 1
                                                           : zelk::sim::kMemoryDescriptor);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const int failed =
        posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (const int copy : copies)
        if (copy >= 0) close(copy);
    return failed;
}

// How a child that ended with wait `status`, or was stopped at its time limit or as hung, ended.
void noteEnd(int status, bool inTime, bool hung, zelk::sim::ChildEnd& end) {
    using zelk::sim::ChildEnd;
    if (!inTime) {
        end.how = hung ? ChildEnd::Hung : ChildEnd::TimedOut;
        end.code = 0;
    } else if (WIFSIGNALED(status)) {
        end.how = ChildEnd::Died;
        end.code = static_cast<uint32_t>(WTERMSIG(status));
    } else {
        end.how = ChildEnd::Exited;
        end.code = static_cast<uint32_t>(WEXITSTATUS(status));
    }
}

// Waits for the started `child`, readable through `pidfd` once it ends, as pumpOutput does, the
// stop signals ending it first; kills it once it runs past `timeoutSeconds` or hangs; then ends
// whatever it left, and notes in `end` how it ended.
void awaitChild(pid_t child, int pidfd, double timeoutSeconds, int (&streams)[2], ChildWatch& watch,
                zelk::sim::ChildEnd& end) {
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    bool inTime = false;
    {
        const StopSignalsEndTheChild stopSignals(pidfd);
        inTime = pumpOutput(streams, end.output, pidfd, deadline, &watch);
        if (!inTime) killProcess(pidfd, 5.0); // ends within moments, unless the system is stuck
    }
    close(pidfd);
    closeOnce(watch.socket);
    closeOnce(watch.listener);
    int status = 0;
    pid_t reaped = 0;
    while ((reaped = waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // Nothing the child started outlives this call, nor the child itself, were it stuck.
    const int64_t left = endLeftovers();
    end.leftBehind = reaped == child ? left : std::max<int64_t>(left - 1, 0);
    drainOutput(streams, end.output);
    noteEnd(status, inTime, watch.hung, end);
}

} // namespace

bool zelk::sim::runChild(const std::string& program, const std::vector<std::string>& arguments,
                         double timeoutSeconds, const ChildSetup& setup, ChildEnd& end,
                         std::string& error) {
    guardThisProcess();
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, guardSockets[2] = {-1, -1};
    if (!makePipe(outPipe) || !makePipe(errPipe) ||
        (setup.guarded &&
         socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, guardSockets) != 0)) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        for (int* fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1], &guardSockets[0],
                        &guardSockets[1]})
            closeOnce(*fd);
        return false;
    }
    pid_t child = 0;
    const int failed = spawnCutOff(program, arguments, outPipe[1], errPipe[1],
                                   setup.memory ? static_cast<int>(setup.memory->handle()) : -1,
                                   guardSockets[1], child);
    close(outPipe[1]);
    close(errPipe[1]);
    closeOnce(guardSockets[1]);
    int streams[2] = {outPipe[0], errPipe[0]};
    ChildWatch watch;
    watch.socket = guardSockets[0];
    watch.activity = setup.activity;
    watch.seen = &end.trespasses;
    watch.callSeconds = setup.callSeconds;
    watch.whileWaiting = &setup.whileWaiting;
    if (failed) {
        drainOutput(streams, end.output);
        closeOnce(watch.socket);
        error = "cannot start " + program + ": " + std::strerror(failed);
        return false;
    }
    // Readable once the child has ended.
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (ended < 0) {
        error = std::string("cannot wait for the check: ") + std::strerror(errno);
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        drainOutput(streams, end.output);
        closeOnce(watch.socket);
        return false;
    }
    awaitChild(child, ended, timeoutSeconds, streams, watch, end);
    return true;
}

zelk::sim::CapturedStreams zelk::sim::captureOutput(const std::function<void()>& work) {
    CapturedStreams output;
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, wake[2] = {-1, -1};
    const int savedOut = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    const int savedErr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (savedOut < 0 || savedErr < 0 || !makePipe(outPipe) || !makePipe(errPipe) ||
        !makePipe(wake)) {
        for (const int fd : {savedOut, savedErr, outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            if (fd >= 0) close(fd);
        work(); // not captured: there is no pipe to be had
        return output;
    }
    const auto flushAll = [] {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
    };
    flushAll();
    dup2(outPipe[1], STDOUT_FILENO);
    dup2(errPipe[1], STDERR_FILENO);
    close(outPipe[1]);
    close(errPipe[1]);
    int streams[2] = {outPipe[0], errPipe[0]};
    std::thread reader([&] { pumpOutput(streams, output, wake[0], Clock::time_point::max()); });
    const auto restore = [&] {
        flushAll();
        dup2(savedOut, STDOUT_FILENO);
        dup2(savedErr, STDERR_FILENO);
        close(savedOut);
        close(savedErr);
        while (write(wake[1], "", 1) < 0 && errno == EINTR) {
        }
        reader.join();
        drainOutput(streams, output);
        close(wake[0]);
        close(wake[1]);
    };
    try {
        work();
    } catch (...) {
        restore();
        throw;
    }
    restore();
    return output;
}
