// What trapping system calls costs a process, the two ways the real-time watch could trap the
// system calls of a module's drawing pass: the kernel's syscall user dispatch, which one byte
// switches on and off around the module's code, and a seccomp filter, which cannot be switched
// off and so traps every call the process makes, the watch then making it again on the caller's
// behalf (the guard's way, here with SECCOMP_RET_TRAP in the process itself). Each way runs in a
// child process of its own, as a filter stays for good; each prints the time of one getppid.
//
//     build/default/bin/syscall_traps [CALLS]     # 1000000 by default
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace {

// The sixth argument of a call the handler makes again, which the filter lets through; getppid
// reads none of its arguments.
constexpr long kMadeAgain = 0x5a454c4b;

volatile char selector = SYSCALL_DISPATCH_FILTER_ALLOW;

void makeAgain(int, siginfo_t* info, void* context) {
    selector = SYSCALL_DISPATCH_FILTER_ALLOW;
    greg_t* registers = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    registers[REG_RAX] =
        syscall(info->si_syscall, registers[REG_RDI], registers[REG_RSI], registers[REG_RDX],
                registers[REG_R10], registers[REG_R8], kMadeAgain);
    selector = SYSCALL_DISPATCH_FILTER_BLOCK;
}

// The restorer the C library gives the kernel for SIGSYS, whose rt_sigreturn dispatch must let
// through.
unsigned long installHandler() {
    struct sigaction action = {};
    action.sa_sigaction = makeAgain;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSYS, &action, nullptr);
    struct sigaction installed = {};
    sigaction(SIGSYS, nullptr, &installed);
    return reinterpret_cast<unsigned long>(installed.sa_restorer);
}

bool dispatch(bool trapping) {
    const unsigned long restorer = installHandler();
    if (prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_ON, restorer, 16,
              reinterpret_cast<unsigned long>(&selector)) != 0)
        return false;
    if (trapping) selector = SYSCALL_DISPATCH_FILTER_BLOCK;
    return true;
}

// Traps every call but rt_sigreturn and the calls made again.
bool filter() {
    installHandler();
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigreturn, 3, 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[5])),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(kMadeAgain), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog whole = {static_cast<unsigned short>(std::size(program)), program};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &whole) == 0;
}

void measure(const char* way, bool (*setUp)(), long calls) {
    const pid_t child = fork();
    if (child == 0) {
        if (setUp && !setUp()) {
            std::printf("| %s | (the kernel refused) |\n", way);
            std::_Exit(0);
        }
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < calls; ++i)
            syscall(SYS_getppid);
        const std::chrono::duration<double, std::nano> took =
            std::chrono::steady_clock::now() - start;
        selector = SYSCALL_DISPATCH_FILTER_ALLOW;
        std::printf("| %s | %.0f |\n", way, took.count() / static_cast<double>(calls));
        std::fflush(stdout);
        std::_Exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

} // namespace

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 1000000;
    std::printf("| getppid | ns a call |\n|---|---:|\n");
    std::fflush(stdout); // before the children, which would print it again
    measure("untrapped", nullptr, calls);
    measure(
        "syscall user dispatch, switched off (outside a watched frame)",
        [] { return dispatch(false); }, calls);
    measure("syscall user dispatch, trapped and made again", [] { return dispatch(true); }, calls);
    measure("seccomp SECCOMP_RET_TRAP, trapped and made again (every call, always)", filter, calls);
}
