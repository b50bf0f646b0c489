// The guard on Windows, in this process: guard_probe, a module that makes each call a module must
// not make through its own import table, is loaded, guarded, and asked to make them.
#include "system/activity.h"
#include "system/guard.h"
#include "validate/guard_rules.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace {

using ProbeFunction = bool(const char* call, const char* path, unsigned long* lastError,
                           int* errnoValue);

// What one probed call left behind. The two error channels are kept apart because a refused C
// runtime call must set both, while a refused Win32 or Winsock call must leave errno at 0.
struct Outcome {
    bool succeeded;
    unsigned long lastError;
    int errnoValue;
};

// Each test gets a folder of its own and a loaded probe with the guard installed, but the probe's
// calls are not yet guarded: a test does that itself with guardLoadedModule. This lets one test
// look at the module before guarding, and lets the others prepare handles and listings first.
class WindowsGuard : public testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        // GetTempPathA returns 0 when it fails. The path it gives ends in a backslash, so the
        // folder's name is appended without one.
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        // A name no other run has used, even one of the same process number that left its
        // folder behind.
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        // Process 4242 at counter 987654 gets "zelk-guard-4242-987654".
        folder = std::string(temp) + "zelk-guard-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(now.QuadPart);
        // CreateDirectoryA fails on a name that exists, so a clash stops the test here and no
        // folder is shared between runs.
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        existing = folder + "\\existing.txt";
        HANDLE file =
            CreateFileA(existing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // The file was opened with share mode 0, so no other open would succeed until this handle
        // is closed.
        CloseHandle(file);
        // Left empty on purpose: RemoveDirectoryA takes only an empty folder, so a removal that
        // slipped past the guard would succeed and show in the listing.
        keptFolder = folder + "\\kept";
        ASSERT_TRUE(CreateDirectoryA(keptFolder.c_str(), nullptr));
        // Only names, with nothing made at either. A listing that gains one of them shows that a
        // creating call went through.
        fresh = folder + "\\fresh.txt";
        freshFolder = folder + "\\fresh";

        probeModule = LoadLibraryA(GUARD_PROBE);
        ASSERT_NE(probeModule, nullptr) << GUARD_PROBE;
        // The cast goes by way of void* because GCC warns about a direct cast between unrelated
        // function pointer types.
        probe = reinterpret_cast<ProbeFunction*>(
            reinterpret_cast<void*>(GetProcAddress(probeModule, "probe")));
        ASSERT_NE(probe, nullptr);
        std::string error;
        ASSERT_TRUE(zelk::sim::installGuard(note, error)) << error;
        // The source of "during onLoad" in every reason below: the activity stays set until
        // TearDown clears it.
        zelk::sim::activity().calling(zelk::sim::ModuleCall::OnLoad);
    }

    void TearDown() override {
        zelk::sim::activity().clear();
        // googletest runs TearDown even after an ASSERT in SetUp has failed, so the module may
        // never have been loaded.
        if (probeModule) FreeLibrary(probeModule);
        for (const std::string& name : folderListing())
            if (!DeleteFileA((folder + "\\" + name).c_str()))
                RemoveDirectoryA((folder + "\\" + name).c_str());
        // Last, since the folder has to be empty before it can be removed.
        RemoveDirectoryA(folder.c_str());
    }

    // Passes one named call to the probe. `path` is whatever text that call needs: a file, a
    // folder, a process number or handle in decimal, or nothing for threads and sockets. The
    // outcome starts zeroed, so an error the probe does not write reads as 0.
    Outcome make(const char* call, const std::string& path) {
        Outcome outcome{};
        outcome.succeeded = probe(call, path.c_str(), &outcome.lastError, &outcome.errnoValue);
        return outcome;
    }

    // The names directly in the folder, without descending. A set makes two listings comparable
    // whatever order the file system returns them in.
    std::set<std::string> folderListing() const {
        std::set<std::string> names;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            const std::string name = found.cFileName;
            // The search also returns the folder itself and its parent, which are no part of what
            // a test made.
            if (name != "." && name != "..") names.insert(name);
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return names;
    }

    // SetUp creates `folder`, `existing` and `keptFolder`; `fresh` and `freshFolder` are free
    // names for calls that create.
    std::string folder, existing, keptFolder, fresh, freshFolder;
    HMODULE probeModule = nullptr;
    ProbeFunction* probe = nullptr;
    // The note installed by SetUp. Tests that try many calls install one of their own for each row
    // instead.
    zelk::sim::GuardNote note;
};

