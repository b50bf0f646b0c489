// The guard on Linux: a seccomp filter traps the system calls a module must not make, and the
// trap's handler (SIGSYS) notes the attempt and makes the call fail with EPERM. The filter judges
// what it can from the call's number and plain arguments (an open without a write flag passes);
// the handler reads what lies behind pointers (clone3's flags, openat2's, the path).
#include "system/guard.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

#if defined(__x86_64__)

using zelk::sim::GuardNote;
using zelk::sim::Trespass;

GuardNote* guardNote = nullptr;

// A call that opens a file with one of these creates it or may write to it.
constexpr uint32_t kWriteFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;

// A trapped call: its number, its name in the note, what it attempts, the argument that names
// the file (or -1), and, for open and openat, the argument with the open flags: those are trapped
// only with a write flag among them, which the filter reads itself.
struct TrappedCall {
    long number;
    const char* name;
    Trespass what;
    int path = -1;
    int flags = -1;
};

constexpr TrappedCall kTrappedCalls[] = {
    {__NR_clone, "clone", Trespass::StartProcess}, // with CLONE_THREAD, a thread
    {__NR_clone3, "clone3", Trespass::StartProcess},
    {__NR_fork, "fork", Trespass::StartProcess},
    {__NR_vfork, "vfork", Trespass::StartProcess},
    {__NR_execve, "execve", Trespass::StartProcess, 0},
    {__NR_execveat, "execveat", Trespass::StartProcess, 1},
    {__NR_open, "open", Trespass::WriteFile, 0, 1},
    {__NR_openat, "openat", Trespass::WriteFile, 1, 2},
    {__NR_openat2, "openat2", Trespass::WriteFile, 1}, // its flags are behind a pointer
    {__NR_creat, "creat", Trespass::WriteFile, 0},
    {__NR_truncate, "truncate", Trespass::WriteFile, 0},
    {__NR_mkdir, "mkdir", Trespass::CreateFile, 0},
    {__NR_mkdirat, "mkdirat", Trespass::CreateFile, 1},
    {__NR_mknod, "mknod", Trespass::CreateFile, 0},
    {__NR_mknodat, "mknodat", Trespass::CreateFile, 1},
    {__NR_link, "link", Trespass::CreateFile, 1}, // the new name
    {__NR_linkat, "linkat", Trespass::CreateFile, 3},
    {__NR_symlink, "symlink", Trespass::CreateFile, 1},
    {__NR_symlinkat, "symlinkat", Trespass::CreateFile, 2},
    {__NR_unlink, "unlink", Trespass::RemoveFile, 0},
    {__NR_unlinkat, "unlinkat", Trespass::RemoveFile, 1},
    {__NR_rmdir, "rmdir", Trespass::RemoveFile, 0},
    {__NR_rename, "rename", Trespass::RenameFile, 0}, // the old name
    {__NR_renameat, "renameat", Trespass::RenameFile, 1},
    {__NR_renameat2, "renameat2", Trespass::RenameFile, 1},
    {__NR_socket, "socket", Trespass::OpenSocket},
    {__NR_socketpair, "socketpair", Trespass::OpenSocket},
    {__NR_connect, "connect", Trespass::ConnectSocket},
};

sock_filter statement(uint16_t code, uint32_t value) {
    return {code, 0, 0, value};
}

sock_filter jump(uint16_t code, uint32_t value, uint8_t ifTrue, uint8_t ifFalse) {
    return {code, ifTrue, ifFalse, value};
}

// The low 32 bits of argument `index` (little-endian).
uint32_t argumentAt(int index) {
    return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * static_cast<size_t>(index));
}

constexpr uint16_t kLoad = BPF_LD | BPF_W | BPF_ABS;
constexpr uint16_t kIfEqual = BPF_JMP | BPF_JEQ | BPF_K;
constexpr uint16_t kIfAtLeast = BPF_JMP | BPF_JGE | BPF_K;
constexpr uint16_t kIfAnyBit = BPF_JMP | BPF_JSET | BPF_K;
constexpr uint16_t kReturn = BPF_RET | BPF_K;
constexpr uint32_t kDeny = SECCOMP_RET_ERRNO | EPERM;

