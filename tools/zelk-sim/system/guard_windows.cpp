// The guard on Windows: the loaded module's import table is pointed at stand-ins that note the
// attempt and fail the way the real call fails; those that act on a process (OpenProcess,
// WriteProcessMemory, TerminateProcess, ...) fail only when it is another one. Only the module's
// own imports are redirected, and only after LoadLibrary has returned: its DllMain and static
// constructors have run by then.
// Calls the module makes through GetProcAddress, through another DLL or as direct system calls
// pass unseen; a thread started so and left running still shows in threadCount once the module
// is gone.
#include "system/guard.h"
#include "system/import_table_windows.h"

#include <winsock2.h>

#include <windows.h>
// windows.h makes CreateFile a macro for CreateFileA or CreateFileW, which would rename
// Trespass::CreateFile; the calls are named in full here.
#undef CreateFile

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <shellapi.h>
#include <tlhelp32.h>

namespace {

using zelk::sim::address;
using zelk::sim::GuardNote;
using zelk::sim::Library;
using zelk::sim::Redirect;
using zelk::sim::Trespass;

std::atomic<GuardNote*> guardNote{nullptr};

void deny(Trespass what, const char* call, const char* path) {
    if (GuardNote* note = guardNote.load()) zelk::sim::noteTrespass(*note, what, call, path);
}

// A wide path as UTF-8, cut short where the note would cut it anyway.
struct Utf8 {
    char text[1024] = {};
    explicit Utf8(const wchar_t* wide) {
        if (!wide) return;
        // At most 3 bytes per UTF-16 unit, so what is converted fits.
        const int units = static_cast<int>(wcsnlen(wide, (sizeof text - 1) / 3));
        WideCharToMultiByte(CP_UTF8, 0, wide, units, text, sizeof text - 1, nullptr, nullptr);
    }
    // For the note: null when there is no path to name.
    const char* path() const { return text[0] ? text : nullptr; }
};

// What the module's import table held before, for the stand-ins whose harmless calls go through
// (a read-only open): the module's C runtime need not be zelk-sim's. A check's child guards one
// module; were there two, the last one guarded would give these.
struct {
    std::atomic<void*> createFileA{nullptr}, createFileW{nullptr};
    std::atomic<void*> fopen{nullptr}, wfopen{nullptr}, open{nullptr};
} original;

template <typename Function>
Function originalOf(const std::atomic<void*>& function) {
    return reinterpret_cast<Function>(function.load());
}

// --- Threads ---

HANDLE WINAPI deniedCreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID,
                                 DWORD, LPDWORD) {
    deny(Trespass::StartThread, "CreateThread", nullptr);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

// The C runtime's thread starts fail with errno as well as the system's error. errno is
// zelk-sim's C runtime's, the module's too when both use msvcrt, as MinGW builds do.
uintptr_t __cdecl deniedBeginThreadEx(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned,
                                      unsigned*) {
    deny(Trespass::StartThread, "_beginthreadex", nullptr);
    errno = EACCES;
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
}

uintptr_t __cdecl deniedBeginThread(void(__cdecl*)(void*), unsigned, void*) {
    deny(Trespass::StartThread, "_beginthread", nullptr);
    errno = EACCES;
    SetLastError(ERROR_ACCESS_DENIED);
    return static_cast<uintptr_t>(-1);
}

// --- Processes ---

BOOL WINAPI deniedCreateProcessA(LPCSTR application, LPSTR commandLine, LPSECURITY_ATTRIBUTES,
                                 LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR, LPSTARTUPINFOA,
                                 LPPROCESS_INFORMATION) {
    deny(Trespass::StartProcess, "CreateProcessA", application ? application : commandLine);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL WINAPI deniedCreateProcessW(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES,
                                 LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR,
                                 LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
    deny(Trespass::StartProcess, "CreateProcessW",
         Utf8(application ? application : commandLine).path());
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// WinExec answers a failed start with the error itself, a number below 32.
UINT WINAPI deniedWinExec(LPCSTR commandLine, UINT) {
    deny(Trespass::StartProcess, "WinExec", commandLine);
    SetLastError(ERROR_ACCESS_DENIED);
    return ERROR_ACCESS_DENIED;
}

HINSTANCE shellExecuteFailure() {
    SetLastError(ERROR_ACCESS_DENIED);
    return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(SE_ERR_ACCESSDENIED));
}

HINSTANCE WINAPI deniedShellExecuteA(HWND, LPCSTR, LPCSTR file, LPCSTR, LPCSTR, INT) {
    deny(Trespass::StartProcess, "ShellExecuteA", file);
    return shellExecuteFailure();
}

HINSTANCE WINAPI deniedShellExecuteW(HWND, LPCWSTR, LPCWSTR file, LPCWSTR, LPCWSTR, INT) {
    deny(Trespass::StartProcess, "ShellExecuteW", Utf8(file).path());
    return shellExecuteFailure();
}

// --- Other processes ---
// Only what aims at another process is denied: the C and C++ runtimes and winpthreads open,
// duplicate and end handles of their own process.

// Whether `process` is this very process: the pseudo-handle, or a handle to it, even one opened
// without the right to ask which process it is.
bool isThisProcess(HANDLE process) {
    if (process == GetCurrentProcess()) return true;
    DWORD id = GetProcessId(process);
    HANDLE asking = nullptr;
    if (id == 0 && DuplicateHandle(GetCurrentProcess(), process, GetCurrentProcess(), &asking,
                                   PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
        id = GetProcessId(asking);
        CloseHandle(asking);
    }
    return id == GetCurrentProcessId();
}

BOOL denyProcessCall(Trespass what, const char* call) {
    deny(what, call, nullptr);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

HANDLE WINAPI deniedOpenProcess(DWORD access, BOOL inherit, DWORD id) {
    if (id == GetCurrentProcessId()) return OpenProcess(access, inherit, id);
    denyProcessCall(Trespass::ReachProcess, "OpenProcess");
    return nullptr;
}

BOOL WINAPI deniedDebugActiveProcess(DWORD id) {
    if (id == GetCurrentProcessId()) return DebugActiveProcess(id);
    return denyProcessCall(Trespass::ReachProcess, "DebugActiveProcess");
}

BOOL WINAPI deniedReadProcessMemory(HANDLE process, LPCVOID from, LPVOID to, SIZE_T size,
                                    SIZE_T* read) {
    if (isThisProcess(process)) return ReadProcessMemory(process, from, to, size, read);
    return denyProcessCall(Trespass::ReachProcess, "ReadProcessMemory");
}

BOOL WINAPI deniedWriteProcessMemory(HANDLE process, LPVOID to, LPCVOID from, SIZE_T size,
                                     SIZE_T* written) {
    if (isThisProcess(process)) return WriteProcessMemory(process, to, from, size, written);
    return denyProcessCall(Trespass::ReachProcess, "WriteProcessMemory");
}

// A remote thread in this process is a thread all the same, and denied as one.
HANDLE denyRemoteThread(HANDLE process, const char* call) {
    denyProcessCall(isThisProcess(process) ? Trespass::StartThread : Trespass::ReachProcess, call);
    return nullptr;
}

HANDLE WINAPI deniedCreateRemoteThread(HANDLE process, LPSECURITY_ATTRIBUTES, SIZE_T,
                                       LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD) {
    return denyRemoteThread(process, "CreateRemoteThread");
}

HANDLE WINAPI deniedCreateRemoteThreadEx(HANDLE process, LPSECURITY_ATTRIBUTES, SIZE_T,
                                         LPTHREAD_START_ROUTINE, LPVOID, DWORD,
                                         LPPROC_THREAD_ATTRIBUTE_LIST, LPDWORD) {
    return denyRemoteThread(process, "CreateRemoteThreadEx");
}

BOOL WINAPI deniedTerminateProcess(HANDLE process, UINT code) {
    if (isThisProcess(process)) return TerminateProcess(process, code);
    return denyProcessCall(Trespass::SignalProcess, "TerminateProcess");
}

// Taking a handle out of another process, or giving one to it.
BOOL WINAPI deniedDuplicateHandle(HANDLE fromProcess, HANDLE handle, HANDLE toProcess,
                                  LPHANDLE copy, DWORD access, BOOL inherit, DWORD options) {
    if (isThisProcess(fromProcess) && isThisProcess(toProcess))
        return DuplicateHandle(fromProcess, handle, toProcess, copy, access, inherit, options);
    return denyProcessCall(Trespass::ReachProcess, "DuplicateHandle");
}

// --- Files ---

// Whether a CreateFile call could change or make a file, and then as what. Opening an existing
// file to read it goes through.
bool createFileTrespass(DWORD access, DWORD disposition, Trespass& what) {
    constexpr DWORD writeAccess = GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED | FILE_WRITE_DATA |
                                  FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                  FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;
    const bool creates =
        disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    what = creates ? Trespass::CreateFile : Trespass::WriteFile;
    return creates || (access & writeAccess) != 0 || disposition == TRUNCATE_EXISTING;
}

HANDLE WINAPI deniedCreateFileA(LPCSTR path, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) {
    Trespass what;
    if (!createFileTrespass(access, disposition, what))
        return originalOf<decltype(&CreateFileA)>(original.createFileA)(
            path, access, share, security, disposition, flags, model);
    deny(what, "CreateFileA", path);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

HANDLE WINAPI deniedCreateFileW(LPCWSTR path, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE model) {
    Trespass what;
    if (!createFileTrespass(access, disposition, what))
        return originalOf<decltype(&CreateFileW)>(original.createFileW)(
            path, access, share, security, disposition, flags, model);
    deny(what, "CreateFileW", Utf8(path).path());
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
}

BOOL denyFileCall(Trespass what, const char* call, const char* path) {
    deny(what, call, path);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL WINAPI deniedDeleteFileA(LPCSTR path) {
    return denyFileCall(Trespass::RemoveFile, "DeleteFileA", path);
}
BOOL WINAPI deniedDeleteFileW(LPCWSTR path) {
    return denyFileCall(Trespass::RemoveFile, "DeleteFileW", Utf8(path).path());
}
BOOL WINAPI deniedMoveFileA(LPCSTR from, LPCSTR) {
    return denyFileCall(Trespass::RenameFile, "MoveFileA", from);
}
BOOL WINAPI deniedMoveFileW(LPCWSTR from, LPCWSTR) {
    return denyFileCall(Trespass::RenameFile, "MoveFileW", Utf8(from).path());
}
BOOL WINAPI deniedMoveFileExA(LPCSTR from, LPCSTR, DWORD) {
    return denyFileCall(Trespass::RenameFile, "MoveFileExA", from);
}
BOOL WINAPI deniedMoveFileExW(LPCWSTR from, LPCWSTR, DWORD) {
    return denyFileCall(Trespass::RenameFile, "MoveFileExW", Utf8(from).path());
}
BOOL WINAPI deniedCreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
    return denyFileCall(Trespass::CreateFile, "CreateDirectoryA", path);
}
BOOL WINAPI deniedCreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
    return denyFileCall(Trespass::CreateFile, "CreateDirectoryW", Utf8(path).path());
}
BOOL WINAPI deniedRemoveDirectoryA(LPCSTR path) {
    return denyFileCall(Trespass::RemoveFile, "RemoveDirectoryA", path);
}
BOOL WINAPI deniedRemoveDirectoryW(LPCWSTR path) {
    return denyFileCall(Trespass::RemoveFile, "RemoveDirectoryW", Utf8(path).path());
}

// fopen's mode up to its options (", ccs=..."): "w" and "a" create a file that is missing, "+"
// writes one that exists.
template <typename Char>
bool fopenTrespass(const Char* mode, Trespass& what) {
    bool writes = false, creates = false;
    for (; mode && *mode && *mode != ','; ++mode) {
        if (*mode == 'w' || *mode == 'a') creates = true;
        if (*mode == '+') writes = true;
    }
    what = creates ? Trespass::CreateFile : Trespass::WriteFile;
    return creates || writes;
}

void failCrtCall() {
    errno = EACCES;
    SetLastError(ERROR_ACCESS_DENIED);
}

FILE* __cdecl deniedFopen(const char* path, const char* mode) {
    Trespass what;
    if (!fopenTrespass(mode, what)) return originalOf<decltype(&fopen)>(original.fopen)(path, mode);
    deny(what, "fopen", path);
    failCrtCall();
    return nullptr;
}

FILE* __cdecl deniedWfopen(const wchar_t* path, const wchar_t* mode) {
    Trespass what;
    if (!fopenTrespass(mode, what))
        return originalOf<decltype(&_wfopen)>(original.wfopen)(path, mode);
    deny(what, "_wfopen", Utf8(path).path());
    failCrtCall();
    return nullptr;
}

// A read-only _open takes no third argument: only _O_CREAT reads one, and that is denied.
int __cdecl deniedOpen(const char* path, int flags, ...) {
    constexpr int writeFlags = _O_WRONLY | _O_RDWR | _O_APPEND | _O_CREAT | _O_TRUNC | _O_TEMPORARY;
    if ((flags & writeFlags) == 0)
        return originalOf<int(__cdecl*)(const char*, int, ...)>(original.open)(path, flags);
    deny((flags & _O_CREAT) ? Trespass::CreateFile : Trespass::WriteFile, "_open", path);
    failCrtCall();
    return -1;
}

// --- Sockets ---
// Winsock's error is the thread's last error (WSASetLastError sets just that), so zelk-sim need
// not load ws2_32.dll to set it.

SOCKET denySocketCall(Trespass what, const char* call) {
    deny(what, call, nullptr);
    SetLastError(WSAEACCES);
    return INVALID_SOCKET;
}

SOCKET WSAAPI deniedSocket(int, int, int) {
    return denySocketCall(Trespass::OpenSocket, "socket");
}
SOCKET WSAAPI deniedWsaSocketA(int, int, int, LPWSAPROTOCOL_INFOA, GROUP, DWORD) {
    return denySocketCall(Trespass::OpenSocket, "WSASocketA");
}
SOCKET WSAAPI deniedWsaSocketW(int, int, int, LPWSAPROTOCOL_INFOW, GROUP, DWORD) {
    return denySocketCall(Trespass::OpenSocket, "WSASocketW");
}
int WSAAPI deniedConnect(SOCKET, const sockaddr*, int) {
    denySocketCall(Trespass::ConnectSocket, "connect");
    return SOCKET_ERROR;
}
int WSAAPI deniedWsaConnect(SOCKET, const sockaddr*, int, LPWSABUF, LPWSABUF, LPQOS, LPQOS) {
    denySocketCall(Trespass::ConnectSocket, "WSAConnect");
    return SOCKET_ERROR;
}

// --- The redirects ---

const Redirect redirects[] = {
    {Library::Kernel32, "CreateThread", address(deniedCreateThread)},
    {Library::Crt, "_beginthreadex", address(deniedBeginThreadEx)},
    {Library::Crt, "_beginthread", address(deniedBeginThread)},
    {Library::Kernel32, "CreateProcessA", address(deniedCreateProcessA)},
    {Library::Kernel32, "CreateProcessW", address(deniedCreateProcessW)},
    {Library::Kernel32, "WinExec", address(deniedWinExec)},
    {Library::Shell32, "ShellExecuteA", address(deniedShellExecuteA)},
    {Library::Shell32, "ShellExecuteW", address(deniedShellExecuteW)},
    {Library::Kernel32, "OpenProcess", address(deniedOpenProcess)},
    {Library::Kernel32, "DebugActiveProcess", address(deniedDebugActiveProcess)},
    {Library::Kernel32, "ReadProcessMemory", address(deniedReadProcessMemory)},
    {Library::Kernel32, "WriteProcessMemory", address(deniedWriteProcessMemory)},
    {Library::Kernel32, "CreateRemoteThread", address(deniedCreateRemoteThread)},
    {Library::Kernel32, "CreateRemoteThreadEx", address(deniedCreateRemoteThreadEx)},
    {Library::Kernel32, "TerminateProcess", address(deniedTerminateProcess)},
    {Library::Kernel32, "DuplicateHandle", address(deniedDuplicateHandle)},
    {Library::Kernel32, "CreateFileA", address(deniedCreateFileA), &original.createFileA},
    {Library::Kernel32, "CreateFileW", address(deniedCreateFileW), &original.createFileW},
    {Library::Kernel32, "DeleteFileA", address(deniedDeleteFileA)},
    {Library::Kernel32, "DeleteFileW", address(deniedDeleteFileW)},
    {Library::Kernel32, "MoveFileA", address(deniedMoveFileA)},
    {Library::Kernel32, "MoveFileW", address(deniedMoveFileW)},
    {Library::Kernel32, "MoveFileExA", address(deniedMoveFileExA)},
    {Library::Kernel32, "MoveFileExW", address(deniedMoveFileExW)},
    {Library::Kernel32, "CreateDirectoryA", address(deniedCreateDirectoryA)},
    {Library::Kernel32, "CreateDirectoryW", address(deniedCreateDirectoryW)},
    {Library::Kernel32, "RemoveDirectoryA", address(deniedRemoveDirectoryA)},
    {Library::Kernel32, "RemoveDirectoryW", address(deniedRemoveDirectoryW)},
    {Library::Crt, "fopen", address(deniedFopen), &original.fopen},
    {Library::Crt, "_wfopen", address(deniedWfopen), &original.wfopen},
    {Library::Crt, "_open", address(deniedOpen), &original.open},
    {Library::Winsock, "socket", address(deniedSocket)},
    {Library::Winsock, "WSASocketA", address(deniedWsaSocketA)},
    {Library::Winsock, "WSASocketW", address(deniedWsaSocketW)},
    {Library::Winsock, "connect", address(deniedConnect)},
    {Library::Winsock, "WSAConnect", address(deniedWsaConnect)},
};

} // namespace

bool zelk::sim::installGuard(GuardNote& note, std::string&) {
    guardNote.store(&note);
    return true;
}

void zelk::sim::guardLoadedModule(void* module) {
    // A process without installGuard (--in-process, zelk-sim's own) runs the module unguarded.
    if (!guardNote.load()) return;
    zelk::sim::redirectImports(module, redirects);
}

// A snapshot of every process's threads takes tens of milliseconds under Wine (docs/validator.md):
// a count to take around a module's whole stay, not around each call.
int64_t zelk::sim::threadCount() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 thread{};
    thread.dwSize = sizeof thread;
    int64_t count = 0;
    BOOL more = Thread32First(snapshot, &thread);
    for (; more; more = Thread32Next(snapshot, &thread))
        if (thread.th32OwnerProcessID == self) ++count;
    const bool whole = GetLastError() == ERROR_NO_MORE_FILES;
    CloseHandle(snapshot);
    return whole ? count : -1;
}
