// Running a program as a child process, with memory shared with it, a time limit and its output
// captured: the validator runs each check in a child of its own. posix_spawn into a session of
// its own, memfd_create and the guard's seccomp listener on Linux; CreateProcess, a job object
// and a file mapping on Windows (child_process_linux.cpp, child_process_windows.cpp). Also
// capturing what this process itself writes while it runs a module.
#pragma once

#include "system/guard.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::sim {

#if !defined(_WIN32)
// Where a child started with shared memory finds it.
inline constexpr int kMemoryDescriptor = 3;
#endif

// Zero-filled memory that a child process can map too, found there by `token()`, an argument
// for its command line. The parent creates it before starting the child; each side unmaps its
// view when the object goes.
class SharedMemory {
public:
    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // In the parent: new memory of `size` bytes, for the children started with it (ChildSetup).
    bool create(size_t size, std::string& error);
    // In the child: the parent's memory, from the token it was given.
    bool open(const std::string& token, size_t size, std::string& error);

    void* data() const { return data_; }
    const std::string& token() const { return token_; }
    intptr_t handle() const { return handle_; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
    std::string token_;
    intptr_t handle_ = -1; // the file descriptor or the mapping's handle
};

// What was written to one stream: how much, and the first and the last kCapturedEnd bytes of it,
// so that memory stays bounded however much comes. `tail` holds what `head` has no room for, at
// most its last kCapturedEnd bytes; bytes - head.size() - tail.size() were left out between them.
inline constexpr size_t kCapturedEnd = 2048;
struct CapturedOutput {
    uint64_t bytes = 0;
    std::string head, tail;
};

// Adds what was written next to `output`.
void keepOutput(CapturedOutput& output, std::string_view written);

struct CapturedStreams {
    CapturedOutput standardOutput, standardError;
};

struct ChildEnd {
    // Hung: a module call ran past ChildSetup::callSeconds.
    enum How { Exited, Died, TimedOut, Hung } how = Exited;
    // Exited: the exit status. Died: the signal (Linux) or the exception code (Windows).
    uint32_t code = 0;
    // Processes the child started that were still running when it ended (or was stopped); they
    // are ended with it.
    int64_t leftBehind = 0;
    CapturedStreams output;
    // What the child's guard denied, as the child made each attempt (Linux, when guarded).
    Trespasses trespasses;
};

// What a child gets besides its command line, and how it is watched.
struct ChildSetup {
    // Memory it finds by memory->token().
    const SharedMemory* memory = nullptr;
    // The child's activity record, in `memory`: what describes a denied attempt, and what shows a
    // module call that does not return.
    const Activity* activity = nullptr;
    // Linux: the child is guarded (installGuard) and gets the guard socket; what it is denied is
    // noted in ChildEnd::trespasses, described by `activity`.
    bool guarded = false;
    // A module call that runs this long, no other call begun or ended meanwhile, stops the child
    // as hung, well before its time limit; 0: no such limit.
    double callSeconds = 0;
    // Called while the child runs, at least 10 times a second: the validator's live line.
    std::function<void()> whileWaiting;
};

// Whether the child whose activity record is `now` is in a module call that has run `seconds`
// with no other call made: `seen` holds the calls counted when last looked, and since when.
struct CallProgress {
    int64_t calls = -1;
    std::chrono::steady_clock::time_point since;
};
bool callHangs(const Activity& now, double seconds, CallProgress& seen);

// Starts `program` with `arguments` (argv[1] on) and waits at most `timeoutSeconds` for it to
// end; a child still running then is killed. The child keeps nothing of this process but
// `setup`: no other descriptor or handle, no terminal (a session of its own on Linux). Whatever
// it starts is ended with it and counted (Linux: this process is their subreaper; Windows: a job
// object). Its standard output and error are captured, not shown. Returns false with `error`
// when the program cannot be started.
bool runChild(const std::string& program, const std::vector<std::string>& arguments,
              double timeoutSeconds, const ChildSetup& setup, ChildEnd& end, std::string& error);

// Runs `work` with this process's standard output and error (descriptors 1 and 2, and the C and
// C++ streams on them) captured, as a child's are: for a module run in this process.
CapturedStreams captureOutput(const std::function<void()>& work);

} // namespace zelk::sim
