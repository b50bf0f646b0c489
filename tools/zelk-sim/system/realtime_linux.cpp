// The real-time watch on Linux, in two layers.
//
// Heap and lock calls: zelk-sim defines malloc and its kin, every operator new and delete, and
// the pthread lock, condition and semaphore calls. An executable's definitions come first for
// every library loaded into it, the module and its C++ runtime too, so each call in the process
// passes here; the heap calls go on to the C library's own (__libc_malloc and the rest), the
// others to the next definition (dlsym RTLD_NEXT). A sanitizer's runtime replaces the heap
// functions itself: a sanitizer build leaves the heap to it and sees no heap call.
//
// System calls: the kernel's syscall user dispatch (PR_SET_SYSCALL_USER_DISPATCH, Linux 5.11)
// sends SIGSYS for every system call while one byte says so, and the byte is set only while the
// module's own code runs in a watched frame. The handler notes the call, makes it on the module's
// behalf and returns its result, so that the module goes on as it would have. Only the C
// library's signal return is let through, by its address.
#include "system/realtime_watch.h"

#include <csignal>
#include <dlfcn.h>
#include <link.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

#include <seccomp.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <memory>
#include <new>
#include <span>

#include "system/guard.h" // ZELK_SANITIZED
#include "text/whole_file.h"

namespace watch = zelk::sim::watch;
using zelk::sim::Hitch;

// --- Finding the module's caller ---

namespace {

struct Unwinding {
    uintptr_t found = 0;
    int frames = 0;
};

_Unwind_Reason_Code onFrame(_Unwind_Context* context, void* argument) {
    auto& unwinding = *static_cast<Unwinding*>(argument);
    const uintptr_t address = _Unwind_GetIP(context);
    if (watch::inModule(address)) {
        unwinding.found = address;
        return _URC_END_OF_STACK;
    }
    return ++unwinding.frames < 64 ? _URC_NO_REASON : _URC_END_OF_STACK;
}

// The first address in the module on the way up from here. The unwinder takes no lock of the
// module's and makes no heap call once it has run once (startRealtimeWatch runs it).
uintptr_t moduleCallerOnStack() {
    Unwinding unwinding;
    _Unwind_Backtrace(onFrame, &unwinding);
    return unwinding.found;
}

// `context` is the return address of the function stood in for: the module's own when it called
// directly, else one of its runtime's, and then the stack says.
uintptr_t moduleCaller(void* context) {
    const auto returnAddress = reinterpret_cast<uintptr_t>(context);
    return watch::inModule(returnAddress) ? returnAddress : moduleCallerOnStack();
}

} // namespace

// --- Heap calls ---

#if !defined(ZELK_SANITIZED)

// The definitions below stand in for the C library's, whose declarations name their parameters
// in the library's own way, and call on to the library's own.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name,bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

// One of the heap functions stood in for, called from `returnAddress`.
void* allocatedBy(void* block, const char* function, void* returnAddress) {
    if (watch::moduleRuns && block) watch::allocated(block, function, moduleCaller, returnAddress);
    return block;
}

void freedBy(void* block, const char* function, void* returnAddress) {
    if (!block) return;
    if (watch::moduleRuns)
        watch::freed(block, function, moduleCaller, returnAddress);
    else
        watch::forget(block);
    __libc_free(block);
}

void* alignedBlock(size_t alignment, size_t size) {
    return __libc_memalign(
        alignment < alignof(std::max_align_t) ? alignof(std::max_align_t) : alignment, size);
}

void* newBlock(size_t size, size_t alignment, const char* function, void* returnAddress,
               bool throws) {
    if (size == 0) size = 1;
    for (;;) {
        void* block = alignment > alignof(std::max_align_t) ? alignedBlock(alignment, size)
                                                            : __libc_malloc(size);
        if (block) return allocatedBy(block, function, returnAddress);
        std::new_handler handler = std::get_new_handler();
        if (!handler) {
            if (throws) throw std::bad_alloc();
            return nullptr;
        }
        if (!throws) {
            try {
                handler();
            } catch (...) {
                return nullptr;
            }
        } else {
            handler();
        }
    }
}

} // namespace

