// The real-time watch: what a module's own code does inside its drawing pass that code with a
// frame's budget must not do. A heap call (malloc, free, operator new, delete and their kin), a
// lock or a wait (pthread mutexes, rwlocks, spin locks, conditions and semaphores; on Windows
// critical sections, SRW locks and WaitFor*), and a system call of any kind.
//
// The host says when its own code runs and when the module's does (zelkhost/drawing_watch.h);
// only the module's own code counts, and only in the frames the caller marks as watched. Heap
// blocks that cross the host interface as by-value text are the interface's, not the module's:
// a text the host returns is freed by the module's code, and a text the host takes is allocated
// by it. Neither counts.
//
// Linux (realtime_linux.cpp): zelk-sim itself defines the heap and lock functions, so that every
// call in the process reaches them, and traps system calls with the kernel's syscall user
// dispatch, switched on and off by one byte around the module's code. Windows
// (realtime_windows.cpp): the module's import table is pointed at stand-ins. docs/validator.md
// says what each sees and misses.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::sim {

enum class Hitch : int32_t {
    HeapCall,
    Lock, // a lock or a wait
    SystemCall,
};

// One kind of call the module's code made in a frame: which function (or, for a system call, its
// number), how often, and the first caller's address in the module (0 when none was found).
struct HitchSeen {
    Hitch kind = Hitch::HeapCall;
    const char* function = nullptr; // static text; null for a system call
    int32_t systemCall = -1;
    int32_t count = 0;
    uintptr_t caller = 0;
};

// What the module's code did in one watched frame: each kind of call, in the order first made.
// Kinds past the room are counted in `more` only.
struct FrameHitches {
    static constexpr int kRoom = 16;
    HitchSeen seen[kRoom];
    int32_t kinds = 0;
    int32_t more = 0;
    bool empty() const { return kinds == 0 && more == 0; }
};

// What the watch can see in this process.
struct RealtimeLayers {
    bool heapCalls = false;
    bool locks = false;
    bool systemCalls = false; // every system call
};

// Starts the watch in this process, once, before the module is loaded: the call layer always
// where the build has it, the system-call layer when `systemCalls` and the kernel can. `why` then
// says what is off and why ("the kernel has no syscall user dispatch").
RealtimeLayers startRealtimeWatch(bool systemCalls, std::string& why);
// What startRealtimeWatch would start in a process of this program, without starting anything.
RealtimeLayers realtimeLayersAvailable(bool systemCalls, std::string& why);

// The module whose code is watched, by its library handle, once it is loaded (Windows points its
// import table at the stand-ins here).
void watchModuleCode(void* library);

// Whether the frames drawn from now on are watched: a frame drawn when nothing changed since the
// one before. Unwatched frames still track the blocks that cross the interface.
void watchFrames(bool watched);

// From the host, while a frame is drawn (zelkhost/drawing_watch.h): the module's own code runs
// from here on; the host's code runs from here on; a heap block crossed the interface as text.
void moduleCodeRuns();
void hostCodeRuns();
void textCrossed(const void* block);

// Ends the frame: what the module's code did in it, when it was watched; the next frame starts
// empty.
const FrameHitches& endFrame();

// Turns system-call trapping off for good in this process: a crash handler calls this first, so
// that its own calls go through. Async-signal-safe.
void stopTrappingSystemCalls();

// "malloc", "pthread_mutex_lock", "the write system call".
std::string hitchName(const HitchSeen& seen);
// Where in the module the return address `address` is: "render()+0x2a at faulty.so+0x1f2a", the
// function named from the module's symbols (exported or, on Linux, in the file's full symbol
// table), or, without one, "faulty.so+0x1f2a".
std::string moduleCodeAt(uintptr_t address);

} // namespace zelk::sim
