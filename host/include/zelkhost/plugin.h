// What a plugin module gives the host: a description record and two entry functions.
//
// The host loads the module file, reads the record exported under the name "exports", calls its
// `getPlugin` to obtain the plugin instance, sets the instance's two host handles and calls
// onLoad. To stop it calls onUnload, then `deleteMe`, then unloads the module. All of these calls
// are made one at a time on the host's thread.
#pragma once

#include "cvar.h"
#include "game.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Marks the three entry points a plugin module exports by name; nothing else of a plugin needs
// to be visible.
#if defined(_WIN32)
#define PLUGIN_EXPORT __declspec(dllexport)
#else
#define PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

namespace BakkesMod::Plugin {

// Base class of every plugin. The host fills in both handles after getPlugin and before
// onLoad; the instance owns its copies of them.
class BakkesModPlugin {
public:
    std::shared_ptr<CVarManagerWrapper> cvarManager; // the console-variable registry
    std::shared_ptr<GameWrapper> gameWrapper;        // events, drawables, the online match

    // Called by the host once the handles are set.
    virtual void onLoad() {}
    // Called by the host before deleteMe.
    virtual void onUnload() {}

    // No virtual destructor: the host only ever destroys an instance through the shared
    // handle that getPlugin created for the concrete class.
};

// The handle getPlugin returns the address of. Created for the concrete plugin class, so
// releasing its last reference runs the concrete destructor.
using PluginHandle = std::shared_ptr<BakkesModPlugin>;

// Interface version and plugin type this host understands.
inline constexpr int32_t kInterfaceVersion = 95;
inline constexpr int32_t kPluginTypeDefault = 1;

// The record a module exports as "exports": 64 bytes, little-endian, read by the host.
struct PluginInfo {
    int32_t interfaceVersion;     // kInterfaceVersion
    int32_t reserved0;            // 0
    const char* sourceFile;       // build-time path of the plugin's main source file
    const char* className;        // the plugin class's name
    const char* displayName;      // shown to the user
    const char* version;          // the plugin's version text
    int32_t pluginType;           // kPluginTypeDefault
    int32_t reserved1;            // 0
    PluginHandle* (*getPlugin)(); // creates the instance on first call; same address each call
    void (*deleteMe)();           // releases the module's reference to the instance
};

static_assert(sizeof(PluginInfo) == 64);
static_assert(offsetof(PluginInfo, interfaceVersion) == 0);
static_assert(offsetof(PluginInfo, reserved0) == 4);
static_assert(offsetof(PluginInfo, sourceFile) == 8);
static_assert(offsetof(PluginInfo, className) == 16);
static_assert(offsetof(PluginInfo, displayName) == 24);
static_assert(offsetof(PluginInfo, version) == 32);
static_assert(offsetof(PluginInfo, pluginType) == 40);
static_assert(offsetof(PluginInfo, reserved1) == 44);
static_assert(offsetof(PluginInfo, getPlugin) == 48);
static_assert(offsetof(PluginInfo, deleteMe) == 56);

} // namespace BakkesMod::Plugin
