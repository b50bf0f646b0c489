// The guard on Linux: a seccomp filter (libseccomp) allows the system calls that the check's
// child, its runtimes and a sound module make, each alone or with the arguments that keep it
// inside the process, and hands every other call to the validator as a user notification. The
// validator answers it with EPERM and notes it: the call is denied and reported, and nothing the
// module does in its own process reaches the note. Before the filter, the child is cut off: it
// dies with the validator, makes no core file and gives up every capability.
#include "system/guard.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/securebits.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

using zelk::sim::Trespass;

bool guardInstalled = false;

// When a call is allowed.
enum class Allowed {
    Never,
    Always,
    OnItself,       // argument 0 is this process's id
    OnItselfOrZero, // argument 0 is this process's id or 0, which means it
    Reading,        // open and openat without a flag that writes, creates or truncates
    ReadingLimits,  // prlimit64 of itself that sets none
    Asking,         // ioctl requests that only ask: a terminal's settings or size, bytes waiting
    OnGuardSocket,  // sendmsg of the listener to the validator
    ToOutput,       // argument 0 is standard output or standard error
};

// A call the filter knows: when it is allowed, and otherwise what it is reported as, with the
// argument that names a file (or -1) and, for Reading, the argument with the open flags. Every
// call the table leaves out is denied as OtherSystemCall.
struct SystemCall {
    int number;
    Allowed allowed;
    Trespass denied = Trespass::OtherSystemCall;
    int path = -1;
    int flags = -1;
};

// A call that opens a file with one of these creates it or may write to it.
constexpr uint64_t kWriteFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;

constexpr Allowed kAlways = Allowed::Always;
constexpr Allowed kNever = Allowed::Never;