extern "C" {

void* malloc(size_t size) {
    return allocatedBy(__libc_malloc(size), "malloc", __builtin_return_address(0));
}

void* calloc(size_t count, size_t size) {
    return allocatedBy(__libc_calloc(count, size), "calloc", __builtin_return_address(0));
}

void* realloc(void* block, size_t size) {
    if (watch::moduleRuns)
        watch::called(Hitch::HeapCall, "realloc", -1, moduleCaller, __builtin_return_address(0));
    watch::forget(block);
    return __libc_realloc(block, size);
}

void* reallocarray(void* block, size_t count, size_t size) {
    if (watch::moduleRuns)
        watch::called(Hitch::HeapCall, "reallocarray", -1, moduleCaller,
                      __builtin_return_address(0));
    size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    watch::forget(block);
    return __libc_realloc(block, bytes);
}

void free(void* block) {
    freedBy(block, "free", __builtin_return_address(0));
}

void* memalign(size_t alignment, size_t size) {
    return allocatedBy(__libc_memalign(alignment, size), "memalign", __builtin_return_address(0));
}

void* aligned_alloc(size_t alignment, size_t size) {
    return allocatedBy(__libc_memalign(alignment, size), "aligned_alloc",
                       __builtin_return_address(0));
}

int posix_memalign(void** block, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* made = __libc_memalign(alignment, size);
    if (!made) return ENOMEM;
    *block = allocatedBy(made, "posix_memalign", __builtin_return_address(0));
    return 0;
}

void* valloc(size_t size) {
    return allocatedBy(__libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size), "valloc",
                       __builtin_return_address(0));
}

void* pvalloc(size_t size) {
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return allocatedBy(__libc_memalign(page, (size + page - 1) / page * page), "pvalloc",
                       __builtin_return_address(0));
}

} // extern "C"

// Every replaceable operator new and delete, so that each names itself and the C++ runtime's
// own, which would call malloc from inside the runtime, never runs.
void* operator new(size_t size) {
    return newBlock(size, 0, "operator new", __builtin_return_address(0), true);
}
void* operator new[](size_t size) {
    return newBlock(size, 0, "operator new[]", __builtin_return_address(0), true);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return newBlock(size, 0, "operator new", __builtin_return_address(0), false);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return newBlock(size, 0, "operator new[]", __builtin_return_address(0), false);
}
void* operator new(size_t size, std::align_val_t alignment) {
    return newBlock(size, static_cast<size_t>(alignment), "operator new",
                    __builtin_return_address(0), true);
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return newBlock(size, static_cast<size_t>(alignment), "operator new[]",
                    __builtin_return_address(0), true);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return newBlock(size, static_cast<size_t>(alignment), "operator new",
                    __builtin_return_address(0), false);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return newBlock(size, static_cast<size_t>(alignment), "operator new[]",
                    __builtin_return_address(0), false);
}
void operator delete(void* block) noexcept {
    freedBy(block, "operator delete", __builtin_return_address(0));
}
void operator delete[](void* block) noexcept {
    freedBy(block, "operator delete[]", __builtin_return_address(0));
}
void operator delete(void* block, size_t) noexcept {
    freedBy(block, "operator delete", __builtin_return_address(0));
}
void operator delete[](void* block, size_t) noexcept {
    freedBy(block, "operator delete[]", __builtin_return_address(0));
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    freedBy(block, "operator delete", __builtin_return_address(0));
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    freedBy(block, "operator delete[]", __builtin_return_address(0));
}
void operator delete(void* block, std::align_val_t) noexcept {
    freedBy(block, "operator delete", __builtin_return_address(0));
}
void operator delete[](void* block, std::align_val_t) noexcept {
    freedBy(block, "operator delete[]", __builtin_return_address(0));
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
    freedBy(block, "operator delete", __builtin_return_address(0));
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
    freedBy(block, "operator delete[]", __builtin_return_address(0));
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    freedBy(block, "operator delete", __builtin_return_address(0));
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    freedBy(block, "operator delete[]", __builtin_return_address(0));
}

// NOLINTEND(readability-inconsistent-declaration-parameter-name,bugprone-reserved-identifier)

namespace {
constexpr bool kSeesHeapCalls = true;
}

#else

namespace {
constexpr bool kSeesHeapCalls = false;
}

#endif // ZELK_SANITIZED

// --- Locks and waits ---

namespace {

// The next definition of `name`: the C library's. Found at the first call, by any thread.
template <typename Function>
Function* nextDefinition(std::atomic<void*>& kept, const char* name) {
    void* found = kept.load(std::memory_order_acquire);
    if (!found) {
        found = dlsym(RTLD_NEXT, name);
        if (!found) std::abort(); // the C library always has these
        kept.store(found, std::memory_order_release);
    }
    return reinterpret_cast<Function*>(found);
}

void lockCalled(const char* name, void* returnAddress) {
    if (watch::moduleRuns) watch::called(Hitch::Lock, name, -1, moduleCaller, returnAddress);
}

} // namespace

