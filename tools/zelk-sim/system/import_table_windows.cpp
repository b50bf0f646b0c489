#include "system/import_table_windows.h"

#include <windows.h>

#include <cstring>

namespace {

using zelk::sim::Library;
using zelk::sim::Redirect;

Library libraryNamed(const char* dll) {
    struct Name {
        const char* name;
        bool prefix; // names starting so, or exactly this one
        Library library;
    };
    static constexpr Name names[] = {
        {"kernel32.dll", false, Library::Kernel32},
        {"kernelbase.dll", false, Library::Kernel32},
        {"api-ms-win-core-", true, Library::Kernel32},
        {"msvcr", true, Library::Crt}, // msvcrt.dll, msvcr120.dll, ...
        {"ucrtbase", true, Library::Crt},
        {"api-ms-win-crt-", true, Library::Crt},
        {"shell32.dll", false, Library::Shell32},
        {"ws2_32.dll", false, Library::Winsock},
        {"wsock32.dll", false, Library::Winsock},
        {"libwinpthread", true, Library::Winpthreads},
        {"libstdc++", true, Library::GnuCxx},
        {"libc++", true, Library::GnuCxx},
        {"msvcp", true, Library::MsvcCxx}, // msvcp140.dll, msvcp140_1.dll, ...
    };
    for (const Name& entry : names) {
        const size_t length = std::strlen(entry.name);
        if (_strnicmp(dll, entry.name, length) == 0 && (entry.prefix || dll[length] == '\0'))
            return entry.library;
    }
    return Library::None;
}

// The redirect for one import: by its name, or, imported by ordinal (as winsock's calls often
// are), by the address the loader bound it to.
const Redirect* redirectFor(std::span<const Redirect> redirects, const unsigned char* base,
                            Library library, HMODULE dll, const IMAGE_THUNK_DATA* name,
                            const IMAGE_THUNK_DATA& slot) {
    const char* imported = nullptr;
    if (name && !IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal))
        imported = reinterpret_cast<const char*>(
            reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData)->Name);
    for (const Redirect& redirect : redirects) {
        if (redirect.library != library) continue;
        if (imported ? std::strcmp(imported, redirect.name) == 0
                     : dll && reinterpret_cast<void*>(slot.u1.Function) ==
                                  reinterpret_cast<void*>(GetProcAddress(dll, redirect.name)))
            return &redirect;
    }
    return nullptr;
}

void pointAt(IMAGE_THUNK_DATA& slot, const Redirect& redirect) {
    void* current = reinterpret_cast<void*>(slot.u1.Function);
    if (current == redirect.standIn) return; // redirected before: what it held is kept already
    if (redirect.original) redirect.original->store(current);
    // The table may sit in read-only pages. Should this fail the call simply stays the module's.
    DWORD protection;
    if (!VirtualProtect(&slot, sizeof slot, PAGE_READWRITE, &protection)) return;
    slot.u1.Function = reinterpret_cast<ULONGLONG>(redirect.standIn);
    VirtualProtect(&slot, sizeof slot, protection, &protection);
}

} // namespace

void zelk::sim::redirectImports(void* module, std::span<const Redirect> redirects) {
    // The loader has read these very tables to load the module, so they hold together.
    auto* base = static_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return;
    for (auto* dll =
             reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         dll->Name != 0; ++dll) {
        const char* dllName = reinterpret_cast<const char*>(base + dll->Name);
        const Library library = libraryNamed(dllName);
        if (library == Library::None) continue;
        const HMODULE loaded = GetModuleHandleA(dllName);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk);
        // Without its own list of names the table holds only the addresses bound.
        const auto* names =
            dll->OriginalFirstThunk
                ? reinterpret_cast<const IMAGE_THUNK_DATA*>(base + dll->OriginalFirstThunk)
                : nullptr;
        for (size_t i = 0; slots[i].u1.Function != 0; ++i)
            if (const Redirect* redirect = redirectFor(redirects, base, library, loaded,
                                                       names ? &names[i] : nullptr, slots[i]))
                pointAt(slots[i], *redirect);
    }
}