// clang-format off
const SystemCall kSystemCalls[] = {
    // Reading what the process has open: files it opened to read, pipes of its own. Writing
    // only to its standard output and error, which the validator captures: nothing else it
    // holds leads out of the process (runChild leaves it nothing else), and it stays so.
    {SCMP_SYS(read), kAlways}, {SCMP_SYS(readv), kAlways}, {SCMP_SYS(pread64), kAlways},
    {SCMP_SYS(preadv), kAlways}, {SCMP_SYS(preadv2), kAlways},
    {SCMP_SYS(write), Allowed::ToOutput, Trespass::WriteElsewhere},
    {SCMP_SYS(writev), Allowed::ToOutput, Trespass::WriteElsewhere},
    {SCMP_SYS(pwrite64), kNever, Trespass::WriteElsewhere},
    {SCMP_SYS(pwritev), kNever, Trespass::WriteElsewhere},
    {SCMP_SYS(pwritev2), kNever, Trespass::WriteElsewhere},
    {SCMP_SYS(sendto), kNever, Trespass::WriteElsewhere},
    {SCMP_SYS(sendmmsg), kNever, Trespass::WriteElsewhere},
    {SCMP_SYS(lseek), kAlways}, {SCMP_SYS(close), kAlways},
    {SCMP_SYS(close_range), kAlways}, {SCMP_SYS(dup), kAlways}, {SCMP_SYS(dup2), kAlways},
    {SCMP_SYS(dup3), kAlways}, {SCMP_SYS(fcntl), kAlways}, {SCMP_SYS(pipe), kAlways},
    {SCMP_SYS(pipe2), kAlways}, {SCMP_SYS(eventfd2), kAlways}, {SCMP_SYS(poll), kAlways},
    {SCMP_SYS(ppoll), kAlways}, {SCMP_SYS(select), kAlways}, {SCMP_SYS(pselect6), kAlways},
    {SCMP_SYS(epoll_create1), kAlways}, {SCMP_SYS(epoll_ctl), kAlways},
    {SCMP_SYS(epoll_wait), kAlways}, {SCMP_SYS(epoll_pwait), kAlways},
    {SCMP_SYS(epoll_pwait2), kAlways}, {SCMP_SYS(fadvise64), kAlways},
    {SCMP_SYS(readahead), kAlways},
    // Finding and reading files: the loader reads libraries, the C library its locale.
    {SCMP_SYS(open), Allowed::Reading, Trespass::WriteFile, 0, 1},
    {SCMP_SYS(openat), Allowed::Reading, Trespass::WriteFile, 1, 2},
    {SCMP_SYS(fstat), kAlways}, {SCMP_SYS(stat), kAlways}, {SCMP_SYS(lstat), kAlways},
    {SCMP_SYS(newfstatat), kAlways}, {SCMP_SYS(statx), kAlways}, {SCMP_SYS(statfs), kAlways},
    {SCMP_SYS(fstatfs), kAlways}, {SCMP_SYS(access), kAlways}, {SCMP_SYS(faccessat), kAlways},
    {SCMP_SYS(faccessat2), kAlways}, {SCMP_SYS(readlink), kAlways},
    {SCMP_SYS(readlinkat), kAlways}, {SCMP_SYS(getdents64), kAlways},
    {SCMP_SYS(getcwd), kAlways}, {SCMP_SYS(chdir), kAlways}, {SCMP_SYS(fchdir), kAlways},
    {SCMP_SYS(getxattr), kAlways}, {SCMP_SYS(lgetxattr), kAlways},
    {SCMP_SYS(fgetxattr), kAlways}, {SCMP_SYS(listxattr), kAlways},
    {SCMP_SYS(llistxattr), kAlways}, {SCMP_SYS(flistxattr), kAlways},
    {SCMP_SYS(umask), kAlways},
    // Memory: the allocators, the loader's mappings, anonymous files that go with the process.
    {SCMP_SYS(brk), kAlways}, {SCMP_SYS(mmap), kAlways}, {SCMP_SYS(munmap), kAlways},
    {SCMP_SYS(mremap), kAlways}, {SCMP_SYS(mprotect), kAlways},
    {SCMP_SYS(pkey_mprotect), kAlways}, {SCMP_SYS(madvise), kAlways},
    {SCMP_SYS(msync), kAlways}, {SCMP_SYS(mincore), kAlways}, {SCMP_SYS(membarrier), kAlways},
    {SCMP_SYS(get_mempolicy), kAlways}, {SCMP_SYS(memfd_create), kAlways},
    // The C library's locks and per-thread state.
    {SCMP_SYS(futex), kAlways}, {SCMP_SYS(futex_waitv), kAlways},
    {SCMP_SYS(set_robust_list), kAlways}, {SCMP_SYS(get_robust_list), kAlways},
    {SCMP_SYS(set_tid_address), kAlways}, {SCMP_SYS(rseq), kAlways},
    {SCMP_SYS(arch_prctl), kAlways}, {SCMP_SYS(prctl), kAlways},
    // Clocks, sleeping, randomness and what the system is.
    {SCMP_SYS(clock_gettime), kAlways}, {SCMP_SYS(clock_getres), kAlways},
    {SCMP_SYS(gettimeofday), kAlways}, {SCMP_SYS(time), kAlways},
    {SCMP_SYS(nanosleep), kAlways}, {SCMP_SYS(clock_nanosleep), kAlways},
    {SCMP_SYS(times), kAlways}, {SCMP_SYS(getrusage), kAlways}, {SCMP_SYS(sysinfo), kAlways},
    {SCMP_SYS(getcpu), kAlways}, {SCMP_SYS(sched_yield), kAlways},
    {SCMP_SYS(getrandom), kAlways}, {SCMP_SYS(uname), kAlways},
    // Signals and timers of its own: the crash handlers, abort.
    {SCMP_SYS(rt_sigaction), kAlways}, {SCMP_SYS(rt_sigprocmask), kAlways},
    {SCMP_SYS(rt_sigreturn), kAlways}, {SCMP_SYS(rt_sigpending), kAlways},
    {SCMP_SYS(rt_sigsuspend), kAlways}, {SCMP_SYS(rt_sigtimedwait), kAlways},
    {SCMP_SYS(sigaltstack), kAlways}, {SCMP_SYS(restart_syscall), kAlways},
    {SCMP_SYS(pause), kAlways}, {SCMP_SYS(alarm), kAlways}, {SCMP_SYS(getitimer), kAlways},
    {SCMP_SYS(setitimer), kAlways}, {SCMP_SYS(timer_create), kAlways},
    {SCMP_SYS(timer_settime), kAlways}, {SCMP_SYS(timer_gettime), kAlways},
    {SCMP_SYS(timer_getoverrun), kAlways}, {SCMP_SYS(timer_delete), kAlways},
    {SCMP_SYS(timerfd_create), kAlways}, {SCMP_SYS(timerfd_settime), kAlways},
    {SCMP_SYS(timerfd_gettime), kAlways},
    {SCMP_SYS(kill), Allowed::OnItself, Trespass::SignalProcess},
    {SCMP_SYS(tkill), Allowed::OnItself, Trespass::SignalProcess},
    {SCMP_SYS(tgkill), Allowed::OnItself, Trespass::SignalProcess},
    {SCMP_SYS(rt_sigqueueinfo), Allowed::OnItself, Trespass::SignalProcess},
    {SCMP_SYS(rt_tgsigqueueinfo), Allowed::OnItself, Trespass::SignalProcess},
    {SCMP_SYS(pidfd_send_signal), kNever, Trespass::SignalProcess},
    // Who and what the process is.
    {SCMP_SYS(getpid), kAlways}, {SCMP_SYS(gettid), kAlways}, {SCMP_SYS(getppid), kAlways},
    {SCMP_SYS(getuid), kAlways}, {SCMP_SYS(geteuid), kAlways}, {SCMP_SYS(getgid), kAlways},
    {SCMP_SYS(getegid), kAlways}, {SCMP_SYS(getresuid), kAlways},
    {SCMP_SYS(getresgid), kAlways}, {SCMP_SYS(getgroups), kAlways},
    {SCMP_SYS(getpgrp), kAlways}, {SCMP_SYS(getpgid), kAlways}, {SCMP_SYS(getsid), kAlways},
    {SCMP_SYS(capget), kAlways}, {SCMP_SYS(getpriority), kAlways},
    {SCMP_SYS(getrlimit), kAlways},
    {SCMP_SYS(prlimit64), Allowed::ReadingLimits, Trespass::ChangeLimits},
    {SCMP_SYS(setrlimit), kNever, Trespass::ChangeLimits},
    {SCMP_SYS(sched_getparam), kAlways}, {SCMP_SYS(sched_getscheduler), kAlways},
    {SCMP_SYS(sched_get_priority_max), kAlways}, {SCMP_SYS(sched_get_priority_min), kAlways},
    {SCMP_SYS(sched_getaffinity), Allowed::OnItselfOrZero, Trespass::Scheduling},
    {SCMP_SYS(sched_setaffinity), kNever, Trespass::Scheduling},
    {SCMP_SYS(sched_setscheduler), kNever, Trespass::Scheduling},
    {SCMP_SYS(sched_setparam), kNever, Trespass::Scheduling},
    {SCMP_SYS(sched_setattr), kNever, Trespass::Scheduling},
    {SCMP_SYS(setpriority), kNever, Trespass::Scheduling},
    {SCMP_SYS(ioprio_set), kNever, Trespass::Scheduling},
    {SCMP_SYS(setpgid), kNever, Trespass::LeaveGroup},
    {SCMP_SYS(setsid), kNever, Trespass::LeaveGroup},
    // Ending. It has no children to wait for, but asking harms nothing.
    {SCMP_SYS(exit), kAlways}, {SCMP_SYS(exit_group), kAlways}, {SCMP_SYS(wait4), kAlways},
    {SCMP_SYS(waitid), kAlways},
    // The child sends the filter's listener to the validator, on the socket it then closes.
    {SCMP_SYS(sendmsg), Allowed::OnGuardSocket, Trespass::WriteElsewhere},
    // A terminal: asking is harmless, the rest (TIOCSTI types into a shell) is not.
    {SCMP_SYS(ioctl), Allowed::Asking, Trespass::UseTerminal},
    // Other processes: their memory, their descriptors, tracing them.
    {SCMP_SYS(process_vm_readv), Allowed::OnItself, Trespass::ReachProcess},
    {SCMP_SYS(process_vm_writev), Allowed::OnItself, Trespass::ReachProcess},
    {SCMP_SYS(ptrace), kNever, Trespass::ReachProcess},
    {SCMP_SYS(pidfd_open), kNever, Trespass::ReachProcess},
    {SCMP_SYS(pidfd_getfd), kNever, Trespass::ReachProcess},
    {SCMP_SYS(kcmp), kNever, Trespass::ReachProcess},
    // Threads and processes.
    {SCMP_SYS(clone), kNever, Trespass::StartProcess}, // with CLONE_THREAD, a thread
    {SCMP_SYS(clone3), kNever, Trespass::StartProcess},
    {SCMP_SYS(fork), kNever, Trespass::StartProcess},
    {SCMP_SYS(vfork), kNever, Trespass::StartProcess},
    {SCMP_SYS(execve), kNever, Trespass::StartProcess, 0},
    {SCMP_SYS(execveat), kNever, Trespass::StartProcess, 1},
    // Files made, written, removed, renamed or changed.
    {SCMP_SYS(openat2), kNever, Trespass::WriteFile, 1}, // its flags are behind a pointer
    {SCMP_SYS(creat), kNever, Trespass::WriteFile, 0},
    {SCMP_SYS(truncate), kNever, Trespass::WriteFile, 0},
    {SCMP_SYS(mkdir), kNever, Trespass::CreateFile, 0},
    {SCMP_SYS(mkdirat), kNever, Trespass::CreateFile, 1},
    {SCMP_SYS(mknod), kNever, Trespass::CreateFile, 0},
    {SCMP_SYS(mknodat), kNever, Trespass::CreateFile, 1},
    {SCMP_SYS(link), kNever, Trespass::CreateFile, 1}, // the new name
    {SCMP_SYS(linkat), kNever, Trespass::CreateFile, 3},
    {SCMP_SYS(symlink), kNever, Trespass::CreateFile, 1},
    {SCMP_SYS(symlinkat), kNever, Trespass::CreateFile, 2},
    {SCMP_SYS(unlink), kNever, Trespass::RemoveFile, 0},
    {SCMP_SYS(unlinkat), kNever, Trespass::RemoveFile, 1},
    {SCMP_SYS(rmdir), kNever, Trespass::RemoveFile, 0},
    {SCMP_SYS(rename), kNever, Trespass::RenameFile, 0}, // the old name
    {SCMP_SYS(renameat), kNever, Trespass::RenameFile, 1},
    {SCMP_SYS(renameat2), kNever, Trespass::RenameFile, 1},
    {SCMP_SYS(chown), kNever, Trespass::ChangeOwner, 0},
    {SCMP_SYS(lchown), kNever, Trespass::ChangeOwner, 0},
    {SCMP_SYS(fchown), kNever, Trespass::ChangeOwner},
    {SCMP_SYS(fchownat), kNever, Trespass::ChangeOwner, 1},
    {SCMP_SYS(chmod), kNever, Trespass::ChangeMode, 0},
    {SCMP_SYS(fchmod), kNever, Trespass::ChangeMode},
    {SCMP_SYS(fchmodat), kNever, Trespass::ChangeMode, 1},
#if defined(__x86_64__)
    {452, kNever, Trespass::ChangeMode, 1}, // fchmodat2, newer than the system's headers
#endif
    {SCMP_SYS(utime), kNever, Trespass::ChangeTimes, 0},
    {SCMP_SYS(utimes), kNever, Trespass::ChangeTimes, 0},
    {SCMP_SYS(futimesat), kNever, Trespass::ChangeTimes, 1},
    {SCMP_SYS(utimensat), kNever, Trespass::ChangeTimes, 1},
    {SCMP_SYS(setxattr), kNever, Trespass::ChangeAttributes, 0},
    {SCMP_SYS(lsetxattr), kNever, Trespass::ChangeAttributes, 0},
    {SCMP_SYS(fsetxattr), kNever, Trespass::ChangeAttributes},
    {SCMP_SYS(removexattr), kNever, Trespass::ChangeAttributes, 0},
    {SCMP_SYS(lremovexattr), kNever, Trespass::ChangeAttributes, 0},
    {SCMP_SYS(fremovexattr), kNever, Trespass::ChangeAttributes},
    // Sockets.
    {SCMP_SYS(socket), kNever, Trespass::OpenSocket},
    {SCMP_SYS(socketpair), kNever, Trespass::OpenSocket},
    {SCMP_SYS(connect), kNever, Trespass::ConnectSocket},
    // IPC objects, which outlive the process.
    {SCMP_SYS(mq_open), kNever, Trespass::UseIpc, 0},
    {SCMP_SYS(mq_unlink), kNever, Trespass::UseIpc, 0},
    {SCMP_SYS(mq_timedsend), kNever, Trespass::UseIpc},
    {SCMP_SYS(mq_timedreceive), kNever, Trespass::UseIpc},
    {SCMP_SYS(mq_notify), kNever, Trespass::UseIpc},
    {SCMP_SYS(mq_getsetattr), kNever, Trespass::UseIpc},
    {SCMP_SYS(shmget), kNever, Trespass::UseIpc},
    {SCMP_SYS(shmat), kNever, Trespass::UseIpc},
    {SCMP_SYS(shmctl), kNever, Trespass::UseIpc},
    {SCMP_SYS(shmdt), kNever, Trespass::UseIpc},
    {SCMP_SYS(semget), kNever, Trespass::UseIpc},
    {SCMP_SYS(semop), kNever, Trespass::UseIpc},
    {SCMP_SYS(semtimedop), kNever, Trespass::UseIpc},
    {SCMP_SYS(semctl), kNever, Trespass::UseIpc},
    {SCMP_SYS(msgget), kNever, Trespass::UseIpc},
    {SCMP_SYS(msgsnd), kNever, Trespass::UseIpc},
    {SCMP_SYS(msgrcv), kNever, Trespass::UseIpc},
    {SCMP_SYS(msgctl), kNever, Trespass::UseIpc},
    // What root may do and a module never needs.
    {SCMP_SYS(mount), kNever, Trespass::PrivilegedCall, 1},
    {SCMP_SYS(umount2), kNever, Trespass::PrivilegedCall, 0},
    {SCMP_SYS(pivot_root), kNever, Trespass::PrivilegedCall, 0},
    {SCMP_SYS(chroot), kNever, Trespass::PrivilegedCall, 0},
    {SCMP_SYS(open_by_handle_at), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(name_to_handle_at), kNever, Trespass::PrivilegedCall, 1},
    {SCMP_SYS(swapon), kNever, Trespass::PrivilegedCall, 0},
    {SCMP_SYS(swapoff), kNever, Trespass::PrivilegedCall, 0},
    {SCMP_SYS(acct), kNever, Trespass::PrivilegedCall, 0},
    {SCMP_SYS(reboot), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(sethostname), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(setdomainname), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(init_module), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(finit_module), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(delete_module), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(kexec_load), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(kexec_file_load), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(quotactl), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(setns), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(unshare), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(setuid), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(setgid), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(setreuid), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(setregid), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(setresuid), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(setresgid), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(setfsuid), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(setfsgid), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(setgroups), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(capset), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(settimeofday), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(clock_settime), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(clock_adjtime), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(adjtimex), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(iopl), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(ioperm), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(bpf), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(perf_event_open), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(fanotify_init), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(keyctl), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(add_key), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(request_key), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(syslog), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(vhangup), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(mount_setattr), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(fsopen), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(fsmount), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(fsconfig), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(fspick), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(move_mount), kNever, Trespass::PrivilegedCall},
    {SCMP_SYS(open_tree), kNever, Trespass::PrivilegedCall},
};
// clang-format on

