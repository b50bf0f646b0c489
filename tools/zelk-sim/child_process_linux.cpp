/*
 * Shares memory between a parent and its child process and runs the child under a time limit.
 * create makes an unnamed memory file and keeps its descriptor number as the token; a child
 * started afterwards inherits that descriptor, and open maps it from the token. So create has to
 * come before runChild, with the token passed among the arguments. runChild itself knows nothing
 * of the memory: it starts the program, polls for its end and sorts the result into exited, died
 * or timed out.
 */
#include "child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

zelk::sim::SharedMemory::~SharedMemory() {
    if (data_) munmap(data_, size_);
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool zelk::sim::SharedMemory::create(size_t size, std::string& error) {
    // Without close-on-exec: the child finds it by its number.
    const int fd = memfd_create("zelk-sim-check", 0);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // The text is built before close, which may overwrite errno.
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
    // The members are set only once everything has succeeded, so a failed create leaves nothing
    // for the destructor to release.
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
    // The whole token must be a number: "12" is taken, "12x" is not, as end stops at the x. The
    // range check keeps the cast to int exact.
    if (!token.empty() && *end == '\0' && fd >= 0 && fd <= 65535)
        data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(fd), 0);
    if (data == MAP_FAILED) {
        error = "cannot map the shared memory " + token + ": " + std::strerror(errno);
        return false;
    }
    // handle_ stays -1, so the destructor only unmaps here.
    close(static_cast<int>(fd)); // the mapping stays
    data_ = data;
    size_ = size;
    token_ = token;
    return true;
}

bool zelk::sim::runChild(const std::string& program, const std::vector<std::string>& arguments,
                         double timeoutSeconds, ChildEnd& end, std::string& error) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    if (const int failed =
            posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ)) {
        // posix_spawn returns its error number instead of setting errno.
        error = "cannot start " + program + ": " + std::strerror(failed);
        return false;
    }
    // Polled, at first often: most checks end within milliseconds.
    using Clock = std::chrono::steady_clock;
    // The deadline counts in double, so a very long timeout does not overflow the clock's integer
    // ticks.
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    auto pause = std::chrono::microseconds(200);
    int status = 0;
    while (true) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) break;
        if (ended < 0 && errno != EINTR) {
            error = std::string("cannot wait for the check: ") + std::strerror(errno);
            return false;
        }
        if (Clock::now() >= deadline) {
            kill(child, SIGKILL);
            // SIGKILL cannot be caught, so this wait ends soon; it also reaps the child, which
            // would otherwise stay a zombie.
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            end = {ChildEnd::TimedOut, 0};
            return true;
        }
        std::this_thread::sleep_for(pause);
        // The pauses run 200, 400, 800 microseconds and so on up to 12800, then stay at 20000.
        pause = std::min(pause * 2, std::chrono::microseconds(20000));
    }
    if (WIFSIGNALED(status))
        end = {ChildEnd::Died, static_cast<uint32_t>(WTERMSIG(status))};
    else
        end = {ChildEnd::Exited, static_cast<uint32_t>(WEXITSTATUS(status))};
    return true;
}
