/*
 * Fetches the executable's UTF-16 path and converts it to UTF-8.
 */
#include "system/own_program.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

std::string zelk::sim::ownProgramPath() {
    wchar_t buffer[32768];
    const DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    // A return of the full buffer size means the path was cut short, so it counts as failure.
    if (length == 0 || length >= 32768) return {};
    // With the length passed explicitly, the size includes no terminating null.
    const int size = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
    std::string path(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), path.data(), size, nullptr,
                        nullptr);
    return path;
}