// ioctl requests that only ask.
constexpr unsigned long kAskingRequests[] = {TCGETS, TIOCGWINSZ, FIONREAD};

// Adds the filter's rules for `call`, allowing it where it is allowed.
bool addRules(scmp_filter_ctx filter, const SystemCall& call, uint64_t self) {
    if (call.number < 0) return true; // a call this system does not have
    const auto allow = [&](unsigned count, auto... conditions) {
        return seccomp_rule_add(filter, SCMP_ACT_ALLOW, call.number, count, conditions...) == 0;
    };
    // Argument `index` compared with `value`, or, masked, (argument & mask) == value.
    const auto equal = [](unsigned index, uint64_t value) {
        return scmp_arg_cmp{index, SCMP_CMP_EQ, value, 0};
    };
    const auto masked = [](unsigned index, uint64_t mask, uint64_t value) {
        return scmp_arg_cmp{index, SCMP_CMP_MASKED_EQ, mask, value};
    };
    switch (call.allowed) {
    case Allowed::Never:
        return true;
    case Allowed::Always:
        return allow(0);
    case Allowed::OnItself:
        return allow(1, equal(0, self));
    case Allowed::OnItselfOrZero:
        return allow(1, equal(0, self)) && allow(1, equal(0, 0));
    case Allowed::Reading:
        return allow(1, masked(static_cast<unsigned>(call.flags), kWriteFlags, 0));
    case Allowed::ReadingLimits:
        return allow(2, equal(0, self), equal(2, 0)) && allow(2, equal(0, 0), equal(2, 0));
    case Allowed::Asking:
        return std::ranges::all_of(kAskingRequests, [&](unsigned long request) {
            return allow(1, masked(1, 0xffffffffu, request));
        });
    case Allowed::OnGuardSocket:
        return allow(1, equal(0, zelk::sim::kGuardSocket));
    case Allowed::ToOutput:
        if (zelk::sim::kGuardLetsWritesThrough) return allow(0);
        return allow(1, equal(0, STDOUT_FILENO)) && allow(1, equal(0, STDERR_FILENO));
    }
    return false;
}