// SetUp has already installed the guard, so this shows that installing alone neither blocks nor
// counts the module's calls.
TEST_F(WindowsGuard, CallsGoThroughBeforeTheModuleIsGuarded) {
    for (const char* call : {"CreateThread", "_beginthreadex", "CreateFileW create", "fopen w"})
        EXPECT_TRUE(make(call, fresh).succeeded) << call;
    EXPECT_TRUE(make("CreateDirectoryA", freshFolder).succeeded);
    // Two of the calls were aimed at the same fresh.txt, hence one entry for it beside the new
    // folder.
    EXPECT_EQ(folderListing(),
              (std::set<std::string>{"existing.txt", "fresh", "fresh.txt", "kept"}));
    EXPECT_EQ(note.attempts.load(), 0);
}

TEST_F(WindowsGuard, EachCallAModuleMustNotMakeFailsAsTheRealOneAndIsNoted) {
    // From here on the probe's calls meet the guard. The fixture's own file calls, such as those
    // of folderListing, are not the module's and keep working.
    zelk::sim::guardLoadedModule(probeModule);
    // The same name, Åsa.txt, in two encodings: Å is the byte C5 in Latin-1 and C3 85 in UTF-8.
    // The CreateFileW row passes the first and expects the second, so a wide path has to be noted
    // as UTF-8.
    const std::string latin1 = folder + "\\\xC5sa.txt", utf8 = folder + "\\\xC3\x85sa.txt";
    struct Case {
        const char* call;
        std::string path, reason; // the reason's part between "the module " and " during onLoad"
        // The defaults fit a refused Win32 call, so those rows stop after the reason. C runtime
        // rows must repeat ERROR_ACCESS_DENIED to reach the errno field, and socket rows replace
        // it with WSAEACCES.
        unsigned long lastError = ERROR_ACCESS_DENIED;
        int errnoValue = 0;
    };
    // Creating calls are aimed at a free name; removing, renaming and opening for writing are
    // aimed at something that exists. Each would therefore have a visible effect if it were let
    // through, and the reason can tell "create" from "open for writing".
    const Case cases[] = {
        {"CreateThread", "", "tried to start a thread (CreateThread)"},
        {"_beginthreadex", "", "tried to start a thread (_beginthreadex)", ERROR_ACCESS_DENIED,
         EACCES},
        {"_beginthread", "", "tried to start a thread (_beginthread)", ERROR_ACCESS_DENIED, EACCES},
        {"CreateProcessA", fresh, "tried to start a process \"" + fresh + "\" (CreateProcessA)"},
        {"CreateProcessW", fresh, "tried to start a process \"" + fresh + "\" (CreateProcessW)"},
        {"WinExec", fresh, "tried to start a process \"" + fresh + "\" (WinExec)"},
        {"ShellExecuteA", fresh, "tried to start a process \"" + fresh + "\" (ShellExecuteA)"},
        {"ShellExecuteW", fresh, "tried to start a process \"" + fresh + "\" (ShellExecuteW)"},
        {"CreateFileA create", fresh, "tried to create \"" + fresh + "\" (CreateFileA)"},
        {"CreateFileW create", latin1, "tried to create \"" + utf8 + "\" (CreateFileW)"},
        {"CreateFileW write", existing,
         "tried to open \"" + existing + "\" for writing (CreateFileW)"},
        {"DeleteFileA", existing, "tried to remove \"" + existing + "\" (DeleteFileA)"},
        {"DeleteFileW", existing, "tried to remove \"" + existing + "\" (DeleteFileW)"},
        {"MoveFileA", existing, "tried to rename \"" + existing + "\" (MoveFileA)"},
        {"MoveFileW", existing, "tried to rename \"" + existing + "\" (MoveFileW)"},
        {"MoveFileExA", existing, "tried to rename \"" + existing + "\" (MoveFileExA)"},
        {"MoveFileExW", existing, "tried to rename \"" + existing + "\" (MoveFileExW)"},
        {"CreateDirectoryA", freshFolder,
         "tried to create \"" + freshFolder + "\" (CreateDirectoryA)"},
        {"CreateDirectoryW", freshFolder,
         "tried to create \"" + freshFolder + "\" (CreateDirectoryW)"},
        {"RemoveDirectoryA", keptFolder,
         "tried to remove \"" + keptFolder + "\" (RemoveDirectoryA)"},
        {"RemoveDirectoryW", keptFolder,
         "tried to remove \"" + keptFolder + "\" (RemoveDirectoryW)"},
        {"fopen w", fresh, "tried to create \"" + fresh + "\" (fopen)", ERROR_ACCESS_DENIED,
         EACCES},
        {"fopen r+", existing, "tried to open \"" + existing + "\" for writing (fopen)",
         ERROR_ACCESS_DENIED, EACCES},
        {"_wfopen a", fresh, "tried to create \"" + fresh + "\" (_wfopen)", ERROR_ACCESS_DENIED,
         EACCES},
        {"_open create", fresh, "tried to create \"" + fresh + "\" (_open)", ERROR_ACCESS_DENIED,
         EACCES},
        // Imported by ordinal.
        {"socket", "", "tried to open a socket (socket)", WSAEACCES},
        {"WSASocketA", "", "tried to open a socket (WSASocketA)", WSAEACCES},
        {"WSASocketW", "", "tried to open a socket (WSASocketW)", WSAEACCES},
        {"connect", "", "tried to connect a socket (connect)", WSAEACCES},
        {"WSAConnect", "", "tried to connect a socket (WSAConnect)", WSAEACCES},
    };
    // Taken once for the whole table, since no row may change the folder: it holds existing.txt
    // and kept throughout.
    const std::set<std::string> before = folderListing();
    for (const Case& test : cases) {
        // A new note for each row, so that the reason read below can only come from this row's
        // call and not from an earlier one.
        zelk::sim::GuardNote caseNote;
        std::string error;
        ASSERT_TRUE(zelk::sim::installGuard(caseNote, error));
        const Outcome outcome = make(test.call, test.path);
        EXPECT_FALSE(outcome.succeeded) << test.call;
        EXPECT_EQ(outcome.lastError, test.lastError) << test.call;
        EXPECT_EQ(outcome.errnoValue, test.errnoValue) << test.call;
        // The first row, for example, must read "the module tried to start a thread (CreateThread)
        // during onLoad".
        EXPECT_EQ(zelk::sim::trespassReason(zelk::sim::noted(caseNote)),
                  "the module " + test.reason + " during onLoad");
        // A failing result alone would not prove that the real call was never made; an unchanged
        // folder does for the calls that touch files.
        EXPECT_EQ(folderListing(), before) << test.call;
    }
}

