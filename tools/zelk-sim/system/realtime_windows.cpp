// The real-time watch on Windows: the module's import table is pointed at stand-ins
// (import_table_windows.h) for its heap calls, its locks and waits, and the calls that put out
// text. Each stand-in notes the call while the module's own code runs, then makes it through what
// the table held, so that the module keeps its own runtimes: msvcrt or ucrt, a C++ runtime linked
// in or taken as a DLL (libstdc++-6.dll, msvcp140.dll).
//
// Only what the module imports is seen. A runtime linked into the module makes its calls through
// the module's table, so that its operator new shows as the malloc it calls; what it does without
// calling a DLL, as winpthreads does to take a free mutex (an atomic exchange), is not seen at
// all. Nor is what a DLL does inside itself, a call through GetProcAddress, or a system call:
// Windows has nothing like Linux's syscall user dispatch, so the output calls stand in for them.
#include "system/import_table_windows.h"
#include "system/realtime_watch.h"
#include "text/whole_file.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cxxabi.h>
#include <filesystem>
#include <memory>
#include <string>

namespace watch = zelk::sim::watch;
using zelk::sim::address;
using zelk::sim::Hitch;
using zelk::sim::Library;
using zelk::sim::Redirect;

// x86-64 has one calling convention, so the stand-ins need no WINAPI or __cdecl to match the
// functions they stand in for.