// Each stands in for the C library's function of its name: notes the call, then makes it. The
// parameters are written as in the C library's headers, a declaration and its type at once.
// NOLINTBEGIN(readability-inconsistent-declaration-parameter-name,bugprone-macro-parentheses)
#define ZELK_STAND_IN(result, name, parameters, arguments)                                         \
    extern "C" result name parameters {                                                            \
        static std::atomic<void*> next{nullptr};                                                   \
        lockCalled(#name, __builtin_return_address(0));                                            \
        return nextDefinition<result parameters>(next, #name) arguments;                           \
    }

ZELK_STAND_IN(int, pthread_mutex_lock, (pthread_mutex_t * mutex), (mutex))
ZELK_STAND_IN(int, pthread_mutex_trylock, (pthread_mutex_t * mutex), (mutex))
ZELK_STAND_IN(int, pthread_mutex_timedlock, (pthread_mutex_t * mutex, const struct timespec* until),
              (mutex, until))
ZELK_STAND_IN(int, pthread_mutex_clocklock,
              (pthread_mutex_t * mutex, clockid_t clock, const struct timespec* until),
              (mutex, clock, until))
ZELK_STAND_IN(int, pthread_mutex_unlock, (pthread_mutex_t * mutex), (mutex))
ZELK_STAND_IN(int, pthread_rwlock_rdlock, (pthread_rwlock_t * lock), (lock))
ZELK_STAND_IN(int, pthread_rwlock_tryrdlock, (pthread_rwlock_t * lock), (lock))
ZELK_STAND_IN(int, pthread_rwlock_timedrdlock,
              (pthread_rwlock_t * lock, const struct timespec* until), (lock, until))
ZELK_STAND_IN(int, pthread_rwlock_clockrdlock,
              (pthread_rwlock_t * lock, clockid_t clock, const struct timespec* until),
              (lock, clock, until))
ZELK_STAND_IN(int, pthread_rwlock_wrlock, (pthread_rwlock_t * lock), (lock))
ZELK_STAND_IN(int, pthread_rwlock_trywrlock, (pthread_rwlock_t * lock), (lock))
ZELK_STAND_IN(int, pthread_rwlock_timedwrlock,
              (pthread_rwlock_t * lock, const struct timespec* until), (lock, until))
ZELK_STAND_IN(int, pthread_rwlock_clockwrlock,
              (pthread_rwlock_t * lock, clockid_t clock, const struct timespec* until),
              (lock, clock, until))
ZELK_STAND_IN(int, pthread_rwlock_unlock, (pthread_rwlock_t * lock), (lock))
ZELK_STAND_IN(int, pthread_spin_lock, (pthread_spinlock_t * lock), (lock))
ZELK_STAND_IN(int, pthread_spin_trylock, (pthread_spinlock_t * lock), (lock))
ZELK_STAND_IN(int, pthread_spin_unlock, (pthread_spinlock_t * lock), (lock))
ZELK_STAND_IN(int, pthread_cond_wait, (pthread_cond_t * condition, pthread_mutex_t* mutex),
              (condition, mutex))
ZELK_STAND_IN(int, pthread_cond_timedwait,
              (pthread_cond_t * condition, pthread_mutex_t* mutex, const struct timespec* until),
              (condition, mutex, until))
ZELK_STAND_IN(int, pthread_cond_clockwait,
              (pthread_cond_t * condition, pthread_mutex_t* mutex, clockid_t clock,
               const struct timespec* until),
              (condition, mutex, clock, until))
ZELK_STAND_IN(int, pthread_cond_signal, (pthread_cond_t * condition), (condition))
ZELK_STAND_IN(int, pthread_cond_broadcast, (pthread_cond_t * condition), (condition))
ZELK_STAND_IN(int, sem_wait, (sem_t * semaphore), (semaphore))
ZELK_STAND_IN(int, sem_trywait, (sem_t * semaphore), (semaphore))
ZELK_STAND_IN(int, sem_timedwait, (sem_t * semaphore, const struct timespec* until),
              (semaphore, until))
ZELK_STAND_IN(int, sem_clockwait,
              (sem_t * semaphore, clockid_t clock, const struct timespec* until),
              (semaphore, clock, until))
ZELK_STAND_IN(int, sem_post, (sem_t * semaphore), (semaphore))

#undef ZELK_STAND_IN
// NOLINTEND(readability-inconsistent-declaration-parameter-name,bugprone-macro-parentheses)

// --- System calls ---

namespace {

// The byte the kernel reads before each system call of this thread, once dispatch is on.
volatile char dispatchSelector = SYSCALL_DISPATCH_FILTER_ALLOW;
bool dispatchOn = false;

uintptr_t callerOfTrappedCall(void*) {
    return moduleCallerOnStack();
}

// A system call made while trapping: noted, then made here on the module's behalf, its result
// left where the module reads it.
void onTrappedCall(int, siginfo_t* info, void* context) {
    dispatchSelector = SYSCALL_DISPATCH_FILTER_ALLOW;
    const int savedErrno = errno;
    auto* machine = static_cast<ucontext_t*>(context);
    greg_t* registers = machine->uc_mcontext.gregs;
    const int number = info->si_syscall;
    watch::called(Hitch::SystemCall, nullptr, number, callerOfTrappedCall, nullptr);
    const long result = syscall(number, registers[REG_RDI], registers[REG_RSI], registers[REG_RDX],
                                registers[REG_R10], registers[REG_R8], registers[REG_R9]);
    registers[REG_RAX] = result == -1 ? -errno : result;
    errno = savedErrno;
    dispatchSelector = SYSCALL_DISPATCH_FILTER_BLOCK;
}

// Switches dispatch on, letting through only the C library's signal return, found as the
// restorer it gives the kernel for the handler. False when the kernel cannot.
bool startDispatch() {
    struct sigaction action = {};
    action.sa_sigaction = onTrappedCall;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGSYS, &action, nullptr) != 0) return false;
    struct sigaction installed = {};
    if (sigaction(SIGSYS, nullptr, &installed) != 0 || !installed.sa_restorer) return false;
    // __restore_rt is "mov $15, %rax; syscall": 9 bytes.
    const auto restorer = reinterpret_cast<uintptr_t>(installed.sa_restorer);
    return prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_ON, restorer, 16,
                 reinterpret_cast<uintptr_t>(&dispatchSelector)) == 0;
}

