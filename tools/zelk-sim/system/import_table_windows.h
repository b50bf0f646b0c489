// Pointing a loaded module's import table at stand-ins, for the guard (guard_windows.cpp) and the
// real-time watch (realtime_windows.cpp). Only the module's own table changes: its calls through
// GetProcAddress, and those its DLLs make inside themselves, still reach the real functions.
#pragma once

#include <atomic>
#include <span>

namespace zelk::sim {

// The system and runtime libraries whose calls are redirected, each under any of the names a
// module may import it by.
enum class Library {
    None,
    Kernel32,
    Crt, // the C runtime: msvcrt, ucrt
    Shell32,
    Winsock,
    Winpthreads, // MinGW's pthreads, when a module takes it as a DLL
    GnuCxx,      // libstdc++ or libc++ as a DLL: Itanium-mangled operator new and delete
    MsvcCxx,     // Microsoft's C++ runtime (msvcp140.dll): std::mutex and its kin
};

struct Redirect {
    Library library;
    const char* name;
    void* standIn;
    std::atomic<void*>* original = nullptr; // kept for the stand-ins that call through
};

template <typename Function>
void* address(Function* function) {
    return reinterpret_cast<void*>(function);
}

// Points each import of `module` (a loaded library's handle) that one of `redirects` names at its
// stand-in, keeping what the table held where a redirect asks. A module redirected before keeps
// what its table first held.
void redirectImports(void* module, std::span<const Redirect> redirects);

} // namespace zelk::sim