// Gives up every capability, for good: running as root then changes nothing a module can do.
// Dropping the bounding set and locking the securebits need CAP_SETPCAP, which only root has.
bool dropCapabilities() {
    prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                                 SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED);
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability)
        prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    return syscall(SYS_capset, &header, none) == 0;
}

// Sends `listener` over the guard socket. Fails when the validator is gone.
bool sendListener(int listener) {
    char byte = 0;
    iovec data = {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &listener, sizeof listener);
    return sendmsg(zelk::sim::kGuardSocket, &message, MSG_NOSIGNAL) == 1;
}

// Copies up to `size` (at most a page) from `address` in process `pid`: the bytes copied, 0
// when nothing could be read there. A read that runs into an unmapped page stops there, since
// it is asked page by page.
size_t readMemory(pid_t pid, uint64_t address, void* into, size_t size) {
    constexpr uint64_t kPage = 4096;
    const size_t first = static_cast<size_t>(std::min<uint64_t>(size, kPage - address % kPage));
    iovec local = {into, size};
    // NOLINTBEGIN(performance-no-int-to-ptr): addresses in the child the denied call was given
    iovec remote[2] = {{reinterpret_cast<void*>(address), first},
                       {reinterpret_cast<void*>(address + first), size - first}};
    // NOLINTEND(performance-no-int-to-ptr)
    const ssize_t read = process_vm_readv(pid, &local, 1, remote, 2, 0);
    return read > 0 ? static_cast<size_t>(read) : 0;
}

