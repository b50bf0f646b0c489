#include "system/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Reads the pipes `streams` (non-blocking; -1 once ended) into `output` until `stop` can be read
// or `deadline` passes (then false).
bool pumpOutput(int (&streams)[2], CapturedStreams& output, int stop, Clock::time_point deadline) {
    while (true) {
        pollfd waiting[3] = {{streams[0], POLLIN, 0}, {streams[1], POLLIN, 0}, {stop, POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        const int ready =
            poll(waiting, 3, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
        if (ready < 0 && errno != EINTR) return false;
        if (waiting[2].revents != 0) return true;
        for (int i = 0; i < 2; ++i)
            if (waiting[i].revents != 0) readOnce(streams[i], streamOf(output, i));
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

// The processes of the process group `group` still running, `except` aside. /proc/PID/stat holds
// "PID (name) state parent group ...", the name in brackets possibly with brackets and spaces in
// it; a zombie has ended.
int64_t runningInGroup(pid_t group, pid_t except) {
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    int64_t running = 0;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == except) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        const int file = open(path, O_RDONLY | O_CLOEXEC);
        if (file < 0) continue;
        char stat[512];
        const ssize_t length = read(file, stat, sizeof stat - 1);
        close(file);
        if (length <= 0) continue;
        stat[length] = '\0';
        const char* afterName = std::strrchr(stat, ')');
        char state = 0;
        long parent = 0, itsGroup = 0;
        if (afterName &&
            std::sscanf(afterName + 1, " %c %ld %ld", &state, &parent, &itsGroup) == 3 &&
            itsGroup == group && state != 'Z' && state != 'X')
            ++running;
    }
    closedir(proc);
    return running;
}

// Ends every process of the child's group and waits until none but the child runs: they die
// within moments of SIGKILL, but not at once. Returns how many there were, the child aside.
int64_t endGroup(pid_t child) {
    const int64_t left = runningInGroup(child, child);
    kill(-child, SIGKILL);
    for (int looks = 0; looks < 1000 && left > 0 && runningInGroup(child, child) > 0; ++looks)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return left;
}

} // namespace

zelk::sim::SharedMemory::~SharedMemory() {
    if (data_) munmap(data_, size_);
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool zelk::sim::SharedMemory::create(size_t size, std::string& error) {
    // Without close-on-exec: the child finds it by its number.
    const int fd = memfd_create("zelk-sim-check", 0);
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
    token_ = std::to_string(fd);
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

// Starts `program` with `arguments`, its standard output and error into the pipes' write ends and
// in a process group of its own, whose id is the child's. Out of the terminal's foreground group,
// it would be stopped if it read the terminal: its standard input is /dev/null. Returns
// posix_spawn's error, 0 when it started.
int spawnInOwnGroup(const std::string& program, const std::vector<std::string>& arguments,
                    int outWrite, int errWrite, pid_t& child) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errWrite, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int failed =
        posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failed;
}

// How a child that ended with wait `status`, or was stopped at its time limit, ended.
void noteEnd(int status, bool inTime, zelk::sim::ChildEnd& end) {
    using zelk::sim::ChildEnd;
    if (!inTime) {
        end.how = ChildEnd::TimedOut;
        end.code = 0;
    } else if (WIFSIGNALED(status)) {
        end.how = ChildEnd::Died;
        end.code = static_cast<uint32_t>(WTERMSIG(status));
    } else {
        end.how = ChildEnd::Exited;
        end.code = static_cast<uint32_t>(WEXITSTATUS(status));
    }
}

} // namespace

bool zelk::sim::runChild(const std::string& program, const std::vector<std::string>& arguments,
                         double timeoutSeconds, ChildEnd& end, std::string& error) {
    int outPipe[2], errPipe[2];
    if (!makePipe(outPipe)) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    if (!makePipe(errPipe)) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        close(outPipe[0]);
        close(outPipe[1]);
        return false;
    }
    pid_t child = 0;
    const int failed = spawnInOwnGroup(program, arguments, outPipe[1], errPipe[1], child);
    close(outPipe[1]);
    close(errPipe[1]);
    int streams[2] = {outPipe[0], errPipe[0]};
    if (failed) {
        drainOutput(streams, end.output);
        error = "cannot start " + program + ": " + std::strerror(failed);
        return false;
    }
    // Readable once the child has ended.
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    if (ended < 0) {
        error = std::string("cannot wait for the check: ") + std::strerror(errno);
        kill(-child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        drainOutput(streams, end.output);
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(timeoutSeconds));
    const bool inTime = pumpOutput(streams, end.output, ended, deadline);
    close(ended);
    // Nothing of the child's group outlives this call. Stopped, the child goes with its group;
    // ended, it is reaped first, and then its group lives on, its id taken, only while it holds
    // what the child left, which is seldom: no need to look through /proc then.
    if (!inTime) end.leftBehind = endGroup(child);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (inTime && kill(-child, 0) == 0) end.leftBehind = endGroup(child);
    drainOutput(streams, end.output);
    noteEnd(status, inTime, end);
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
