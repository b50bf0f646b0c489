// The real-time watch's bookkeeping (realtime.cpp), which each platform's layer
// (realtime_linux.cpp, realtime_windows.cpp) feeds from the functions it stands in for. Every
// function here neither allocates nor locks, and makes no system call: each may run inside a heap
// call, a lock or a signal handler.
#pragma once

#include "system/realtime.h"

#include <cstdint>
#include <string>

namespace zelk::sim::watch {

// The module's own code runs now (between moduleCodeRuns and hostCodeRuns); `counting` also says
// the frame is watched. A layer notes nothing while `counting` is false, apart from frees.
extern bool moduleRuns;
extern bool counting;

// Heap calls: a block the module's code allocated, freed or resized. `caller` finds the module's
// caller, only when the call needs one; `context` is passed to it.
using FindCaller = uintptr_t (*)(void* context);
void allocated(const void* block, const char* function, FindCaller caller, void* context);
void freed(const void* block, const char* function, FindCaller caller, void* context);
// A lock, a wait or a system call (`function` null, `systemCall` its number).
void called(Hitch kind, const char* function, int32_t systemCall, FindCaller caller, void* context);

// Any free in the process while the watch runs, the module's or not: a block that crossed the
// interface is forgotten once it is freed, so that its address can be the module's own again.
void forget(const void* block);

// Whether `address` is in the module's code, as the layer found its bounds.
void setModuleBounds(uintptr_t low, uintptr_t high);
bool inModule(uintptr_t address);

// The layers started, as startRealtimeWatch reports them.
void setLayers(RealtimeLayers layers);

// --- The platform's part ---
// Traps every system call of this thread from here on, or none. Only called once the
// system-call layer has started.
void trapSystemCalls(bool on);
// "write", or "system call 1000" for one the system does not name.
std::string systemCallName(int32_t number);

} // namespace zelk::sim::watch
