// What the module is being made to do right now, kept where a crash handler, a watchdog or a
// parent process can read it while the module misbehaves: plain lock-free atomics, no pointers,
// so that it works in memory shared with another process and from a signal handler.
#pragma once

#include "system/fixed_text.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zelk::sim {

// What the module was called for.
enum class ModuleCall : int32_t {
    None,
    LoadingTheModule, // opening the library: its initialisation runs
    ReadingTheRecord,
    GetPlugin,
    OnLoad,
    DrawingAFrame,
    FiringAnEvent, // `event` says which
    ChangingASetting,
    OnUnload,
    DeleteMe,
    UnloadingTheModule, // its finalisation runs
    StartingThePlugin,  // the simulator's load: all of the above and onLoad together
    StoppingThePlugin,  // the simulator's unload: onUnload to unloading the module
};

// What zelk-sim does on its own between calls into the module: a crash then is zelk-sim's.
enum class OwnWork : int32_t {
    None,
    OpeningThePreview, // reading the font and the --background picture
    PaintingAFrame,    // the frame `frame`, just drawn, into its pictures
    WritingTheSheet,
    WritingTheOverlay, // the demo's overlay.png
};

struct Activity {
    std::atomic<int32_t> call{0};   // a ModuleCall
    std::atomic<int32_t> own{0};    // an OwnWork, which wins over `call` while it lasts
    std::atomic<int32_t> event{-1}; // while firing one: its index among the hooked events, or -1
    std::atomic<int64_t> frame{0};  // while drawing one: its number, from 1
    std::atomic<int64_t> step{0}, steps{0};   // the step played, from 1, of `steps` (0: unknown)
    std::atomic<int64_t> cycle{0}, cycles{0}; // the validator's cycles, from 1 (0: none)
    std::atomic<int32_t> randomSteps{0};      // the steps are random ones, from a seed
    // The step of a case being played, by its place in the case (from 1; 0: none), however
    // `step` counts it: where a shrinker cuts the case after a failure.
    std::atomic<int64_t> caseStep{0};
    // Module calls begun and ended so far: a watcher that sees `call` unchanged and this the same
    // for long knows the call has not returned.
    std::atomic<int64_t> calls{0};

    void calling(ModuleCall what) {
        call.store(static_cast<int32_t>(what), order);
        calls.fetch_add(1, order);
    }
    void working(OwnWork what) { own.store(static_cast<int32_t>(what), order); }
    void drawing(int64_t number) {
        frame.store(number, order);
        calling(ModuleCall::DrawingAFrame);
    }
    void stepping(int64_t number) {
        step.store(number, order);
        calling(ModuleCall::None);
    }
    void clear();

    static constexpr std::memory_order order = std::memory_order_relaxed;
};
static_assert(std::atomic<int64_t>::is_always_lock_free &&
              std::atomic<int32_t>::is_always_lock_free);

// The process's activity record: a static one, unless pointed at memory shared with a parent.
Activity& activity();
void useActivity(Activity& shared);

// " during random step 12 of 5000: drawing frame 7", or nothing when nothing is recorded.
void describeActivity(const Activity& now, FixedText& out);

// Whether zelk-sim is doing its own work, and not waiting on the module.
bool doingOwnWork(const Activity& now);
// " while painting frame 7, in step 2 of 3", " while writing the sheet", ...
void describeOwnWork(const Activity& now, FixedText& out);

} // namespace zelk::sim