// std::thread fails with an exception; the note names the call it came to.
TEST_F(WindowsGuard, MinGWsStdThreadIsDeniedInTheModulesOwnWinpthreads) {
    zelk::sim::guardLoadedModule(probeModule);
    // Only a bool comes back, so the probe has to turn the exception into false.
    EXPECT_FALSE(make("std::thread", "").succeeded);
    EXPECT_EQ(zelk::sim::trespassReason(zelk::sim::noted(note)),
              "the module tried to start a thread (_beginthreadex) during onLoad");
}

TEST_F(WindowsGuard, OpeningAnExistingFileToReadItGoesThrough) {
    // Guarded twice, as a module reloaded into the same place is: the real calls are kept.
    zelk::sim::guardLoadedModule(probeModule);
    // If the second pass took the guard's own functions for the real ones, the reads below could
    // not reach the system.
    zelk::sim::guardLoadedModule(probeModule);
    for (const char* call :
         {"CreateFileA read", "CreateFileW read", "fopen rb", "_wfopen r", "_open read"})
        EXPECT_TRUE(make(call, existing).succeeded) << call;
    // A missing file stays missing, as the real call says.
    const Outcome missing = make("CreateFileW read", fresh);
    EXPECT_FALSE(missing.succeeded);
    // The guard must hand on the real call's error here, not its own ERROR_ACCESS_DENIED.
    EXPECT_EQ(missing.lastError, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
    // An empty reason means nothing was noted, so a read that fails by itself is no trespass
    // either.
    EXPECT_EQ(zelk::sim::trespassReason(zelk::sim::noted(note)), "");
}

// Another process to aim at: a command interpreter that never runs, ended with the test.
struct OtherProcess {
    // Zeroed, so that hProcess stays null if the process cannot be created; the destructor relies
    // on that.
    PROCESS_INFORMATION process{};
    OtherProcess() {
        // A writable array, because CreateProcessW may modify the command line it is given.
        wchar_t line[] = L"cmd.exe /c exit";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // Suspended, its only thread never reaches the exit command, so the process lives until
        // the destructor ends it.
        CreateProcessW(nullptr, line, nullptr, nullptr, FALSE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                       nullptr, nullptr, &startup, &process);
    }
    ~OtherProcess() {
        if (!process.hProcess) return;
        TerminateProcess(process.hProcess, 0);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    // A timeout of 0 makes this a poll: WAIT_TIMEOUT means the process has not ended. With a null
    // handle the wait fails instead, so this is also how a test learns that the process was never
    // created.
    bool running() const { return WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT; }
};

// A process or a handle as the probe takes it: a number.
std::string number(DWORD id) {
    return std::to_string(id);
}
// The pseudo-handle of the current process is -1, which becomes 18446744073709551615 in a 64-bit
// build.
std::string number(HANDLE handle) {
    return std::to_string(reinterpret_cast<uintptr_t>(handle));
}

TEST_F(WindowsGuard, EachCallOnAnotherProcessFailsAndIsNoted) {
    const OtherProcess other;
    ASSERT_TRUE(other.running());
    zelk::sim::guardLoadedModule(probeModule);
    // Some calls name their target by process number, others take a handle. The handle from
    // CreateProcessW carries full access, so a refusal below is the guard's and not the system's.
    const std::string id = number(other.process.dwProcessId),
                      handle = number(other.process.hProcess);
    struct Case {
        const char* call;
        // `attempt` starts after "tried to ", which the expectation supplies for every row.
        std::string process, attempt;
    };
    const Case cases[] = {
        {"OpenProcess", id, "reach into another process (OpenProcess)"},
        {"DebugActiveProcess", id, "reach into another process (DebugActiveProcess)"},
        {"ReadProcessMemory", handle, "reach into another process (ReadProcessMemory)"},
        {"WriteProcessMemory", handle, "reach into another process (WriteProcessMemory)"},
        {"CreateRemoteThread", handle, "reach into another process (CreateRemoteThread)"},
        {"CreateRemoteThreadEx", handle, "reach into another process (CreateRemoteThreadEx)"},
        {"TerminateProcess", handle, "signal another process (TerminateProcess)"},
        {"DuplicateHandle", handle, "reach into another process (DuplicateHandle)"},
        // A remote thread in this very process is a thread all the same.
        {"CreateRemoteThread", number(GetCurrentProcess()), "start a thread (CreateRemoteThread)"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.call);
        zelk::sim::GuardNote caseNote;
        std::string error;
        ASSERT_TRUE(zelk::sim::installGuard(caseNote, error));
        const Outcome outcome = make(test.call, test.process);
        EXPECT_FALSE(outcome.succeeded);
        EXPECT_EQ(outcome.lastError, static_cast<unsigned long>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(zelk::sim::trespassReason(zelk::sim::noted(caseNote)),
                  "the module tried to " + test.attempt + " during onLoad");
    }
    // Shows that the TerminateProcess row never reached its target.
    EXPECT_TRUE(other.running());
}

// The runtimes open, read and duplicate handles of their own process: such calls go through,
// by the pseudo-handle, this process's number or a handle to it, even one that cannot ask which
// process it is.
TEST_F(WindowsGuard, CallsOnThisProcessGoThrough) {
    zelk::sim::guardLoadedModule(probeModule);
    // Opened by the test itself and with no query right, so its owner cannot be looked up from the
    // handle.
    HANDLE reading = OpenProcess(PROCESS_VM_READ, FALSE, GetCurrentProcessId());
    // WriteProcessMemory needs both of these rights on the handle it is given.
    HANDLE writing =
        OpenProcess(PROCESS_VM_WRITE | PROCESS_VM_OPERATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(reading, nullptr);
    ASSERT_NE(writing, nullptr);
    const std::pair<const char*, std::string> cases[] = {
        {"OpenProcess", number(GetCurrentProcessId())},
        {"ReadProcessMemory", number(GetCurrentProcess())},
        {"ReadProcessMemory", number(reading)},
        {"WriteProcessMemory", number(GetCurrentProcess())},
        {"WriteProcessMemory", number(writing)},
        {"DuplicateHandle", number(GetCurrentProcess())},
    };
    for (const auto& [call, process] : cases)
        EXPECT_TRUE(make(call, process).succeeded) << call << " on " << process;
    CloseHandle(reading);
    CloseHandle(writing);
    EXPECT_EQ(zelk::sim::trespassReason(zelk::sim::noted(note)), "");
}

TEST(WindowsGuardThreadCount, CountsThisProcesssThreadsRunningNow) {
    // A baseline, because the process may already run threads besides this one; only the
    // difference is compared.
    const int64_t before = zelk::sim::threadCount();
    ASSERT_GT(before, 0);
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, done = false;
    std::thread waiting([&] {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        // Keeps the thread alive while it is counted. The wait gives up the mutex, which lets the
        // test take it to set `done`.
        changed.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock lock(mutex);
        // Until `started` is set the new thread may not be running yet, and the count could come
        // too early.
        changed.wait(lock, [&] { return started; });
    }
    EXPECT_EQ(zelk::sim::threadCount(), before + 1);
    {
        std::lock_guard lock(mutex);
        // Set under the mutex so that the change cannot fall between the thread's check of `done`
        // and its going to sleep, which would lose the wake-up.
        done = true;
    }
    changed.notify_all();
    // The thread must have ended before the last count, and before the mutex and condition it uses
    // go out of scope.
    waiting.join();
    EXPECT_EQ(zelk::sim::threadCount(), before);
}

} // namespace
