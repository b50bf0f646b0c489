// The real-time watch on its own: which calls of a frame count, with the heap blocks that cross
// the host interface as text, and, on Linux, that each layer sees its calls in this very process
// while a frame is watched, and only then.
#include "system/realtime.h"
#include "system/realtime_watch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

namespace watch = zelk::sim::watch;
using zelk::sim::FrameHitches;

// Each kind of call a frame counted, as "name count", in the order first made.
std::vector<std::string> calls(const FrameHitches& hitches) {
    std::vector<std::string> seen;
    seen.reserve(static_cast<size_t>(hitches.kinds));
    for (int32_t i = 0; i < hitches.kinds; ++i)
        seen.push_back(zelk::sim::hitchName(hitches.seen[i]) + " " +
                       std::to_string(hitches.seen[i].count));
    return seen;
}

// Blocks at made-up places in one array: the bookkeeping never reads them.
char blocks[0x8000];
const void* block(uintptr_t at) {
    return blocks + at;
}

struct Frame {
    explicit Frame(bool watched) {
        zelk::sim::endFrame();
        zelk::sim::watchFrames(watched);
        zelk::sim::moduleCodeRuns();
    }
    // The module calls into the host for the length of `call`.
    template <typename Call>
    void hostCall(Call&& call) {
        zelk::sim::hostCodeRuns();
        call();
        zelk::sim::moduleCodeRuns();
    }
    std::vector<std::string> end() {
        zelk::sim::hostCodeRuns();
        zelk::sim::watchFrames(false);
        return calls(zelk::sim::endFrame());
    }
};

void allocate(uintptr_t address) {
    watch::allocated(block(address), "operator new", nullptr, nullptr);
}
void release(uintptr_t address) {
    watch::freed(block(address), "operator delete", nullptr, nullptr);
}

} // namespace

TEST(RealtimeWatch, CountsOnlyTheModulesOwnCallsThatTheInterfaceDoesNotForce) {
    std::string ignored;
    zelk::sim::startRealtimeWatch(false, ignored);

    // A text the module builds and hands to the host by value, then frees: the interface's.
    Frame handedIn(true);
    allocate(0x1000);
    handedIn.hostCall([] { zelk::sim::textCrossed(block(0x1000)); });
    release(0x1000);
    const std::vector<std::string> handedInCalls =
        handedIn.end(); // before the list's own heap calls
    EXPECT_EQ(handedInCalls, std::vector<std::string>{});

    // A text the host returned in an unwatched frame, which the module keeps and frees later.
    Frame warmUp(false);
    warmUp.hostCall([] { zelk::sim::textCrossed(block(0x2000)); });
    allocate(0x3000);                                          // unwatched: not counted
    const std::vector<std::string> warmUpCalls = warmUp.end(); // before the list's own heap calls
    EXPECT_EQ(warmUpCalls, std::vector<std::string>{});
    Frame later(true);
    release(0x2000);
    const std::vector<std::string> laterCalls = later.end(); // before the list's own heap calls
    EXPECT_EQ(laterCalls, std::vector<std::string>{});

    // A block the module allocates and frees, whose address the next text takes: both calls of
    // the first block count, in the order made, and the text does not.
    Frame reused(true);
    allocate(0x4000);
    release(0x4000);
    allocate(0x4000);
    reused.hostCall([] { zelk::sim::textCrossed(block(0x4000)); });
    release(0x4000);
    const std::vector<std::string> reusedCalls = reused.end(); // before the list's own heap calls
    EXPECT_EQ(reusedCalls, (std::vector<std::string>{"operator new 1", "operator delete 1"}));

    // A crossed block freed once is forgotten: its address is the module's own again.
    Frame again(true);
    release(0x2000);
    allocate(0x5000);
    const std::vector<std::string> againCalls = again.end(); // before the list's own heap calls
    EXPECT_EQ(againCalls, (std::vector<std::string>{"operator delete 1", "operator new 1"}));
}

#if !defined(_WIN32)
// In this process, as in a check's: heap calls, locks and system calls made while a watched
// frame's module code runs are seen, each once per call, and the system call still returns what
// the kernel answered; the same calls made by the host's code are not.
TEST(RealtimeWatch, SeesHeapCallsLocksAndSystemCallsOfTheModulesCode) {
    std::string unseen;
    const zelk::sim::RealtimeLayers layers = zelk::sim::startRealtimeWatch(true, unseen);
    if (!layers.heapCalls || !layers.systemCalls) GTEST_SKIP() << unseen;
    std::mutex mutex;
    const auto everything = [&] {
        void* volatile made = std::malloc(16);
        std::free(made);
        {
            const std::lock_guard<std::mutex> lock(mutex);
        }
        errno = 0;
        EXPECT_EQ(write(-1, "x", 1), -1);
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(getppid(), getppid());
    };
    Frame watched(true);
    everything();
    const std::vector<std::string> watchedCalls = watched.end(); // before the list's own heap calls
    EXPECT_EQ(watchedCalls,
              (std::vector<std::string>{"malloc 1", "free 1", "pthread_mutex_lock 1",
                                        "pthread_mutex_unlock 1", "the write system call 1",
                                        "the getppid system call 2"}));
    Frame hostCalls(true);
    hostCalls.hostCall(everything);
    const std::vector<std::string> hostCallsCalls =
        hostCalls.end(); // before the list's own heap calls
    EXPECT_EQ(hostCallsCalls, std::vector<std::string>{});
}
#endif
