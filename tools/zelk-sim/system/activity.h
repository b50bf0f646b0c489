// What the module is being made to do right now, kept where a crash handler, a watchdog or a
// parent process can read it while the module misbehaves: plain lock-free atomics and fixed text,
// no pointers, so that it works in memory shared with another process and from a signal handler.
// The layers above fill in what only they know, in words of their own: the event being fired
// (scenario/), zelk-sim's own work between module calls (the preview's stages, app/main.cpp).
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
    FiringAnEvent, // `event` names it
    ChangingASetting,
    OnUnload,
    DeleteMe,
    UnloadingTheModule, // its finalisation runs
    StartingThePlugin,  // the simulator's load: all of the above and onLoad together
    StoppingThePlugin,  // the simulator's unload: onUnload to unloading the module
};

struct Activity {
    std::atomic<int32_t> call{0};             // a ModuleCall
    std::atomic<int64_t> frame{0};            // while drawing one: its number, from 1
    std::atomic<int64_t> step{0}, steps{0};   // the step played, from 1, of `steps` (0: unknown)
    std::atomic<int64_t> cycle{0}, cycles{0}; // the validator's cycles, from 1 (0: none)
    std::atomic<int32_t> randomSteps{0};      // the steps are random ones, from a seed
    // The step of a case being played, by its place in the case (from 1; 0: none), however
    // `step` counts it: where a shrinker cuts the case after a failure.
    std::atomic<int64_t> caseStep{0};
    // Module calls begun and ended so far: a watcher that sees `call` unchanged and this the same
    // for long knows the call has not returned.
    std::atomic<int64_t> calls{0};
    // While firing an event: its name, when it is one the module hooks (else empty, "an event").
    FixedText event;
    // zelk-sim is doing work of its own between module calls, which wins over `call` while it
    // lasts (a crash then is zelk-sim's): 1 once `ownWork` is written whole, 0 when it is done.
    std::atomic<int32_t> own{0};
    // That work in the words of the layer doing it: " while writing the sheet".
    FixedText ownWork;

    void calling(ModuleCall what) {
        call.store(static_cast<int32_t>(what), order);
        calls.fetch_add(1, order);
    }
    // Firing the event `name` ("" for one the module does not hook).
    void firing(const char* name);
    // zelk-sim's own work begins, as `what` says it, and ends.
    void working(const FixedText& what);
    void doneWorking() { own.store(0, order); }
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
// What that work is, as the layer doing it said: " while writing the sheet".
void describeOwnWork(const Activity& now, FixedText& out);

} // namespace zelk::sim
