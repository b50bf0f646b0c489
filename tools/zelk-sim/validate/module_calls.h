// Calls into a module under test, each noted in the activity record while it runs, so that a
// crash, a hang or an exception out of the module is reported with what the module was doing.
// The validator's checks, its random play and its trials all call the module through these.
#pragma once

#include "scenario/scenario.h"
#include "system/activity.h"
#include "system/crash_handler.h"

#include "zelkhost/driver.h"
#include "zelkhost/module.h"

#include <exception>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

namespace zelk::sim {

using Failure = std::optional<std::string>; // empty: the check passed

// The activity as text: " during random step 12 of 5000: drawing frame 7".
std::string activityText(const Activity& where);

// A C++ exception that came out of the module: what it said and where, taken where it came out,
// while the module's library, which holds the exception's type and text, is still loaded.
struct ModuleThrew {
    std::string text;
    bool inRandomPlay = false;
};

// Throws ModuleThrew for the exception being handled.
[[noreturn]] void moduleThrew(const std::exception* exception);

// Runs `call`, a call into the module for `what`, noted in the activity record while it runs.
// Calls may hold calls: what an inner one made ModuleThrew goes on as it is.
template <typename Call>
auto callModule(ModuleCall what, Call&& call) {
    activity().calling(what);
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
            std::forward<Call>(call)();
            activity().calling(ModuleCall::None);
        } else {
            auto result = std::forward<Call>(call)();
            activity().calling(ModuleCall::None);
            return result;
        }
    } catch (const ModuleThrew&) {
        throw;
    } catch (const std::exception& exception) {
        moduleThrew(&exception);
    } catch (...) {
        moduleThrew(nullptr);
    }
}

// Plays steps that neither unload nor reload (playSteps, with nothing watching), as a call into
// the module: they fire events, draw frames and change settings.
void callSteps(zelk::host::Host& host, std::span<const Step> steps);

// Opens the module and creates its instance as the host does, but whatever the record's
// interface version: the record check judges that.
Failure createInstance(zelk::host::LoadedPlugin& plugin, const std::string& path);
void startPlugin(zelk::host::LoadedPlugin& plugin, zelk::host::Host& host);

// The steps of stopping, one at a time, so that a crash names its step. The LoadedPlugin calls
// each at most once, even when the module throws.
void callOnUnload(zelk::host::LoadedPlugin& plugin);
void callDeleteMe(zelk::host::LoadedPlugin& plugin);
void unloadLibrary(zelk::host::LoadedPlugin& plugin);

// What the host still holds of a plugin after its onUnload and deleteMe, the first found.
enum class HostHolds { Nothing, HooksOrDrawables, Handles, Objects };
HostHolds whatHostHolds(const zelk::host::Host& host);

// The same as a cycle's failure: `where` goes in front ("cycle 3: ").
Failure leftovers(const zelk::host::Host& host, const std::string& where);

// A host with a plugin in it, for one check. stop() ends the plugin's stay (onUnload, deleteMe,
// the library unloaded), throwing ModuleThrew for a C++ exception out of the module. When a check
// ends without it, as on an early failure, the destructor stops the plugin and ignores what the
// module throws: a failure is already on its way.
struct Session {
    zelk::host::Host host;
    zelk::host::LoadedPlugin plugin;

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // Creates the instance; `withOnLoad` also starts it in the host.
    Failure open(const std::string& path, bool withOnLoad);
    void stop();
};

} // namespace zelk::sim
