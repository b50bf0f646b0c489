#include "alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <tlhelp32.h>

#include <cstring>
#endif

namespace {
std::atomic<int64_t> allocations{0};
}

#if !defined(_WIN32)

int64_t zelk::test::allocationCount() {
    return allocations.load(std::memory_order_relaxed);
}

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size ? size : 1)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

#else

// Each DLL carries its own C++ runtime, so a replacement operator new here would reach only this
// program. What the program, the host library and the plugin module share is the C runtime DLL's
// heap: each one's operator new calls malloc through the module's import address table. Pointing
// those table entries at counting functions counts every block any of them takes.
namespace {

using Malloc = void* (*)(size_t);
using Calloc = void* (*)(size_t, size_t);
using Realloc = void* (*)(void*, size_t);
Malloc runtimeMalloc = nullptr;
Calloc runtimeCalloc = nullptr;
Realloc runtimeRealloc = nullptr;

void* countingMalloc(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return runtimeMalloc(size);
}
void* countingCalloc(size_t count, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return runtimeCalloc(count, size);
}
void* countingRealloc(void* block, size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return runtimeRealloc(block, size);
}

// Points the module's imported malloc, calloc and realloc at the counting versions, keeping the
// runtime's own functions to call on. Imports already pointed there are left alone.
void countAllocationsOf(HMODULE module) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;

    struct Hook {
        const char* name;
        ULONG_PTR counting;
        ULONG_PTR* runtime;
    };
    const Hook hooks[] = {
        {"malloc", reinterpret_cast<ULONG_PTR>(&countingMalloc),
         reinterpret_cast<ULONG_PTR*>(&runtimeMalloc)},
        {"calloc", reinterpret_cast<ULONG_PTR>(&countingCalloc),
         reinterpret_cast<ULONG_PTR*>(&runtimeCalloc)},
        {"realloc", reinterpret_cast<ULONG_PTR>(&countingRealloc),
         reinterpret_cast<ULONG_PTR*>(&runtimeRealloc)},
    };
    for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         library->Name != 0; ++library) {
        // The name table says what each slot of the address table was bound to.
        const DWORD namesAt =
            library->OriginalFirstThunk ? library->OriginalFirstThunk : library->FirstThunk;
        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + namesAt);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* import =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (const Hook& hook : hooks) {
                if (std::strcmp(reinterpret_cast<const char*>(import->Name), hook.name) != 0 ||
                    slots->u1.Function == hook.counting)
                    continue;
                // One C runtime serves them all; a module bound to another one would have its
                // blocks passed to the wrong heap.
                if (*hook.runtime == 0) *hook.runtime = slots->u1.Function;
                if (*hook.runtime != slots->u1.Function) std::abort();
                DWORD protection = 0;
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                               &protection);
                slots->u1.Function = hook.counting;
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection,
                               &protection);
            }
        }
    }
}

// The length of the folder part of a path, separator included.
size_t folderLength(const char* path) {
    const char* slash = std::strrchr(path, '\\');
    return slash ? static_cast<size_t>(slash - path + 1) : 0;
}

// Counts the allocations of this program and of every DLL loaded from its folder: the host
// library and the plugin modules. System DLLs are left alone. Allocates nothing itself.
void countAllocationsOfBuiltModules() {
    char program[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (length == 0 || length == MAX_PATH) std::abort();
    const size_t folder = folderLength(program);

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snapshot == INVALID_HANDLE_VALUE) std::abort();
    MODULEENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32First(snapshot, &entry); more; more = Module32Next(snapshot, &entry))
        if (folderLength(entry.szExePath) == folder &&
            _strnicmp(entry.szExePath, program, folder) == 0)
            countAllocationsOf(entry.hModule);
    CloseHandle(snapshot);
}

} // namespace

int64_t zelk::test::allocationCount() {
    countAllocationsOfBuiltModules(); // modules loaded since the last call start counting now
    return allocations.load(std::memory_order_relaxed);
}

#endif