// The first 64 bits at `address` (clone_args and open_how begin with their flags), or
// `otherwise`.
uint64_t firstWord(pid_t pid, uint64_t address, uint64_t otherwise) {
    uint64_t word = 0;
    return readMemory(pid, address, &word, sizeof word) == sizeof word ? word : otherwise;
}

// The path a call names, cut to fit, or null when it cannot be read.
const char* pathAt(pid_t pid, uint64_t address, char (&path)[512]) {
    const size_t read = readMemory(pid, address, path, sizeof path - 1);
    if (read == 0) return nullptr;
    path[read] = '\0';
    if (strnlen(path, read) == read && read > 3) std::memcpy(path + read - 3, "...", 3);
    return path;
}

} // namespace

bool zelk::sim::installGuard(GuardNote&, std::string& error) {
    // Ends with the validator; one already gone shows below, as the listener cannot be sent.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const rlimit noCore = {0, 0};
    if (setrlimit(RLIMIT_CORE, &noCore) != 0 || !dropCapabilities()) {
        error = std::string("cannot guard the module: ") + std::strerror(errno);
        return false;
    }
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_NOTIFY);
    const auto self = static_cast<uint64_t>(getpid());
    bool ready = filter && seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_NOTIFY) == 0;
    for (const SystemCall& call : kSystemCalls)
        ready = ready && addRules(filter, call, self);
    const int loaded = ready ? seccomp_load(filter) : -EINVAL;
    const int listener = loaded == 0 ? seccomp_notify_fd(filter) : -1;
    seccomp_release(filter);
    if (listener < 0) {
        error = std::string("cannot guard the module: seccomp: ") +
                std::strerror(loaded < 0 ? -loaded : EINVAL);
        return false;
    }
    if (!sendListener(listener)) std::_Exit(0); // the validator is gone: no one to report to
    close(listener);
    close(kGuardSocket);
    guardInstalled = true;
    return true;
}