std::vector<sock_filter> filterProgram() {
    std::vector<sock_filter> program = {
        // Another architecture's calls (int 0x80) and x32's would slip past the numbers below:
        // they fail, unnoted.
        statement(kLoad, offsetof(seccomp_data, arch)),
        jump(kIfEqual, AUDIT_ARCH_X86_64, 1, 0),
        statement(kReturn, kDeny),
        statement(kLoad, offsetof(seccomp_data, nr)),
        jump(kIfAtLeast, __X32_SYSCALL_BIT, 0, 1),
        statement(kReturn, kDeny),
        // io_uring opens, writes and connects without the calls below: it fails, unnoted, and a
        // module that can do without it makes those calls.
        jump(kIfEqual, __NR_io_uring_setup, 0, 1),
        statement(kReturn, kDeny),
        // The handler below stays: setting another for SIGSYS fails, unnoted.
        jump(kIfEqual, __NR_rt_sigaction, 0, 8),
        statement(kLoad, argumentAt(0)),
        jump(kIfEqual, SIGSYS, 0, 4),
        statement(kLoad, argumentAt(1)),
        jump(kIfEqual, 0, 0, 3),
        statement(kLoad, argumentAt(1) + 4),
        jump(kIfEqual, 0, 0, 1),
        statement(kReturn, SECCOMP_RET_ALLOW),
        statement(kReturn, kDeny),
        // Blocking signals, which might block SIGSYS: the handler does it (maskSignals).
        jump(kIfEqual, __NR_rt_sigprocmask, 0, 8),
        statement(kLoad, argumentAt(0)),
        jump(kIfEqual, SIG_UNBLOCK, 4, 0),
        statement(kLoad, argumentAt(1)),
        jump(kIfEqual, 0, 0, 3),
        statement(kLoad, argumentAt(1) + 4),
        jump(kIfEqual, 0, 0, 1),
        statement(kReturn, SECCOMP_RET_ALLOW),
        statement(kReturn, SECCOMP_RET_TRAP),
    };
    for (const TrappedCall& call : kTrappedCalls) {
        const auto number = static_cast<uint32_t>(call.number);
        if (call.flags < 0) {
            program.push_back(jump(kIfEqual, number, 0, 1));
            program.push_back(statement(kReturn, SECCOMP_RET_TRAP));
        } else {
            program.push_back(jump(kIfEqual, number, 0, 4));
            program.push_back(statement(kLoad, argumentAt(call.flags)));
            program.push_back(jump(kIfAnyBit, kWriteFlags, 0, 1));
            program.push_back(statement(kReturn, SECCOMP_RET_TRAP));
            program.push_back(statement(kReturn, SECCOMP_RET_ALLOW));
        }
    }
    program.push_back(statement(kReturn, SECCOMP_RET_ALLOW));
    return program;
}

// Copies up to `size` (at most a page) from `address` in this process without faulting on a bad
// pointer, and returns the bytes copied: 0 when nothing could be read there. A read that runs
// into an unmapped page stops there, since it is asked page by page.
size_t readOwnMemory(uint64_t address, void* into, size_t size) {
    constexpr uint64_t kPage = 4096;
    const size_t first = static_cast<size_t>(
        std::min<uint64_t>(size, kPage - address % kPage)); // up to the page's end
    iovec local = {into, size};
    // NOLINTBEGIN(performance-no-int-to-ptr): addresses the trapped call was given
    iovec remote[2] = {{reinterpret_cast<void*>(address), first},
                       {reinterpret_cast<void*>(address + first), size - first}};
    // NOLINTEND(performance-no-int-to-ptr)
    const ssize_t read = process_vm_readv(getpid(), &local, 1, remote, 2, 0);
    return read > 0 ? static_cast<size_t>(read) : 0;
}