namespace {

// What the module's table held for a stand-in: the call goes on there.
template <typename Function>
Function* real(const std::atomic<void*>& kept) {
    return reinterpret_cast<Function*>(kept.load());
}

// A stand-in's return address is the module's call through its table.
uintptr_t callSite(void* returnAddress) {
    // The signature is that of watch::FindCaller, with the return address travelling as the
    // context, so the bounds test is left to the moment the watch asks for the caller.
    const auto address = reinterpret_cast<uintptr_t>(returnAddress);
    // Zero stands for a caller outside the module. That can happen when module code jumps to an
    // import as its last act: the return address then belongs to whoever called that code, perhaps
    // the host.
    return watch::inModule(address) ? address : 0;
}

// --- Heap calls ---

void* allocatedBy(void* block, const char* function, void* returnAddress) {
    // A failed allocation gives no block to keep track of, so it is handed back without a note and
    // without touching the records.
    if (!block) return block;
    // The host frees blocks that crossed the interface where no stand-in sees it: one at this
    // address is gone.
    watch::forget(block);
    // This has to follow the forget above: the watch then meets the address free of what was known
    // about its previous block, and the forget cannot undo what is noted here.
    if (watch::moduleRuns) watch::allocated(block, function, callSite, returnAddress);
    return block;
}

void freeing(const void* block, const char* function, void* returnAddress) {
    if (!block) return;
    // Exactly one of the two runs. Outside the module's own code a free is not held against the
    // module, but its address still has to be forgotten, or a later block there would be mistaken
    // for the old one.
    if (watch::moduleRuns)
        watch::freed(block, function, callSite, returnAddress);
    else
        watch::forget(block);
}

// Unlike freeing, this runs after the real call, because `result` is that call's answer. By then
// `block` may already be released, so it is used as an address and must not be read.
void* resized(const void* block, void* result, const char* function, void* returnAddress) {
    // A resize is noted as one heap call, not as a free and an allocation. The -1 fills the system
    // call's number, which has no meaning when a function name is given.
    if (watch::moduleRuns) watch::called(Hitch::HeapCall, function, -1, callSite, returnAddress);
    // Both addresses are dropped whether or not the module's code runs. If the block grew in place
    // they are the same address, and if it moved, the old one is free for another block to take.
    watch::forget(block);
    if (result) watch::forget(result);
    return result;
}

// Each defines idKept, what the module's table held, and idStandIn.
#define ZELK_ALLOCATES(result, id, name, parameters, arguments)                                    \
    std::atomic<void*> id##Kept{nullptr};                                                          \
    result id##StandIn parameters {                                                                \
        return static_cast<result>(allocatedBy(real<decltype(id##StandIn)>(id##Kept) arguments,    \
                                               name, __builtin_return_address(0)));                \
    }
#define ZELK_FREES(id, name, parameters, arguments, block)                                         \
    std::atomic<void*> id##Kept{nullptr};                                                          \
    void id##StandIn parameters {                                                                  \
        freeing(block, name, __builtin_return_address(0));                                         \
        real<decltype(id##StandIn)>(id##Kept) arguments;                                           \
    }
// The real call stands among the arguments of resized, so it has finished before anything is
// noted. `block` names the parameter that holds the old address, which is not the first one for
// HeapReAlloc.
#define ZELK_RESIZES(id, name, parameters, arguments, block)                                       \
    std::atomic<void*> id##Kept{nullptr};                                                          \
    void* id##StandIn parameters {                                                                 \
        return resized(block, real<decltype(id##StandIn)>(id##Kept) arguments, name,               \
                       __builtin_return_address(0));                                               \
    }

// The C runtime's.
ZELK_ALLOCATES(void*, malloc, "malloc", (size_t size), (size))
ZELK_ALLOCATES(void*, calloc, "calloc", (size_t count, size_t size), (count, size))
ZELK_RESIZES(realloc, "realloc", (void* block, size_t size), (block, size), block)
ZELK_FREES(free, "free", (void* block), (block), block)
ZELK_ALLOCATES(void*, alignedMalloc, "_aligned_malloc", (size_t size, size_t alignment),
               (size, alignment))
ZELK_RESIZES(alignedRealloc, "_aligned_realloc", (void* block, size_t size, size_t alignment),
             (block, size, alignment), block)
ZELK_FREES(alignedFree, "_aligned_free", (void* block), (block), block)
ZELK_ALLOCATES(char*, strdup, "_strdup", (const char* text), (text))
ZELK_ALLOCATES(wchar_t*, wcsdup, "_wcsdup", (const wchar_t* text), (text))

// The system's.
ZELK_ALLOCATES(void*, heapAlloc, "HeapAlloc", (HANDLE heap, DWORD flags, SIZE_T size),
               (heap, flags, size))
ZELK_RESIZES(heapReAlloc, "HeapReAlloc", (HANDLE heap, DWORD flags, void* block, SIZE_T size),
             (heap, flags, block, size), block)
std::atomic<void*> heapFreeKept{nullptr};
// Written out by hand because ZELK_FREES makes a function that returns nothing, while the caller
// of HeapFree may test the BOOL it answers with.
BOOL heapFreeStandIn(HANDLE heap, DWORD flags, void* block) {
    freeing(block, "HeapFree", __builtin_return_address(0));
    // The real function's answer is returned as it is, so a failed HeapFree looks to the module as
    // it would without the watch.
    return real<decltype(heapFreeStandIn)>(heapFreeKept)(heap, flags, block);
}

// operator new and delete from a C++ runtime DLL, by their Itanium names: size_t is `y`
// (unsigned long long), std::align_val_t and std::nothrow_t come as a size and a pointer.
ZELK_ALLOCATES(void*, newObject, "operator new", (size_t size), (size))
ZELK_ALLOCATES(void*, newArray, "operator new[]", (size_t size), (size))
ZELK_ALLOCATES(void*, newObjectNothrow, "operator new", (size_t size, const void* nothrow),
               (size, nothrow))
ZELK_ALLOCATES(void*, newArrayNothrow, "operator new[]", (size_t size, const void* nothrow),
               (size, nothrow))
ZELK_ALLOCATES(void*, newObjectAligned, "operator new", (size_t size, size_t alignment),
               (size, alignment))
ZELK_ALLOCATES(void*, newArrayAligned, "operator new[]", (size_t size, size_t alignment),
               (size, alignment))
ZELK_ALLOCATES(void*, newObjectAlignedNothrow, "operator new",
               (size_t size, size_t alignment, const void* nothrow), (size, alignment, nothrow))
ZELK_ALLOCATES(void*, newArrayAlignedNothrow, "operator new[]",
               (size_t size, size_t alignment, const void* nothrow), (size, alignment, nothrow))
ZELK_FREES(deleteObject, "operator delete", (void* block), (block), block)
ZELK_FREES(deleteArray, "operator delete[]", (void* block), (block), block)
// The sized, the aligned and the nothrow forms: a second argument of a pointer's size.
ZELK_FREES(deleteObjectSized, "operator delete", (void* block, size_t more), (block, more), block)
ZELK_FREES(deleteArraySized, "operator delete[]", (void* block, size_t more), (block, more), block)
ZELK_FREES(deleteObjectNothrow, "operator delete", (void* block, size_t more), (block, more), block)
ZELK_FREES(deleteArrayNothrow, "operator delete[]", (void* block, size_t more), (block, more),
           block)
ZELK_FREES(deleteObjectAligned, "operator delete", (void* block, size_t more), (block, more), block)
ZELK_FREES(deleteArrayAligned, "operator delete[]", (void* block, size_t more), (block, more),
           block)
// Sized and aligned, or aligned and nothrow: two more.
ZELK_FREES(deleteObjectSizedAligned, "operator delete", (void* block, size_t size, size_t more),
           (block, size, more), block)
ZELK_FREES(deleteArraySizedAligned, "operator delete[]", (void* block, size_t size, size_t more),
           (block, size, more), block)
ZELK_FREES(deleteObjectAlignedNothrow, "operator delete", (void* block, size_t size, size_t more),
           (block, size, more), block)
ZELK_FREES(deleteArrayAlignedNothrow, "operator delete[]", (void* block, size_t size, size_t more),
           (block, size, more), block)

#undef ZELK_ALLOCATES
#undef ZELK_FREES
#undef ZELK_RESIZES

// --- Locks, waits and output ---

// Defines idKept and idStandIn, which notes the call as `kind` and makes it.
#define ZELK_NOTES(kind, result, id, name, parameters, arguments)                                  \
    std::atomic<void*> id##Kept{nullptr};                                                          \
    result id##StandIn parameters {                                                                \
        if (watch::moduleRuns)                                                                     \
            watch::called(kind, name, -1, callSite, __builtin_return_address(0));                  \
        return real<decltype(id##StandIn)>(id##Kept) arguments;                                    \
    }
#define ZELK_LOCK(result, id, parameters, arguments)                                               \
    ZELK_NOTES(Hitch::Lock, result, id, #id, parameters, arguments)

// The system's.
ZELK_LOCK(void, EnterCriticalSection, (CRITICAL_SECTION * section), (section))
ZELK_LOCK(BOOL, TryEnterCriticalSection, (CRITICAL_SECTION * section), (section))
ZELK_LOCK(void, LeaveCriticalSection, (CRITICAL_SECTION * section), (section))
ZELK_LOCK(void, AcquireSRWLockExclusive, (SRWLOCK * lock), (lock))
ZELK_LOCK(void, AcquireSRWLockShared, (SRWLOCK * lock), (lock))
ZELK_LOCK(BOOLEAN, TryAcquireSRWLockExclusive, (SRWLOCK * lock), (lock))
ZELK_LOCK(BOOLEAN, TryAcquireSRWLockShared, (SRWLOCK * lock), (lock))
ZELK_LOCK(void, ReleaseSRWLockExclusive, (SRWLOCK * lock), (lock))
ZELK_LOCK(void, ReleaseSRWLockShared, (SRWLOCK * lock), (lock))
ZELK_LOCK(BOOL, SleepConditionVariableCS,
          (CONDITION_VARIABLE * condition, CRITICAL_SECTION* section, DWORD milliseconds),
          (condition, section, milliseconds))
ZELK_LOCK(BOOL, SleepConditionVariableSRW,
          (CONDITION_VARIABLE * condition, SRWLOCK* lock, DWORD milliseconds, ULONG flags),
          (condition, lock, milliseconds, flags))
ZELK_LOCK(void, WakeConditionVariable, (CONDITION_VARIABLE * condition), (condition))
ZELK_LOCK(void, WakeAllConditionVariable, (CONDITION_VARIABLE * condition), (condition))
ZELK_LOCK(DWORD, WaitForSingleObject, (HANDLE object, DWORD milliseconds), (object, milliseconds))
ZELK_LOCK(DWORD, WaitForSingleObjectEx, (HANDLE object, DWORD milliseconds, BOOL alertable),
          (object, milliseconds, alertable))
ZELK_LOCK(DWORD, WaitForMultipleObjects,
          (DWORD count, const HANDLE* objects, BOOL all, DWORD milliseconds),
          (count, objects, all, milliseconds))
ZELK_LOCK(DWORD, WaitForMultipleObjectsEx,
          (DWORD count, const HANDLE* objects, BOOL all, DWORD milliseconds, BOOL alertable),
          (count, objects, all, milliseconds, alertable))
ZELK_LOCK(DWORD, SignalObjectAndWait,
          (HANDLE signalled, HANDLE awaited, DWORD milliseconds, BOOL alertable),
          (signalled, awaited, milliseconds, alertable))
ZELK_LOCK(BOOL, WaitOnAddress, (volatile void* at, void* unlike, SIZE_T size, DWORD milliseconds),
          (at, unlike, size, milliseconds))
ZELK_LOCK(BOOL, SetEvent, (HANDLE event), (event))
ZELK_LOCK(BOOL, ReleaseMutex, (HANDLE mutex), (mutex))
ZELK_LOCK(BOOL, ReleaseSemaphore, (HANDLE semaphore, LONG count, LONG* before),
          (semaphore, count, before))
ZELK_LOCK(void, Sleep, (DWORD milliseconds), (milliseconds))
ZELK_LOCK(DWORD, SleepEx, (DWORD milliseconds, BOOL alertable), (milliseconds, alertable))

// winpthreads' and Microsoft's C++ runtime's: each takes one to four pointers or numbers, and
// answers with a number or nothing.
using Some = void*;
// ZELK_LOCK reports the identifier itself as the function's name, so it must be spelled as the
// import is. The ones below that go through ZELK_NOTES have an identifier of their own and give
// the name as text. Unlocks, signals and posts count as Hitch::Lock just as the waits do, and a
// try that fails is noted like one that succeeds, since the note is made before the call.
ZELK_LOCK(int, pthread_mutex_lock, (Some mutex), (mutex))
ZELK_LOCK(int, pthread_mutex_trylock, (Some mutex), (mutex))
ZELK_LOCK(int, pthread_mutex_timedlock, (Some mutex, Some until), (mutex, until))
ZELK_LOCK(int, pthread_mutex_unlock, (Some mutex), (mutex))
ZELK_LOCK(int, pthread_rwlock_rdlock, (Some lock), (lock))
ZELK_LOCK(int, pthread_rwlock_tryrdlock, (Some lock), (lock))
ZELK_LOCK(int, pthread_rwlock_timedrdlock, (Some lock, Some until), (lock, until))
ZELK_LOCK(int, pthread_rwlock_wrlock, (Some lock), (lock))
ZELK_LOCK(int, pthread_rwlock_trywrlock, (Some lock), (lock))
ZELK_LOCK(int, pthread_rwlock_timedwrlock, (Some lock, Some until), (lock, until))
ZELK_LOCK(int, pthread_rwlock_unlock, (Some lock), (lock))
ZELK_LOCK(int, pthread_spin_lock, (Some lock), (lock))
ZELK_LOCK(int, pthread_spin_trylock, (Some lock), (lock))
ZELK_LOCK(int, pthread_spin_unlock, (Some lock), (lock))
ZELK_LOCK(int, pthread_cond_wait, (Some condition, Some mutex), (condition, mutex))
ZELK_LOCK(int, pthread_cond_timedwait, (Some condition, Some mutex, Some until),
          (condition, mutex, until))
ZELK_LOCK(int, pthread_cond_signal, (Some condition), (condition))
ZELK_LOCK(int, pthread_cond_broadcast, (Some condition), (condition))
ZELK_LOCK(int, sem_wait, (Some semaphore), (semaphore))
ZELK_LOCK(int, sem_trywait, (Some semaphore), (semaphore))
ZELK_LOCK(int, sem_timedwait, (Some semaphore, Some until), (semaphore, until))
ZELK_LOCK(int, sem_post, (Some semaphore), (semaphore))
ZELK_LOCK(int, nanosleep, (Some duration, Some left), (duration, left))
ZELK_LOCK(int, clock_nanosleep, (int clock, int flags, Some until, Some left),
          (clock, flags, until, left))
ZELK_NOTES(Hitch::Lock, int, msvcMutexLock, "_Mtx_lock", (Some mutex), (mutex))
ZELK_NOTES(Hitch::Lock, int, msvcMutexTryLock, "_Mtx_trylock", (Some mutex), (mutex))
ZELK_NOTES(Hitch::Lock, int, msvcMutexTimedLock, "_Mtx_timedlock", (Some mutex, Some until),
           (mutex, until))
ZELK_NOTES(Hitch::Lock, int, msvcMutexUnlock, "_Mtx_unlock", (Some mutex), (mutex))
ZELK_NOTES(Hitch::Lock, int, msvcConditionWait, "_Cnd_wait", (Some condition, Some mutex),
           (condition, mutex))
ZELK_NOTES(Hitch::Lock, int, msvcConditionTimedWait, "_Cnd_timedwait",
           (Some condition, Some mutex, Some until), (condition, mutex, until))
ZELK_NOTES(Hitch::Lock, int, msvcConditionSignal, "_Cnd_signal", (Some condition), (condition))
ZELK_NOTES(Hitch::Lock, int, msvcConditionBroadcast, "_Cnd_broadcast", (Some condition),
           (condition))
ZELK_NOTES(Hitch::Lock, void, msvcSharedLock, "_Smtx_lock_exclusive", (Some lock), (lock))
ZELK_NOTES(Hitch::Lock, void, msvcSharedLockShared, "_Smtx_lock_shared", (Some lock), (lock))
ZELK_NOTES(Hitch::Lock, int, msvcSharedTryLock, "_Smtx_try_lock_exclusive", (Some lock), (lock))
ZELK_NOTES(Hitch::Lock, int, msvcSharedTryLockShared, "_Smtx_try_lock_shared", (Some lock), (lock))
ZELK_NOTES(Hitch::Lock, void, msvcSharedUnlock, "_Smtx_unlock_exclusive", (Some lock), (lock))
ZELK_NOTES(Hitch::Lock, void, msvcSharedUnlockShared, "_Smtx_unlock_shared", (Some lock), (lock))
ZELK_NOTES(Hitch::Lock, void, msvcSleep, "_Thrd_sleep", (Some until), (until))
ZELK_NOTES(Hitch::Lock, void, msvcSleepFor, "_Thrd_sleep_for", (unsigned long milliseconds),
           (milliseconds))

// Output: each call that writes a file or a console, and the C runtime's that write a stream,
// which take the stream's lock and, unbuffered as the standard error is, write at once.
#define ZELK_WRITES(result, id, parameters, arguments)                                             \
    ZELK_NOTES(Hitch::SystemCall, result, id, #id, parameters, arguments)
ZELK_WRITES(BOOL, WriteFile,
            (HANDLE file, const void* bytes, DWORD size, DWORD* written, OVERLAPPED* overlapped),
            (file, bytes, size, written, overlapped))
ZELK_WRITES(BOOL, WriteConsoleA,
            (HANDLE console, const void* text, DWORD length, DWORD* written, void* reserved),
            (console, text, length, written, reserved))
ZELK_WRITES(BOOL, WriteConsoleW,
            (HANDLE console, const void* text, DWORD length, DWORD* written, void* reserved),
            (console, text, length, written, reserved))
ZELK_WRITES(void, OutputDebugStringA, (const char* text), (text))
ZELK_WRITES(void, OutputDebugStringW, (const wchar_t* text), (text))
ZELK_WRITES(size_t, fwrite, (const void* bytes, size_t size, size_t count, FILE* stream),
            (bytes, size, count, stream))
ZELK_WRITES(int, fputs, (const char* text, FILE* stream), (text, stream))
ZELK_WRITES(int, fputws, (const wchar_t* text, FILE* stream), (text, stream))
ZELK_WRITES(int, puts, (const char* text), (text))
ZELK_WRITES(int, fputc, (int character, FILE* stream), (character, stream))
ZELK_WRITES(int, putc, (int character, FILE* stream), (character, stream))
ZELK_WRITES(int, putchar, (int character), (character))
ZELK_WRITES(int, fflush, (FILE * stream), (stream))
ZELK_WRITES(int, vfprintf, (FILE * stream, const char* format, va_list arguments),
            (stream, format, arguments))
ZELK_WRITES(int, vprintf, (const char* format, va_list arguments), (format, arguments))
ZELK_NOTES(Hitch::SystemCall, int, write, "_write", (int file, const void* bytes, unsigned size),
           (file, bytes, size))
// ucrt's printf family, which its headers define inline around these.
ZELK_NOTES(Hitch::SystemCall, int, ucrtPrintf, "__stdio_common_vfprintf",
           (unsigned long long options, FILE* stream, const char* format, _locale_t locale,
            va_list arguments),
           (options, stream, format, locale, arguments))
ZELK_NOTES(Hitch::SystemCall, int, ucrtWidePrintf, "__stdio_common_vfwprintf",
           (unsigned long long options, FILE* stream, const wchar_t* format, _locale_t locale,
            va_list arguments),
           (options, stream, format, locale, arguments))

#undef ZELK_WRITES
#undef ZELK_LOCK
#undef ZELK_NOTES

#define ZELK_REDIRECT(library, id, name) {Library::library, name, address(id##StandIn), &id##Kept}
#define ZELK_SAME_NAME(library, id) ZELK_REDIRECT(library, id, #id)

const Redirect redirects[] = {
    ZELK_SAME_NAME(Crt, malloc),
    ZELK_SAME_NAME(Crt, calloc),
    ZELK_SAME_NAME(Crt, realloc),
    ZELK_SAME_NAME(Crt, free),
    ZELK_REDIRECT(Crt, alignedMalloc, "_aligned_malloc"),
    ZELK_REDIRECT(Crt, alignedRealloc, "_aligned_realloc"),
    ZELK_REDIRECT(Crt, alignedFree, "_aligned_free"),
    ZELK_REDIRECT(Crt, strdup, "_strdup"),
    ZELK_REDIRECT(Crt, wcsdup, "_wcsdup"),
    ZELK_REDIRECT(Kernel32, heapAlloc, "HeapAlloc"),
    ZELK_REDIRECT(Kernel32, heapReAlloc, "HeapReAlloc"),
    ZELK_REDIRECT(Kernel32, heapFree, "HeapFree"),
    ZELK_REDIRECT(GnuCxx, newObject, "_Znwy"),
    ZELK_REDIRECT(GnuCxx, newArray, "_Znay"),
    ZELK_REDIRECT(GnuCxx, newObjectNothrow, "_ZnwyRKSt9nothrow_t"),
    ZELK_REDIRECT(GnuCxx, newArrayNothrow, "_ZnayRKSt9nothrow_t"),
    ZELK_REDIRECT(GnuCxx, newObjectAligned, "_ZnwySt11align_val_t"),
    ZELK_REDIRECT(GnuCxx, newArrayAligned, "_ZnaySt11align_val_t"),
    ZELK_REDIRECT(GnuCxx, newObjectAlignedNothrow, "_ZnwySt11align_val_tRKSt9nothrow_t"),
    ZELK_REDIRECT(GnuCxx, newArrayAlignedNothrow, "_ZnaySt11align_val_tRKSt9nothrow_t"),
    ZELK_REDIRECT(GnuCxx, deleteObject, "_ZdlPv"),
    ZELK_REDIRECT(GnuCxx, deleteArray, "_ZdaPv"),
    ZELK_REDIRECT(GnuCxx, deleteObjectSized, "_ZdlPvy"),
    ZELK_REDIRECT(GnuCxx, deleteArraySized, "_ZdaPvy"),
    ZELK_REDIRECT(GnuCxx, deleteObjectNothrow, "_ZdlPvRKSt9nothrow_t"),
    ZELK_REDIRECT(GnuCxx, deleteArrayNothrow, "_ZdaPvRKSt9nothrow_t"),
    ZELK_REDIRECT(GnuCxx, deleteObjectAligned, "_ZdlPvSt11align_val_t"),
    ZELK_REDIRECT(GnuCxx, deleteArrayAligned, "_ZdaPvSt11align_val_t"),
    ZELK_REDIRECT(GnuCxx, deleteObjectSizedAligned, "_ZdlPvySt11align_val_t"),
    ZELK_REDIRECT(GnuCxx, deleteArraySizedAligned, "_ZdaPvySt11align_val_t"),
    ZELK_REDIRECT(GnuCxx, deleteObjectAlignedNothrow, "_ZdlPvSt11align_val_tRKSt9nothrow_t"),
    ZELK_REDIRECT(GnuCxx, deleteArrayAlignedNothrow, "_ZdaPvSt11align_val_tRKSt9nothrow_t"),

    ZELK_SAME_NAME(Kernel32, EnterCriticalSection),
    ZELK_SAME_NAME(Kernel32, TryEnterCriticalSection),
    ZELK_SAME_NAME(Kernel32, LeaveCriticalSection),
    ZELK_SAME_NAME(Kernel32, AcquireSRWLockExclusive),
    ZELK_SAME_NAME(Kernel32, AcquireSRWLockShared),
    ZELK_SAME_NAME(Kernel32, TryAcquireSRWLockExclusive),
    ZELK_SAME_NAME(Kernel32, TryAcquireSRWLockShared),
    ZELK_SAME_NAME(Kernel32, ReleaseSRWLockExclusive),
    ZELK_SAME_NAME(Kernel32, ReleaseSRWLockShared),
    ZELK_SAME_NAME(Kernel32, SleepConditionVariableCS),
    ZELK_SAME_NAME(Kernel32, SleepConditionVariableSRW),
    ZELK_SAME_NAME(Kernel32, WakeConditionVariable),
    ZELK_SAME_NAME(Kernel32, WakeAllConditionVariable),
    ZELK_SAME_NAME(Kernel32, WaitForSingleObject),
    ZELK_SAME_NAME(Kernel32, WaitForSingleObjectEx),
    ZELK_SAME_NAME(Kernel32, WaitForMultipleObjects),
    ZELK_SAME_NAME(Kernel32, WaitForMultipleObjectsEx),
    ZELK_SAME_NAME(Kernel32, SignalObjectAndWait),
    ZELK_SAME_NAME(Kernel32, WaitOnAddress),
    ZELK_SAME_NAME(Kernel32, SetEvent),
    ZELK_SAME_NAME(Kernel32, ReleaseMutex),
    ZELK_SAME_NAME(Kernel32, ReleaseSemaphore),
    ZELK_SAME_NAME(Kernel32, Sleep),
    ZELK_SAME_NAME(Kernel32, SleepEx),
    ZELK_SAME_NAME(Winpthreads, pthread_mutex_lock),
    ZELK_SAME_NAME(Winpthreads, pthread_mutex_trylock),
    ZELK_SAME_NAME(Winpthreads, pthread_mutex_timedlock),
    ZELK_SAME_NAME(Winpthreads, pthread_mutex_unlock),
    ZELK_SAME_NAME(Winpthreads, pthread_rwlock_rdlock),
    ZELK_SAME_NAME(Winpthreads, pthread_rwlock_tryrdlock),
    ZELK_SAME_NAME(Winpthreads, pthread_rwlock_timedrdlock),
    ZELK_SAME_NAME(Winpthreads, pthread_rwlock_wrlock),
    ZELK_SAME_NAME(Winpthreads, pthread_rwlock_trywrlock),
    ZELK_SAME_NAME(Winpthreads, pthread_rwlock_timedwrlock),
    ZELK_SAME_NAME(Winpthreads, pthread_rwlock_unlock),
    ZELK_SAME_NAME(Winpthreads, pthread_spin_lock),
    ZELK_SAME_NAME(Winpthreads, pthread_spin_trylock),
    ZELK_SAME_NAME(Winpthreads, pthread_spin_unlock),
    ZELK_SAME_NAME(Winpthreads, pthread_cond_wait),
    ZELK_SAME_NAME(Winpthreads, pthread_cond_timedwait),
    ZELK_SAME_NAME(Winpthreads, pthread_cond_signal),
    ZELK_SAME_NAME(Winpthreads, pthread_cond_broadcast),
    ZELK_SAME_NAME(Winpthreads, sem_wait),
    ZELK_SAME_NAME(Winpthreads, sem_trywait),
    ZELK_SAME_NAME(Winpthreads, sem_timedwait),
    ZELK_SAME_NAME(Winpthreads, sem_post),
    ZELK_SAME_NAME(Winpthreads, nanosleep),
    ZELK_SAME_NAME(Winpthreads, clock_nanosleep),
    ZELK_REDIRECT(MsvcCxx, msvcMutexLock, "_Mtx_lock"),
    ZELK_REDIRECT(MsvcCxx, msvcMutexTryLock, "_Mtx_trylock"),
    ZELK_REDIRECT(MsvcCxx, msvcMutexTimedLock, "_Mtx_timedlock"),
    ZELK_REDIRECT(MsvcCxx, msvcMutexUnlock, "_Mtx_unlock"),
    ZELK_REDIRECT(MsvcCxx, msvcConditionWait, "_Cnd_wait"),
    ZELK_REDIRECT(MsvcCxx, msvcConditionTimedWait, "_Cnd_timedwait"),
    ZELK_REDIRECT(MsvcCxx, msvcConditionSignal, "_Cnd_signal"),
    ZELK_REDIRECT(MsvcCxx, msvcConditionBroadcast, "_Cnd_broadcast"),
    ZELK_REDIRECT(MsvcCxx, msvcSharedLock, "_Smtx_lock_exclusive"),
    ZELK_REDIRECT(MsvcCxx, msvcSharedLockShared, "_Smtx_lock_shared"),
    ZELK_REDIRECT(MsvcCxx, msvcSharedTryLock, "_Smtx_try_lock_exclusive"),
    ZELK_REDIRECT(MsvcCxx, msvcSharedTryLockShared, "_Smtx_try_lock_shared"),
    ZELK_REDIRECT(MsvcCxx, msvcSharedUnlock, "_Smtx_unlock_exclusive"),
    ZELK_REDIRECT(MsvcCxx, msvcSharedUnlockShared, "_Smtx_unlock_shared"),
    ZELK_REDIRECT(MsvcCxx, msvcSleep, "_Thrd_sleep"),
    ZELK_REDIRECT(MsvcCxx, msvcSleepFor, "_Thrd_sleep_for"),

    ZELK_SAME_NAME(Kernel32, WriteFile),
    ZELK_SAME_NAME(Kernel32, WriteConsoleA),
    ZELK_SAME_NAME(Kernel32, WriteConsoleW),
    ZELK_SAME_NAME(Kernel32, OutputDebugStringA),
    ZELK_SAME_NAME(Kernel32, OutputDebugStringW),
    ZELK_SAME_NAME(Crt, fwrite),
    ZELK_SAME_NAME(Crt, fputs),
    ZELK_SAME_NAME(Crt, fputws),
    ZELK_SAME_NAME(Crt, puts),
    ZELK_SAME_NAME(Crt, fputc),
    ZELK_SAME_NAME(Crt, putc),
    ZELK_SAME_NAME(Crt, putchar),
    ZELK_SAME_NAME(Crt, fflush),
    ZELK_SAME_NAME(Crt, vfprintf),
    ZELK_SAME_NAME(Crt, vprintf),
    ZELK_REDIRECT(Crt, write, "_write"),
    ZELK_REDIRECT(Crt, ucrtPrintf, "__stdio_common_vfprintf"),
    ZELK_REDIRECT(Crt, ucrtWidePrintf, "__stdio_common_vfwprintf"),
};

#undef ZELK_SAME_NAME
#undef ZELK_REDIRECT

} // namespace

// Nothing to switch: layersFor turns on just the heap and lock layers on this platform. The empty
// body satisfies the declaration that the platforms share.
void watch::trapSystemCalls(bool) {}

// The counterpart of the empty trapSystemCalls: nothing was trapped, so nothing has to be undone.
void zelk::sim::stopTrappingSystemCalls() {}

std::string watch::systemCallName(int32_t number) {
    return "system call " + std::to_string(number);
}

namespace {

// Both startRealtimeWatch and realtimeLayersAvailable answer through this, so that what is offered
// and what is started cannot drift apart.
zelk::sim::RealtimeLayers layersFor(bool systemCalls, std::string& why) {
    zelk::sim::RealtimeLayers layers;
    // Set without a test, because these two layers rest on rewriting the module's import table,
    // which happens later, in watchModuleCode.
    layers.heapCalls = true;
    layers.locks = true;
    // `why` is written just when system calls were asked for. Otherwise the caller's string keeps
    // whatever it held, so it should not be read as a fresh answer. The request does not fail: the
    // other two layers are still given.
    if (systemCalls)
        why = "system calls are not trapped on Windows: WriteFile, WriteConsole, the C runtime's "
              "stream output and Sleep are watched as calls the module imports";
    return layers;
}

} // namespace

zelk::sim::RealtimeLayers zelk::sim::startRealtimeWatch(bool systemCalls, std::string& why) {
    const RealtimeLayers layers = layersFor(systemCalls, why);
    // The watch is told the same value that the caller gets back, so its reports and the caller
    // agree on what is covered.
    watch::setLayers(layers);
    return layers;
}

// The same answer as startRealtimeWatch but without setLayers, so asking leaves the watch's state
// alone.
zelk::sim::RealtimeLayers zelk::sim::realtimeLayersAvailable(bool systemCalls, std::string& why) {
    return layersFor(systemCalls, why);
}

// `library` is the handle of a loaded module, which on Windows is the address its image is mapped
// at. That is why it can be read as bytes here without any further lookup.
void zelk::sim::watchModuleCode(void* library) {
    // Without a library there is no image to read headers from, and the bounds stay as they were.
    if (!library) return;
    const auto* base = static_cast<const unsigned char*>(library);
    // An image opens with the DOS header, whose e_lfanew is the offset of the NT headers. No
    // signature is checked, so the pointer must really be a module the loader mapped.
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    // The bounds span the whole mapped image, its data and headers included, and not just its code
    // section. An image at 0x180000000 with a SizeOfImage of 0x9000 gives 0x180000000 and
    // 0x180009000.
    const auto low = reinterpret_cast<uintptr_t>(base);
    watch::setModuleBounds(low, low + headers->OptionalHeader.SizeOfImage);
    redirectImports(library, redirects);
}

namespace {

// The same walk as in watchModuleCode, for any loaded module. The reference points into the
// module's own mapping, so it holds no longer than the module stays loaded.
const IMAGE_NT_HEADERS& headersOf(HMODULE module) {
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    return *reinterpret_cast<const IMAGE_NT_HEADERS*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
}

// The name `module` exports for the function at `rva`, or null.
const char* exportedAt(HMODULE module, DWORD rva) {
    // Every address in the export tables is an RVA, an offset from the image's base, so each one
    // is added to `base` before it is read through.
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    // The header's data directory says where the export directory lies in the mapped image.
    const IMAGE_DATA_DIRECTORY& directory =
        headersOf(module).OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // A zero address is how an image says that it has no export directory, as is usual for a
    // program. Going on would read the image's own header as if it were one.
    if (directory.VirtualAddress == 0) return nullptr;
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
    // Three arrays work together: `names` and `ordinals` run in parallel, and ordinals[i] is the
    // index into `functions` for names[i]. It is already a plain index, so the directory's ordinal
    // base is not added.
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    // The search goes from names to addresses. If names[2] is "process", ordinals[2] is 5 and
    // functions[5] is 0x1450, then 0x1450 gives "process". With several names for one function,
    // the first in the table wins. The pointer returned lies in the module's image and is not to
    // be freed.
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        if (functions[ordinals[i]] == rva) return reinterpret_cast<const char*>(base + names[i]);
    // Reached too for a function exported by ordinal alone, since the loop goes through the named
    // ones.
    return nullptr;
}

// The name of the function at `rva` from the symbol table that MinGW's linker leaves in the file
// of a module it did not strip, which names the functions a module does not export too. Empty
// without one. The loaded headers say where the table and the sections are; the file is the
// module's, so every offset in it is checked.
std::string symbolAt(HMODULE module, const std::string& file, DWORD rva) {
    // The headers come from memory and the symbols from `file`, so both must belong to the same
    // build of the module for the offsets to fit.
    const IMAGE_NT_HEADERS& headers = headersOf(module);
    // A file offset, not an RVA. The 32-bit fields are widened to 64 bits so that the product and
    // sum below cannot wrap round and slip past the size check.
    const uint64_t table = headers.FileHeader.PointerToSymbolTable;
    const uint64_t count = headers.FileHeader.NumberOfSymbols;
    // The string table follows the last symbol record directly. With the table at 32768 and 100
    // records of 18 bytes, it begins at 34568.
    const uint64_t strings = table + count * IMAGE_SIZEOF_SYMBOL;
    // A zero offset means there is no symbol table. The second test makes sure that all `count`
    // records lie within the file, so the loop needs no check of its own before it copies one.
    if (table == 0 || strings > file.size()) return {};
    // The section headers start where the optional header ends, and its size is taken from the
    // file header because it is not the same in every image.
    const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        reinterpret_cast<const unsigned char*>(&headers.OptionalHeader) +
        headers.FileHeader.SizeOfOptionalHeader);
    for (uint64_t i = 0; i < count; ++i) {
        IMAGE_SYMBOL symbol;
        // The records are 18 bytes long and packed, so they lie at addresses that do not suit the
        // structure's fields. Copying one out avoids reading it in place.
        std::memcpy(&symbol, file.data() + table + i * IMAGE_SIZEOF_SYMBOL, IMAGE_SIZEOF_SYMBOL);
        const uint64_t auxiliary = symbol.NumberOfAuxSymbols;
        // Section numbers count from 1, and zero or a negative number marks a symbol that lies in
        // no section, so the two range tests must come before the array is indexed. The value is
        // relative to its section: 0x450 in a section at 0x1000 matches the RVA 0x1450.
        if (ISFCN(symbol.Type) && symbol.SectionNumber > 0 &&
            symbol.SectionNumber <= headers.FileHeader.NumberOfSections &&
            sections[symbol.SectionNumber - 1].VirtualAddress + symbol.Value == rva) {
            // A name of up to eight bytes sits in the record itself and has no terminator when it
            // fills all eight, as "shutdown" does; hence the limit on strnlen. If the first four
            // bytes are zero, the other four are an offset into the string table.
            if (symbol.N.Name.Short != 0)
                return std::string(reinterpret_cast<const char*>(symbol.N.ShortName),
                                   strnlen(reinterpret_cast<const char*>(symbol.N.ShortName), 8));
            // The offset counts from the start of the string table, including the four bytes there
            // that hold its size. In the example above, an offset of 4 leads to the byte at 34572.
            const uint64_t at = strings + symbol.N.Name.Long;
            // Tested before the subtraction below, which would wrap round for an offset past the
            // end of the file.
            if (at >= file.size()) return {};
            const size_t length = strnlen(file.data() + at, file.size() - at);
            if (at + length == file.size()) return {}; // no end to the name
            return file.substr(at, length);
        }
        // Auxiliary records fill slots of the same size but are not symbols, so they must be
        // stepped over. With i at 10 and one auxiliary record, the loop's own step then takes it
        // to 12. Landing beyond `count` simply ends the loop.
        i += auxiliary;
    }
    // Empty tells moduleCodeAt to fall back on the module's name and an offset.
    return {};
}

std::string hex(uint64_t value) {
    // Room enough for the longest value: "0x", sixteen digits and the terminator come to 19
    // characters.
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

std::string zelk::sim::moduleCodeAt(uintptr_t address) {
    // The lookup below takes no reference to the module, so there is nothing to release on any of
    // the ways out, but the module has to stay loaded until this returns.
    HMODULE module = nullptr;
    // A return address: the call is the byte before it, which is in the caller even when the
    // call was its last instruction.
    if (address == 0 || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                            reinterpret_cast<const wchar_t*>(address - 1), &module))
        return "an unknown place";
    // Cleared first, so that a failed lookup leaves an empty path, which ends as "an unnamed
    // module" further down.
    wchar_t path[MAX_PATH] = {};
    // A path too long for the buffer is cut, and the length is then MAX_PATH at most, which keeps
    // the loop below inside the array.
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    // Moves on past each separator, so it ends at the last part: for C:\plugins\plugin.dll it
    // points at plugin.dll. A path without a separator is kept whole.
    const wchar_t* file = path;
    for (DWORD i = 0; i < length; ++i)
        if (path[i] == L'\\' || path[i] == L'/') file = path + i + 1;
    // Three bytes of UTF-8 are enough for any one UTF-16 unit, so a full path still fits. The
    // buffer is cleared and its last byte withheld from the conversion, which leaves `name`
    // terminated in any case.
    char name[MAX_PATH * 3] = {};
    WideCharToMultiByte(CP_UTF8, 0, file, -1, name, sizeof name - 1, nullptr, nullptr);
    // The offset is taken from the return address itself, not from the byte before it that the
    // lookups use. With the module at 0x180000000, the address 0x180001475 gives "+0x1475".
    const auto base = reinterpret_cast<uintptr_t>(module);
    const std::string where =
        std::string(name[0] ? name : "an unnamed module") + "+" + hex(address - base);
    // The function around the address, from the unwind tables, which x86-64 code has for every
    // function that calls another.
    DWORD64 imageBase = 0;
    // A function that calls nothing and leaves the stack alone may have no entry here, and then
    // the lookup gives null.
    const RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(address - 1, &imageBase, nullptr);
    // BeginAddress counts from the image base that the lookup reports. If that were not this
    // module's base, `start` would be an offset into some other image.
    if (!function || imageBase != base) return where;
    // Both name lookups want a symbol exactly at this RVA, so a nearby symbol is not taken in its
    // place.
    const DWORD start = function->BeginAddress;
    std::string symbol;
    // The exports are tried first because they are already in memory. Reading the module's file is
    // left for when they have no name, and a file that cannot be read just leaves `symbol` empty.
    if (const char* exported = exportedAt(module, start))
        symbol = exported;
    else if (std::string bytes; zelk::sim::readWholeFile(std::filesystem::path(path), bytes))
        symbol = symbolAt(module, bytes, start);
    if (symbol.empty()) return where;
    // Starts at zero, but __cxa_demangle sets it: zero for success and a negative number when the
    // text is not a mangled name.
    int status = 0;
    // Given no buffer of its own, __cxa_demangle allocates the result with malloc, so it has to be
    // released with free and not with delete.
    const std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status), std::free);
    // A plain C name does not demangle and is shown as it stands. The first offset counts from the
    // function's start: 0x1475 less a start of 0x1450 gives "+0x25".
    return (status == 0 && demangled ? std::string(demangled.get()) : symbol) + "+" +
           hex(address - base - start) + " at " + where;
}