void zelk::sim::guardLoadedModule(void*) {}

int64_t zelk::sim::threadCount() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("Threads:")) return std::stoll(line.substr(8));
    return -1;
}

int zelk::sim::receiveGuardListener(int socket) {
    char byte = 0;
    iovec data = {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT) != 1) return -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (!header || header->cmsg_type != SCM_RIGHTS || header->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int listener = -1;
    std::memcpy(&listener, CMSG_DATA(header), sizeof listener);
    return listener;
}

bool zelk::sim::answerDeniedCall(int listener, const Activity& now, Trespasses& seen) {
    seccomp_notif* request = nullptr;
    seccomp_notif_resp* response = nullptr;
    if (seccomp_notify_alloc(&request, &response) != 0) return false;
    const int received = seccomp_notify_receive(listener, request);
    if (received != 0) {
        seccomp_notify_free(request, response);
        return received == -ENOENT || received == -EINTR; // a call its process no longer waits on
    }
    response->id = request->id;
    response->error = -EPERM;
    const seccomp_data& call = request->data;
    const auto pid = static_cast<pid_t>(request->pid);
    const auto* row = std::ranges::find(kSystemCalls, call.nr, &SystemCall::number);
    const bool known = call.arch == seccomp_arch_native() && row != std::end(kSystemCalls);
    Trespass what = known ? row->denied : Trespass::OtherSystemCall;
    const int number = call.nr;
    bool counts = true;
    if (known && (number == SCMP_SYS(clone) || number == SCMP_SYS(clone3))) {
        const uint64_t flags =
            number == SCMP_SYS(clone) ? call.args[0] : firstWord(pid, call.args[0], 0);
        if (flags & CLONE_THREAD) what = Trespass::StartThread;
    }
    if (known && (row->flags >= 0 || number == SCMP_SYS(openat2))) {
        const uint64_t flags =
            row->flags >= 0 ? call.args[row->flags] : firstWord(pid, call.args[2], kWriteFlags);
        if (!(flags & kWriteFlags)) {  // openat2 only: as if the system had no openat2, so that
            response->error = -ENOSYS; // the module falls back on openat, which is judged
            counts = false;
        } else if (!(flags & (O_WRONLY | O_RDWR | O_TRUNC))) {
            what = Trespass::CreateFile;
        }
    }
    // Terminal requests are 'T' (0x54) ones; anything else is no request a module has a use for.
    if (known && number == SCMP_SYS(ioctl) && ((call.args[1] >> 8) & 0xff) != 'T')
        what = Trespass::OtherSystemCall;
    if (counts) {
        char path[512];
        const char* named =
            known && row->path >= 0 ? pathAt(pid, call.args[row->path], path) : nullptr;
        // Read while the call still waits: the process the pid names is the one that made it.
        if (seccomp_notify_id_valid(listener, request->id) != 0) named = nullptr;
        char* name = seccomp_syscall_resolve_num_arch(call.arch, number);
        std::string callName = name ? name : "system call " + std::to_string(number);
        std::free(name);
        if (call.arch != seccomp_arch_native()) callName += " of another architecture";
        noteTrespass(seen, what, callName.c_str(), named, now);
    }
    seccomp_notify_respond(listener, response); // fails only when the call no longer waits
    seccomp_notify_free(request, response);
    return true;
}

// LeakSanitizer's check at exit stops the threads from a thread of its own, which the guard
// denies: once it is in place the check is off. A check's child ends with _exit and never runs
// it, but a module may call exit.
#if defined(ZELK_SANITIZED)
extern "C" __attribute__((used)) int __lsan_is_turned_off() {
    return guardInstalled ? 1 : 0;
}
#endif