bool writeOwnMemory(uint64_t address, const void* from, size_t size) {
    iovec local = {const_cast<void*>(from), size};
    // NOLINTNEXTLINE(performance-no-int-to-ptr): an address the trapped call was given
    iovec remote = {reinterpret_cast<void*>(address), size};
    return process_vm_writev(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

// rt_sigprocmask, done here on the mask the thread returns to from the handler, with SIGSYS left
// out: a trap while SIGSYS is blocked ends the process, and the C library blocks every signal
// just around starting a thread or a process. Returns what the call returns.
greg_t maskSignals(uint64_t how, uint64_t set, uint64_t old, uint64_t size, ucontext_t& context) {
    uint64_t mask = 0, change = 0; // the system's signal sets are 64 bits
    if (size != sizeof mask) return -EINVAL;
    if (set && readOwnMemory(set, &change, sizeof change) != sizeof change) return -EFAULT;
    std::memcpy(&mask, &context.uc_sigmask, sizeof mask);
    uint64_t next = mask;
    if (set && how == SIG_BLOCK)
        next |= change;
    else if (set && how == SIG_UNBLOCK)
        next &= ~change;
    else if (set && how == SIG_SETMASK)
        next = change;
    else if (set)
        return -EINVAL;
    if (old && !writeOwnMemory(old, &mask, sizeof mask)) return -EFAULT;
    next &= ~(uint64_t{1} << (SIGSYS - 1));
    std::memcpy(&context.uc_sigmask, &next, sizeof next);
    return 0;
}

// The first 64 bits at `address` (clone_args and open_how begin with their flags), or `otherwise`.
uint64_t firstWord(uint64_t address, uint64_t otherwise) {
    uint64_t word = 0;
    return readOwnMemory(address, &word, sizeof word) == sizeof word ? word : otherwise;
}

// The path a call names, cut to fit, or null when it cannot be read.
const char* pathAt(uint64_t address, char (&path)[512]) {
    const size_t read = readOwnMemory(address, path, sizeof path - 1);
    if (read == 0) return nullptr;
    path[read] = '\0';
    if (strnlen(path, read) == read && read > 3) std::memcpy(path + read - 3, "...", 3);
    return path;
}

// The trap: notes the attempt and gives the call its error, as if the system had refused it.
void onTrappedCall(int, siginfo_t* info, void* context) {
    constexpr int kBySeccomp = 1;            // SYS_SECCOMP, which the C library's headers lack
    if (info->si_code != kBySeccomp) return; // sent by someone: nothing was called
    auto& state = *static_cast<ucontext_t*>(context);
    greg_t* registers = state.uc_mcontext.gregs;
    const auto argument = [registers](int index) {
        static constexpr int kArguments[] = {REG_RDI, REG_RSI, REG_RDX, REG_R10, REG_R8, REG_R9};
        return static_cast<uint64_t>(registers[kArguments[index]]);
    };
    if (info->si_syscall == __NR_rt_sigprocmask) {
        registers[REG_RAX] = maskSignals(argument(0), argument(1), argument(2), argument(3), state);
        return;
    }
    const TrappedCall* call = nullptr;
    for (const TrappedCall& trapped : kTrappedCalls)
        if (trapped.number == info->si_syscall) call = &trapped;
    registers[REG_RAX] = -EPERM;
    if (!call) return; // the filter traps only the calls above
    Trespass what = call->what;
    if (call->number == __NR_clone && (argument(0) & CLONE_THREAD)) what = Trespass::StartThread;
    if (call->number == __NR_clone3 && (firstWord(argument(0), 0) & CLONE_THREAD))
        what = Trespass::StartThread;
    if (call->flags >= 0 || call->number == __NR_openat2) {
        const uint64_t flags =
            call->flags >= 0 ? argument(call->flags) : firstWord(argument(2), kWriteFlags);
        if (!(flags & kWriteFlags)) {     // openat2 only: as if the system had no openat2, so that
            registers[REG_RAX] = -ENOSYS; // the module falls back on openat, which is judged
            return;
        }
        if (!(flags & (O_WRONLY | O_RDWR | O_TRUNC))) what = Trespass::CreateFile;
    }
    char path[512];
    noteTrespass(*guardNote, what, call->name,
                 call->path >= 0 ? pathAt(argument(call->path), path) : nullptr);
}

#endif // __x86_64__

} // namespace

bool zelk::sim::installGuard(GuardNote& note, std::string& error) {
#if defined(__x86_64__)
    guardNote = &note;
    struct sigaction action = {};
    action.sa_sigaction = onTrappedCall;
    // On the crash handler's stack, when it has set one.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    std::vector<sock_filter> program = filterProgram();
    sock_fprog filter = {static_cast<unsigned short>(program.size()), program.data()};
    if (sigaction(SIGSYS, &action, nullptr) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        error = std::string("cannot guard the module: seccomp: ") + std::strerror(errno);
        return false;
    }
    return true;
#else
    (void)note;
    error = "cannot guard the module: the guard knows the system calls of x86-64 only";
    return false;
#endif
}

void zelk::sim::guardLoadedModule(void*) {}

int64_t zelk::sim::threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stoll(line.substr(8));
    return -1;
}

// LeakSanitizer's check at exit stops the threads from a thread of its own, which the guard
// denies: once it is in place the check is off. A check's child ends with _exit and never runs
// it, but a module may call exit.
#if defined(__x86_64__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELK_GUARD_STOPS_LEAK_CHECK
#endif
#endif
#if defined(__x86_64__) && defined(__SANITIZE_ADDRESS__)
#define ZELK_GUARD_STOPS_LEAK_CHECK
#endif
#if defined(ZELK_GUARD_STOPS_LEAK_CHECK)
extern "C" __attribute__((used)) int __lsan_is_turned_off() {
    return guardNote != nullptr;
}
#endif
