// Loading a plugin module file the way the host does.
//
// The library is opened with every symbol bound at once (RTLD_NOW; LoadLibrary on Windows), so a
// module that misses a symbol fails here and not in the middle of a game.
#pragma once

#include "driver.h"
#include "export.h"
#include "plugin.h"

#include <string>

namespace zelkhost {

class ZELKHOST_API ModuleLibrary {
public:
    ModuleLibrary() = default;
    ~ModuleLibrary(); // closes the library if still open
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // Opens the module file. On failure returns false and says why in `error`: "cannot load",
    // the path and the system's reason.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return handle_ != nullptr; }
    // The exported symbol of that name, or null.
    void* symbol(const char* name) const;
    // The module's "exports" record, or null when it has none.
    const BakkesMod::Plugin::PluginInfo* info() const;
    // The record when it has both entry points, whatever its interface version; otherwise null,
    // and `error` names the file and what is missing.
    const BakkesMod::Plugin::PluginInfo* entryPoints(std::string& error) const;
    // Calls the record's getPlugin (`record` as entryPoints gave it) and returns the handle when
    // it holds an instance. When it does not, calls deleteMe so that the module can release
    // whatever it made, returns null and says so in `error`.
    BakkesMod::Plugin::PluginHandle* createInstance(const BakkesMod::Plugin::PluginInfo& record,
                                                    std::string& error) const;
    // Unloads the library; the module's finalisation runs now.
    void close();

private:
    void* handle_ = nullptr;
    std::string path_;
};

// A plugin running in a host, started and stopped the way the host does it. A module file is
// loaded once per process, and its one instance can serve one host at a time: keep a single
// LoadedPlugin per module file.
class ZELKHOST_API LoadedPlugin {
public:
    LoadedPlugin() = default;
    ~LoadedPlugin(); // stops the plugin if still loaded
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // Opens the module, reads its record, calls getPlugin, hands the instance the host's two
    // handles and calls onLoad. On failure returns false, says why in `error` and leaves nothing
    // open.
    bool load(Host& host, const std::string& path, std::string& error);
    bool isLoaded() const { return instance_ != nullptr; }
    // Calls onUnload and deleteMe, drops whatever hooks and drawables the plugin left in the
    // host, then unloads the library.
    void unload();

    const BakkesMod::Plugin::PluginInfo* info() const { return library_.info(); }
    BakkesMod::Plugin::BakkesModPlugin* instance() const { return instance_; }

private:
    ModuleLibrary library_;
    Host* host_ = nullptr;
    BakkesMod::Plugin::BakkesModPlugin* instance_ = nullptr;
};

} // namespace zelkhost