// Whether the kernel would switch dispatch on for this thread: switched on, with nothing ever
// trapped, then off again.
bool canDispatch() {
    static volatile char allow = SYSCALL_DISPATCH_FILTER_ALLOW;
    if (prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_ON, 0, 0,
              reinterpret_cast<uintptr_t>(&allow)) != 0)
        return false;
    prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_OFF, 0, 0, 0);
    return true;
}

} // namespace

void watch::trapSystemCalls(bool on) {
    if (dispatchOn)
        dispatchSelector = on ? SYSCALL_DISPATCH_FILTER_BLOCK : SYSCALL_DISPATCH_FILTER_ALLOW;
}

void zelk::sim::stopTrappingSystemCalls() {
    dispatchSelector = SYSCALL_DISPATCH_FILTER_ALLOW;
    dispatchOn = false;
}

std::string watch::systemCallName(int32_t number) {
    char* name = seccomp_syscall_resolve_num_arch(SCMP_ARCH_NATIVE, number);
    std::string text = name ? name : "system call " + std::to_string(number);
    std::free(name);
    return text;
}

// --- Starting ---

namespace {

// The layers this build and kernel give; `start` also starts them.
zelk::sim::RealtimeLayers layersFor(bool systemCalls, std::string& why, bool start) {
    zelk::sim::RealtimeLayers layers;
    layers.heapCalls = kSeesHeapCalls;
    layers.locks = true;
    if (!kSeesHeapCalls) why = "a sanitizer's runtime has the heap calls";
    if (!systemCalls) return layers;
    const auto add = [&](const char* text) { why += std::string(why.empty() ? "" : "; ") + text; };
    if (zelk::sim::kGuardLetsWritesThrough) {
        // A sanitizer's runtime makes system calls of its own inside the module's heap calls.
        add("system calls are not trapped in a sanitizer build");
    } else if (start ? startDispatch() : canDispatch()) {
        layers.systemCalls = true;
    } else {
        add("the kernel has no syscall user dispatch (Linux 5.11 and later): system calls are "
            "not trapped");
    }
    return layers;
}

} // namespace

zelk::sim::RealtimeLayers zelk::sim::startRealtimeWatch(bool systemCalls, std::string& why) {
    // The unwinder loads and sets itself up at its first use, with heap calls: not in a frame.
    moduleCallerOnStack();
    const RealtimeLayers layers = layersFor(systemCalls, why, true);
    dispatchOn = layers.systemCalls;
    watch::setLayers(layers);
    return layers;
}

zelk::sim::RealtimeLayers zelk::sim::realtimeLayersAvailable(bool systemCalls, std::string& why) {
    return layersFor(systemCalls, why, false);
}

// --- The module ---

