// The guard on Windows, in this process: guard_probe, a module that makes each call a module must
// not make through its own import table, is loaded, guarded, and asked to make them.
#include "system/activity.h"
#include "system/guard.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using ProbeFunction = bool(const char* call, const char* path, unsigned long* lastError,
                           int* errnoValue);

// What one call made by the probe came to: whether it worked, and the Windows error and the C
// errno it left. Both codes are compared because a refused call must look to the module like a
// real failure of that same call.
struct Outcome {
    bool succeeded;
    unsigned long lastError;
    int errnoValue;
};

// Gives each test a folder of its own and a freshly loaded probe. SetUp installs the guard but
// does not apply it to the probe; a test does that itself with guardLoadedModule, which lets the
// first test show the calls working without it.
class WindowsGuard : public testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        // A name no other run has used, even one of the same process number that left its
        // folder behind.
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        folder = std::string(temp) + "zelk-guard-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(now.QuadPart);
        ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
        existing = folder + "\\existing.txt";
        // CREATE_NEW fails if the file is already there. The handle is opened without sharing, so
        // it has to be closed before a test can open the file again.
        HANDLE file =
            CreateFileA(existing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        CloseHandle(file);
        keptFolder = folder + "\\kept";
        ASSERT_TRUE(CreateDirectoryA(keptFolder.c_str(), nullptr));
        // These two are names only. Nothing is created under them here, so a call that gets
        // through shows up as a new entry in the folder.
        fresh = folder + "\\fresh.txt";
        freshFolder = folder + "\\fresh";

        probeModule = LoadLibraryA(GUARD_PROBE);
        ASSERT_NE(probeModule, nullptr) << GUARD_PROBE;
        probe = reinterpret_cast<ProbeFunction*>(
            reinterpret_cast<void*>(GetProcAddress(probeModule, "probe")));
        ASSERT_NE(probe, nullptr);
        std::string error;
        // The guard records into this note when the probe makes its calls later on, so the note is
        // a member and lasts for the whole test.
        ASSERT_TRUE(zelk::sim::installGuard(note, error)) << error;
        // Marks the module as being inside onLoad, which is where the " during onLoad" at the end
        // of the reasons comes from.
        zelk::sim::activity().calling(zelk::sim::ModuleCall::OnLoad);
    }

    // GoogleTest runs this even when an ASSERT in SetUp has failed, hence the test for a null
    // module. The activity is shared by the process and must not carry over to the next test.
    void TearDown() override {
        zelk::sim::activity().clear();
        if (probeModule) FreeLibrary(probeModule);
        // DeleteFileA fails on a directory, so the entry is then removed as one. The folder has to
        // be empty before it can be removed itself.
        for (const std::string& name : folderListing())
            if (!DeleteFileA((folder + "\\" + name).c_str()))
                RemoveDirectoryA((folder + "\\" + name).c_str());
        RemoveDirectoryA(folder.c_str());
    }

    Outcome make(const char* call, const std::string& path) {
        Outcome outcome{};
        outcome.succeeded = probe(call, path.c_str(), &outcome.lastError, &outcome.errnoValue);
        return outcome;
    }

    // Returns the names directly inside the folder, as a set so that comparisons do not depend on
    // the order Windows lists them in. A search that cannot start gives an empty set, which leaves
    // TearDown's loop with nothing to do.
    std::set<std::string> folderListing() const {
        std::set<std::string> names;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do {
            const std::string name = found.cFileName;
            // Windows lists the folder itself and its parent as well. They must be left out, since
            // TearDown deletes what is returned here.
            if (name != "." && name != "..") names.insert(name);
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return names;
    }

    std::string folder, existing, keptFolder, fresh, freshFolder;
    HMODULE probeModule = nullptr;
    ProbeFunction* probe = nullptr;
    zelk::sim::GuardNote note;
};

TEST_F(WindowsGuard, CallsGoThroughBeforeTheModuleIsGuarded) {
    for (const char* call : {"CreateThread", "_beginthreadex", "CreateFileW create", "fopen w"})
        EXPECT_TRUE(make(call, fresh).succeeded) << call;
    EXPECT_TRUE(make("CreateDirectoryA", freshFolder).succeeded);
    // The new file and folder show that the calls took effect and did not merely report success.
    EXPECT_EQ(folderListing(),
              (std::set<std::string>{"existing.txt", "fresh", "fresh.txt", "kept"}));
    EXPECT_EQ(note.attempts.load(), 0);
}

