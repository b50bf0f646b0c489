// The real-time watch on Windows, in this process: realtime_probe, a module that makes, when
// asked, each call a drawing pass must not make, is loaded, watched, and asked in frames. It comes
// built twice: with its C++ runtime and winpthreads linked in, as every module of this project
// is, and taking them as DLLs (libstdc++-6.dll, libwinpthread-1.dll).
#include "system/realtime.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using zelk::sim::FrameHitches;

using ActFunction = void*(const char* what, void* block);

class WindowsRealtimeWatch : public testing::Test {
protected:
    void SetUp() override { load(REALTIME_PROBE); }

    void load(const char* path) {
        if (module) FreeLibrary(module);
        // The DLL's own folder first, where the probe that takes its runtimes as DLLs has them;
        // that search wants a path with backslashes.
        std::string windowsPath = path;
        for (char& c : windowsPath)
            if (c == '/') c = '\\';
        module = LoadLibraryExA(windowsPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(module, nullptr) << path;
        act =
            reinterpret_cast<ActFunction*>(reinterpret_cast<void*>(GetProcAddress(module, "act")));
        ASSERT_NE(act, nullptr);
        static const bool started = [] {
            std::string why;
            zelk::sim::startRealtimeWatch(true, why);
            return true;
        }();
        (void)started;
        zelk::sim::watchModuleCode(module);
    }

    void TearDown() override {
        if (module) FreeLibrary(module);
    }

    // What the module's code did in a frame in which it makes `what`: "heap malloc, lock Sleep",
    // with a count where it made one more than once ("system fputc x27"). Each call must come
    // from the module.
    std::string frame(const char* what, void* block = nullptr, bool watched = true) {
        zelk::sim::watchFrames(watched);
        zelk::sim::moduleCodeRuns();
        act(what, block);
        zelk::sim::hostCodeRuns();
        const FrameHitches& seen = zelk::sim::endFrame();
        std::string text;
        for (int32_t i = 0; i < seen.kinds; ++i) {
            const char* kinds[] = {"heap", "lock", "system"};
            const zelk::sim::HitchSeen& one = seen.seen[i];
            text += std::string(text.empty() ? "" : ", ") + kinds[static_cast<int>(one.kind)] +
                    " " + zelk::sim::hitchName(one);
            if (one.count > 1) text += " x" + std::to_string(one.count);
            EXPECT_NE(zelk::sim::moduleCodeAt(one.caller).find("realtime_probe"), std::string::npos)
                << what << ": " << zelk::sim::moduleCodeAt(one.caller);
        }
        return text;
    }

    HMODULE module = nullptr;
    ActFunction* act = nullptr;
};

TEST_F(WindowsRealtimeWatch, SeesHeapCallsLocksAndNotSystemCalls) {
    std::string why;
    const zelk::sim::RealtimeLayers layers = zelk::sim::startRealtimeWatch(true, why);
    EXPECT_TRUE(layers.heapCalls);
    EXPECT_TRUE(layers.locks);
    EXPECT_FALSE(layers.systemCalls);
    EXPECT_EQ(why, "system calls are not trapped on Windows: WriteFile, WriteConsole, the C "
                   "runtime's stream output and Sleep are watched as calls the module imports");
}

TEST_F(WindowsRealtimeWatch, EachCallTheModuleImportsIsSeenInAWatchedFrame) {
    const std::pair<const char*, std::string> cases[] = {
        {"nothing", ""},
        {"malloc", "heap malloc, heap free"},
        // The C++ runtime is the module's own code, and so is its operator new's malloc.
        {"new", "heap malloc, heap free"},
        {"realloc", "heap realloc"},
        {"_aligned_malloc", "heap _aligned_malloc, heap _aligned_free"},
        {"HeapAlloc", "heap HeapAlloc, heap HeapFree"},
        {"EnterCriticalSection", "lock EnterCriticalSection, lock LeaveCriticalSection"},
        {"AcquireSRWLockShared", "lock AcquireSRWLockShared, lock ReleaseSRWLockShared"},
        {"WaitForSingleObject", "lock WaitForSingleObject"},
        {"Sleep", "lock Sleep"},
        // winpthreads' nanosleep waits on an event.
        {"sleep_for", "lock WaitForSingleObject"},
        {"WriteFile", "system WriteFile"},
        {"fwrite", "system fwrite"},
        // MinGW's printf puts out the line a character at a time.
        {"fprintf", "system fputc x27"},
        // Unseen: winpthreads takes a free mutex with an atomic exchange, and calls nothing.
        {"std::mutex", ""},
    };
    for (const auto& [what, seen] : cases) {
        // A steady frame follows others: the runtimes set themselves up at the first call.
        frame(what, nullptr, false);
        EXPECT_EQ(frame(what), seen) << what;
    }
}

TEST_F(WindowsRealtimeWatch, TheModulesCallsTakeTheirRuntimesOwnWhenItHasThemAsDlls) {
    load(REALTIME_PROBE_SHARED_RUNTIMES);
    const std::pair<const char*, std::string> cases[] = {
        {"new", "heap operator new, heap operator delete"},
        {"std::mutex", "lock pthread_mutex_lock, lock pthread_mutex_unlock"},
        {"sleep_for", "lock nanosleep"},
        {"malloc", "heap malloc, heap free"},
    };
    for (const auto& [what, seen] : cases) {
        // A steady frame follows others: the runtimes set themselves up at the first call.
        frame(what, nullptr, false);
        EXPECT_EQ(frame(what), seen) << what;
    }
}

TEST_F(WindowsRealtimeWatch, OnlyTheModulesCodeInAWatchedFrameCounts) {
    EXPECT_EQ(frame("malloc", nullptr, false), "");
    // The host's code runs: the module's calls from there are not the frame's.
    zelk::sim::watchFrames(true);
    zelk::sim::moduleCodeRuns();
    zelk::sim::hostCodeRuns();
    act("Sleep", nullptr);
    EXPECT_TRUE(zelk::sim::endFrame().empty());
    // Watched again, as a module reloaded into the same place is: the calls still go through.
    zelk::sim::watchModuleCode(module);
    EXPECT_EQ(frame("realloc"), "heap realloc");
}

TEST_F(WindowsRealtimeWatch, ATextTheHostGaveTheModuleIsTheInterfacesToFree) {
    void* block = std::calloc(1, 40);
    zelk::sim::textCrossed(block);
    EXPECT_EQ(frame("free", block), "");
    block = std::calloc(1, 40);
    EXPECT_EQ(frame("free", block), "heap free");
}

// A text the module made crossed and the host freed it, unseen: the module's next block at that
// address is its own.
TEST_F(WindowsRealtimeWatch, ABlockTheHostFreedIsTheModulesOwnOnceItAllocatesItAgain) {
    void* crossed = act("malloc kept", nullptr);
    zelk::sim::textCrossed(crossed);
    std::free(crossed);
    void* again = act("malloc kept", nullptr);
    ASSERT_EQ(again, crossed) << "the heap gave the freed block back";
    EXPECT_EQ(frame("free", again), "heap free");
}

TEST_F(WindowsRealtimeWatch, SaysWhereInTheModuleAnAddressIs) {
    const auto base = reinterpret_cast<uintptr_t>(module);
    const auto exported = reinterpret_cast<uintptr_t>(act);
    char offsets[64];
    std::snprintf(offsets, sizeof offsets, "act+0x10 at librealtime_probe.dll+0x%zx",
                  static_cast<size_t>(exported + 0x10 - base));
    EXPECT_EQ(zelk::sim::moduleCodeAt(exported + 0x10), offsets);
    // Outside any function the module exports by name: its headers.
    EXPECT_EQ(zelk::sim::moduleCodeAt(base + 0x11), "librealtime_probe.dll+0x11");
    // Not exported: named from the symbol table the linker left in the file.
    frame("new");
    zelk::sim::watchFrames(true);
    zelk::sim::moduleCodeRuns();
    act("new", nullptr);
    zelk::sim::hostCodeRuns();
    const std::string inOperatorNew = zelk::sim::moduleCodeAt(zelk::sim::endFrame().seen[0].caller);
    EXPECT_EQ(inOperatorNew.rfind("operator new(unsigned long long)+0x", 0), 0u) << inOperatorNew;
    EXPECT_NE(inOperatorNew.find(" at librealtime_probe.dll+0x"), std::string::npos)
        << inOperatorNew;
    EXPECT_EQ(zelk::sim::moduleCodeAt(0), "an unknown place");
    int onTheStack = 0;
    EXPECT_EQ(zelk::sim::moduleCodeAt(reinterpret_cast<uintptr_t>(&onTheStack)),
              "an unknown place");
}

} // namespace
