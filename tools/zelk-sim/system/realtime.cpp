// The real-time watch's bookkeeping, the same on every platform: which frame is watched, the
// calls counted in it and the heap blocks that crossed the host interface as text. Plain static
// storage, touched only on the drawing thread: the layers call in from inside heap calls and
// signal handlers.
#include "system/realtime_watch.h"

#include <cstddef>
#include <utility>

namespace zelk::sim::watch {
bool moduleRuns = false;
bool counting = false;
} // namespace zelk::sim::watch

namespace {

using zelk::sim::FrameHitches;
using zelk::sim::Hitch;
using zelk::sim::HitchSeen;
namespace watch = zelk::sim::watch;

zelk::sim::RealtimeLayers started;
bool framesWatched = false;
uintptr_t moduleLow = 0, moduleHigh = 0;

FrameHitches frame, lastFrame;
// When each kind of call in `frame` was first made, by the count of calls noted before it: an
// allocation is counted only when the frame ends, but reported in its place.
uint32_t firstMade[FrameHitches::kRoom];
uint32_t callsNoted = 0;

// The blocks that crossed the interface as text, until they are freed: a set of addresses, open
// addressing with linear probing. A module keeps few texts the host gave it; past the room a
// block is not kept, and its free counts as the module's.
constexpr size_t kCrossedRoom = 4096;
uintptr_t crossed[kCrossedRoom];
size_t crossedCount = 0;

size_t slotOf(uintptr_t block) {
    return static_cast<size_t>(((block >> 4) * 0x9E3779B97F4A7C15ull) >> 52) % kCrossedRoom;
}

// The slot holding `block`, or the empty slot where it would go.
size_t findCrossed(uintptr_t block) {
    size_t slot = slotOf(block);
    while (crossed[slot] != 0 && crossed[slot] != block)
        slot = (slot + 1) % kCrossedRoom;
    return slot;
}

void keepCrossed(uintptr_t block) {
    if (block == 0 || crossedCount + 1 >= kCrossedRoom) return;
    const size_t slot = findCrossed(block);
    if (crossed[slot] == 0) ++crossedCount;
    crossed[slot] = block;
}

// Removes `block`, moving back the entries after it that probed past its slot. False when it was
// not kept.
bool dropCrossed(uintptr_t block) {
    if (crossedCount == 0 || block == 0) return false;
    size_t slot = findCrossed(block);
    if (crossed[slot] == 0) return false;
    crossed[slot] = 0;
    --crossedCount;
    for (size_t next = (slot + 1) % kCrossedRoom; crossed[next] != 0;
         next = (next + 1) % kCrossedRoom) {
        const size_t home = slotOf(crossed[next]);
        // The entry stays unless its home is cyclically at or before the emptied slot.
        const bool stays =
            slot <= next ? (slot < home && home <= next) : (slot < home || home <= next);
        if (stays) continue;
        crossed[slot] = crossed[next];
        crossed[next] = 0;
        slot = next;
    }
    return true;
}

// The module's allocations in the watched frame that may yet cross the interface as text.
struct Pending {
    uintptr_t block;
    const char* function;
    uintptr_t caller;
    uint32_t made;
    bool crossed;
    bool freed; // its address may be another block's since
};
constexpr int kPendingRoom = 256;
Pending pending[kPendingRoom];
int pendingCount = 0;

// Counts a call made as the `made`-th noted in the frame, finding its caller (or taking `caller`)
// when it is the first of its kind.
void count(Hitch kind, const char* function, int32_t systemCall, uint32_t made, uintptr_t caller,
           watch::FindCaller find, void* context) {
    for (int32_t i = 0; i < frame.kinds; ++i) {
        HitchSeen& seen = frame.seen[i];
        if (seen.kind == kind && seen.function == function && seen.systemCall == systemCall) {
            ++seen.count;
            if (made < firstMade[i]) {
                firstMade[i] = made;
                seen.caller = caller != 0 || !find ? caller : find(context);
            }
            return;
        }
    }
    if (frame.kinds == FrameHitches::kRoom) {
        ++frame.more;
        return;
    }
    firstMade[frame.kinds] = made;
    HitchSeen& seen = frame.seen[frame.kinds++];
    seen = {kind, function, systemCall, 1, caller != 0 || !find ? caller : find(context)};
}

void countNow(Hitch kind, const char* function, int32_t systemCall, watch::FindCaller find,
              void* context) {
    count(kind, function, systemCall, callsNoted++, 0, find, context);
}

} // namespace

void watch::allocated(const void* block, const char* function, FindCaller caller, void* context) {
    if (!counting) return;
    if (pendingCount == kPendingRoom) {
        countNow(Hitch::HeapCall, function, -1, caller, context);
        return;
    }
    pending[pendingCount++] = {reinterpret_cast<uintptr_t>(block),
                               function,
                               caller ? caller(context) : 0,
                               callsNoted++,
                               false,
                               false};
}

void watch::freed(const void* block, const char* function, FindCaller caller, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(block);
    for (int i = 0; i < pendingCount; ++i)
        if (pending[i].block == address) pending[i].freed = true;
    if (dropCrossed(address) || !counting) return;
    countNow(Hitch::HeapCall, function, -1, caller, context);
}

void watch::called(Hitch kind, const char* function, int32_t systemCall, FindCaller caller,
                   void* context) {
    if (counting) countNow(kind, function, systemCall, caller, context);
}

void watch::forget(const void* block) {
    dropCrossed(reinterpret_cast<uintptr_t>(block));
}

void watch::setModuleBounds(uintptr_t low, uintptr_t high) {
    moduleLow = low;
    moduleHigh = high;
}

bool watch::inModule(uintptr_t address) {
    return address >= moduleLow && address < moduleHigh;
}

void watch::setLayers(RealtimeLayers layers) {
    started = layers;
}

void zelk::sim::watchFrames(bool watched) {
    framesWatched = watched;
}

void zelk::sim::moduleCodeRuns() {
    watch::moduleRuns = true;
    watch::counting = framesWatched && (started.heapCalls || started.locks || started.systemCalls);
    if (watch::counting && started.systemCalls) watch::trapSystemCalls(true);
}

void zelk::sim::hostCodeRuns() {
    if (watch::counting && started.systemCalls) watch::trapSystemCalls(false);
    watch::moduleRuns = false;
    watch::counting = false;
}

void zelk::sim::textCrossed(const void* block) {
    const auto address = reinterpret_cast<uintptr_t>(block);
    keepCrossed(address);
    for (int i = 0; i < pendingCount; ++i)
        if (pending[i].block == address && !pending[i].freed) pending[i].crossed = true;
}

const FrameHitches& zelk::sim::endFrame() {
    for (int i = 0; i < pendingCount; ++i)
        if (!pending[i].crossed)
            count(Hitch::HeapCall, pending[i].function, -1, pending[i].made, pending[i].caller,
                  nullptr, nullptr);
    pendingCount = 0;
    // In the order first made.
    lastFrame = frame;
    for (int32_t i = 1; i < lastFrame.kinds; ++i)
        for (int32_t j = i; j > 0 && firstMade[j] < firstMade[j - 1]; --j) {
            std::swap(firstMade[j], firstMade[j - 1]);
            std::swap(lastFrame.seen[j], lastFrame.seen[j - 1]);
        }
    frame = {};
    callsNoted = 0;
    return lastFrame;
}

std::string zelk::sim::hitchName(const HitchSeen& seen) {
    if (seen.function) return seen.function;
    return "the " + watch::systemCallName(seen.systemCall) + " system call";
}
