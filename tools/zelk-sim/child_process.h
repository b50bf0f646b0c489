// Running a program as a child process, with memory shared with it and a time limit: the
// validator runs each check in a child of its own. posix_spawn and memfd_create on Linux,
// CreateProcess and a file mapping on Windows (child_process_linux.cpp,
// child_process_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zelk::sim {

// Zero-filled memory that a child process can map too, found there by `token()`, an argument
// for its command line. The parent creates it before starting the child; each side unmaps its
// view when the object goes.
class SharedMemory {
public:
    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // In the parent: new memory of `size` bytes that the children it starts next inherit.
    bool create(size_t size, std::string& error);
    // In the child: the parent's memory, from the token it was given.
    bool open(const std::string& token, size_t size, std::string& error);

    void* data() const { return data_; }
    const std::string& token() const { return token_; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
    std::string token_;
    intptr_t handle_ = -1; // the file descriptor or the mapping's handle
};

struct ChildEnd {
    enum How { Exited, Died, TimedOut } how = Exited;
    // Exited: the exit status. Died: the signal (Linux) or the exception code (Windows).
    uint32_t code = 0;
};

// Starts `program` with `arguments` (argv[1] on) and waits at most `timeoutSeconds` for it to
// end; a child still running then is killed. The child shares the standard streams. Returns
// false with `error` when the program cannot be started.
bool runChild(const std::string& program, const std::vector<std::string>& arguments,
              double timeoutSeconds, ChildEnd& end, std::string& error);

} // namespace zelk::sim