namespace {

struct Bounds {
    uintptr_t base = 0;
    uintptr_t low = 0, high = 0;
};

int onObject(dl_phdr_info* object, size_t, void* argument) {
    auto& bounds = *static_cast<Bounds*>(argument);
    if (object->dlpi_addr != bounds.base) return 0;
    for (int i = 0; i < object->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0) continue;
        const uintptr_t start = object->dlpi_addr + segment.p_vaddr;
        if (bounds.low == 0 || start < bounds.low) bounds.low = start;
        if (start + segment.p_memsz > bounds.high) bounds.high = start + segment.p_memsz;
    }
    return 1;
}

} // namespace

void zelk::sim::watchModuleCode(void* library) {
    link_map* map = nullptr;
    if (!library || dlinfo(library, RTLD_DI_LINKMAP, static_cast<void*>(&map)) != 0 || !map) return;
    Bounds bounds;
    bounds.base = map->l_addr;
    dl_iterate_phdr(onObject, &bounds);
    watch::setModuleBounds(bounds.low, bounds.high);
}

namespace {

// A part of the file's bytes as an array of T, or an empty span when it lies outside the file.
template <typename T>
std::span<const T> partOf(const std::string& file, uint64_t offset, uint64_t count) {
    if (offset > file.size() || count > (file.size() - offset) / sizeof(T)) return {};
    return {reinterpret_cast<const T*>(file.data() + offset), static_cast<size_t>(count)};
}

// The function of the ELF file `file` that holds the address `at` (as the file numbers them),
// and how far into it: from the file's full symbol table, which names the functions a module
// does not export too. Empty when the file has no such table (it was stripped) or no function
// holds the address. The file is the module's, so every offset and size in it is checked.
std::string functionInFile(const std::string& file, uint64_t at, uint64_t& offset) {
    const auto header = partOf<ElfW(Ehdr)>(file, 0, 1);
    if (header.empty() || std::memcmp(header[0].e_ident, ELFMAG, SELFMAG) != 0 ||
        header[0].e_ident[EI_CLASS] != ELFCLASS64 || header[0].e_shentsize != sizeof(ElfW(Shdr)))
        return {};
    const auto sections = partOf<ElfW(Shdr)>(file, header[0].e_shoff, header[0].e_shnum);
    for (const ElfW(Shdr) & table : sections) {
        if (table.sh_type != SHT_SYMTAB || table.sh_entsize != sizeof(ElfW(Sym)) ||
            table.sh_link >= sections.size())
            continue;
        const auto symbols =
            partOf<ElfW(Sym)>(file, table.sh_offset, table.sh_size / sizeof(ElfW(Sym)));
        const auto names =
            partOf<char>(file, sections[table.sh_link].sh_offset, sections[table.sh_link].sh_size);
        for (const ElfW(Sym) & symbol : symbols) {
            if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_value > at ||
                at - symbol.st_value >= symbol.st_size || symbol.st_name >= names.size())
                continue;
            const char* name = names.data() + symbol.st_name;
            const size_t length = strnlen(name, names.size() - symbol.st_name);
            if (length == names.size() - symbol.st_name) return {}; // no end to the name
            offset = at - symbol.st_value;
            return std::string(name, length);
        }
    }
    return {};
}

std::string demangled(const std::string& name) {
    int status = 0;
    const std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? readable.get() : name;
}

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

std::string zelk::sim::moduleCodeAt(uintptr_t address) {
    Dl_info found = {};
    link_map* map = nullptr;
    // A return address: the call is the byte before it, which is in the caller even when the
    // call was its last instruction.
    // NOLINTNEXTLINE(performance-no-int-to-ptr): an address the stack gave, as dladdr takes it
    const auto* call = reinterpret_cast<const void*>(address - 1);
    if (address == 0 ||
        dladdr1(call, &found, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        !found.dli_fname || !map)
        return "an unknown place";
    const char* file = std::strrchr(found.dli_fname, '/');
    file = file ? file + 1 : found.dli_fname;
    const uint64_t at = address - map->l_addr;
    std::string where = std::string(file) + "+" + hex(at);
    std::string name;
    uint64_t offset = 0;
    if (found.dli_sname) {
        name = found.dli_sname;
        offset = address - reinterpret_cast<uintptr_t>(found.dli_saddr);
    } else if (std::string bytes; readWholeFile(found.dli_fname, bytes)) {
        name = functionInFile(bytes, at - 1, offset);
        ++offset;
    }
    if (name.empty()) return where;
    return demangled(name) + "+" + hex(offset) + " at " + where;
}
