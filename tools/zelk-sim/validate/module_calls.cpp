/*
 * Wraps each stage of a plugin's stay in callModule, so that the activity record names the stage
 * while it runs and whatever is thrown comes out as ModuleThrew. A Session goes through them in
 * order: createInstance, startPlugin if asked, then onUnload, deleteMe and the library's
 * unloading. Failures the loader reports come back as a Failure instead, and leftovers turns what
 * the host still holds into one.
 */
#include "validate/module_calls.h"

#include "system/fixed_text.h"
#include "system/guard.h"
#include "system/realtime.h"

using zelk::host::Host;
using zelk::host::LoadedPlugin;

std::string zelk::sim::activityText(const Activity& where) {
    FixedText text;
    describeActivity(where, text);
    return text.text;
}

void zelk::sim::moduleThrew(const std::exception* exception) {
    const std::string what =
        exception ? exceptionText(*exception) : "of a type that is no std::exception";
    // callModule clears the noted call only after a normal return, so the record still names the
    // call that threw.
    throw ModuleThrew{"a C++ exception escaped the module (" + what + ")" +
                          activityText(activity()),
                      activity().randomSteps.load() != 0};
}

void zelk::sim::callSteps(Host& host, std::span<const Step> steps) {
    // playSteps notes each call; this catches what comes out of them.
    callModule(ModuleCall::None, [&] {
        bool loaded = true;
        playSteps(steps, host, loaded, {});
    });
}

zelk::sim::Failure zelk::sim::createInstance(LoadedPlugin& plugin, const std::string& path) {
    std::string error;
    // Returning `error` always makes a failure, even if the text is empty, because the optional
    // then holds a value.
    if (!callModule(ModuleCall::LoadingTheModule, [&] { return plugin.open(path, error); }))
        return error;
    // These need the handle of an opened library, and come before the record is read and the
    // instance created, so that both calls run with them in place.
    guardLoadedModule(plugin.library().nativeHandle());
    watchModuleCode(plugin.library().nativeHandle());
    if (!callModule(ModuleCall::ReadingTheRecord, [&] { return plugin.readRecord(error, true); }) ||
        !callModule(ModuleCall::GetPlugin, [&] { return plugin.createInstance(error); }))
        return error;
    return {};
}

void zelk::sim::startPlugin(LoadedPlugin& plugin, Host& host) {
    callModule(ModuleCall::OnLoad, [&] { plugin.start(host); });
}

void zelk::sim::callOnUnload(LoadedPlugin& plugin) {
    callModule(ModuleCall::OnUnload, [&] { plugin.stop(); });
}

void zelk::sim::callDeleteMe(LoadedPlugin& plugin) {
    callModule(ModuleCall::DeleteMe, [&] { plugin.release(); });
}

void zelk::sim::unloadLibrary(LoadedPlugin& plugin) {
    callModule(ModuleCall::UnloadingTheModule, [&] { plugin.close(); });
}

// The first kind found hides the later ones: a hook left behind is reported even when handles are
// held too.
zelk::sim::HostHolds zelk::sim::whatHostHolds(const Host& host) {
    if (host.hookCount() || host.drawableCount()) return HostHolds::HooksOrDrawables;
    // A count of 1 is the host's own reference; more means someone else still holds the handle.
    if (host.cvarManager().use_count() != 1 || host.gameWrapper().use_count() != 1)
        return HostHolds::Handles;
    if (host.liveObjects() != 0) return HostHolds::Objects;
    return HostHolds::Nothing;
}

zelk::sim::Failure zelk::sim::leftovers(const Host& host, const std::string& where) {
    switch (whatHostHolds(host)) {
    case HostHolds::Nothing:
        return {};
    case HostHolds::HooksOrDrawables:
        return where + "hooks or drawables left";
    case HostHolds::Handles:
        return where + "host handles still held";
    case HostHolds::Objects:
        return where + std::to_string(host.liveObjects()) + " host objects alive";
    }
    return {};
}

zelk::sim::Session::~Session() {
    // stop() rethrows what a step threw, and an exception leaving a destructor would end the
    // program.
    try {
        stop();
    } catch (...) { // NOLINT(bugprone-empty-catch): a failure is already on its way
    }
}

zelk::sim::Failure zelk::sim::Session::open(const std::string& path, bool withOnLoad) {
    if (Failure failed = createInstance(plugin, path)) return failed;
    if (withOnLoad) startPlugin(plugin, host);
    return {};
}

void zelk::sim::Session::stop() {
    // Each step runs even when one before it threw, as the host goes on unloading; the first
    // exception is the one reported.
    std::exception_ptr first;
    for (void (*step)(LoadedPlugin&) : {callOnUnload, callDeleteMe, unloadLibrary}) {
        try {
            step(plugin);
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    // The library's unloading has been tried by now. The exception can still be rethrown because
    // callModule made it a ModuleThrew, whose text is a string of its own.
    if (first) std::rethrow_exception(first);
}