TEST_F(WindowsGuard, EachCallAModuleMustNotMakeFailsAsTheRealOneAndIsNoted) {
    zelk::sim::guardLoadedModule(probeModule);
    // The same name in two encodings: the single byte C5 goes to the probe, and the reason must
    // spell that letter in UTF-8 as C3 85.
    const std::string latin1 = folder + "\\\xC5sa.txt", utf8 = folder + "\\\xC3\x85sa.txt";
    struct Case {
        const char* call;
        std::string path, reason; // the reason's part between "the module " and " during onLoad"
        unsigned long lastError = ERROR_ACCESS_DENIED;
        int errnoValue = 0;
    };
    // A row that gives no codes expects access denied and an untouched errno. The C runtime calls
    // must set errno to EACCES as well, and the socket calls must leave WSAEACCES. The wording
    // also depends on the file: opening the existing one reads "for writing", a missing one
    // "create".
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
    const std::set<std::string> before = folderListing();
    for (const Case& test : cases) {
        // A new note for each row, so that its reason can come only from this row's call and not
        // from an earlier one.
        zelk::sim::GuardNote caseNote;
        std::string error;
        ASSERT_TRUE(zelk::sim::installGuard(caseNote, error));
        const Outcome outcome = make(test.call, test.path);
        EXPECT_FALSE(outcome.succeeded) << test.call;
        EXPECT_EQ(outcome.lastError, test.lastError) << test.call;
        EXPECT_EQ(outcome.errnoValue, test.errnoValue) << test.call;
        EXPECT_EQ(zelk::sim::trespassReason(caseNote),
                  "the module " + test.reason + " during onLoad");
        // The refused call must also have done nothing: no entry added, removed or renamed. This
        // also leaves the existing file and folder in place for the rows that follow.
        EXPECT_EQ(folderListing(), before) << test.call;
    }
}

// std::thread fails with an exception; the note names the call it came to.
TEST_F(WindowsGuard, MinGWsStdThreadIsDeniedInTheModulesOwnWinpthreads) {
    zelk::sim::guardLoadedModule(probeModule);
    EXPECT_FALSE(make("std::thread", "").succeeded);
    EXPECT_EQ(zelk::sim::trespassReason(note),
              "the module tried to start a thread (_beginthreadex) during onLoad");
}

TEST_F(WindowsGuard, OpeningAnExistingFileToReadItGoesThrough) {
    // Guarded twice, as a module reloaded into the same place is: the real calls are kept.
    zelk::sim::guardLoadedModule(probeModule);
    // This second pass meets calls that the first has already redirected. If it took those for the
    // real ones, there would be nothing left to pass a permitted read on to.
    zelk::sim::guardLoadedModule(probeModule);
    for (const char* call :
         {"CreateFileA read", "CreateFileW read", "fopen rb", "_wfopen r", "_open read"})
        EXPECT_TRUE(make(call, existing).succeeded) << call;
    // A missing file stays missing, as the real call says.
    const Outcome missing = make("CreateFileW read", fresh);
    EXPECT_FALSE(missing.succeeded);
    EXPECT_EQ(missing.lastError, static_cast<unsigned long>(ERROR_FILE_NOT_FOUND));
    // No reason at all, even after the failed open: a call that fails by itself is not a trespass.
    EXPECT_EQ(zelk::sim::trespassReason(note), "");
}

// The process may have threads other than this one, so the test relies on the difference and not
// on an exact number.
TEST(WindowsGuardThreadCount, CountsThisProcesssThreadsRunningNow) {
    const int64_t before = zelk::sim::threadCount();
    ASSERT_GT(before, 0);
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, done = false;
    std::thread waiting([&] {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        // Waiting releases the mutex, which lets the main thread see that this one has started.
        // The condition guards against waking for no reason.
        changed.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return started; });
    }
    // Counted while the thread is certain to be alive, since it cannot leave before done is set.
    // An ASSERT failing here would return with the thread unjoined, and its destructor would end
    // the process.
    EXPECT_EQ(zelk::sim::threadCount(), before + 1);
    {
        std::lock_guard lock(mutex);
        done = true;
    }
    changed.notify_all();
    // Joined before the last count, so that the thread has ended by then.
    waiting.join();
    EXPECT_EQ(zelk::sim::threadCount(), before);
}

} // namespace
