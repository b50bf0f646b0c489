// Loading a plugin module file the way the host does.
//
// The library is opened with every symbol bound at once (RTLD_NOW; LoadLibrary on Windows), so a
// module that misses a symbol fails here and not in the middle of a game.
#pragma once

#include "driver.h"
#include "export.h"
#include "plugin.h"

#include <string>

namespace zelk::host {

// A module file opened as a library. Used by LoadedPlugin, and by drivers that look at a
// module's exports without starting it.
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
    // The system's handle for the library (dlopen's, or the HMODULE), null when not open.
    void* nativeHandle() const { return handle_; }
    // The exported symbol of that name, or null.
    void* symbol(const char* name) const;
    // The module's "exports" record, or null when it has none.
    const BakkesMod::Plugin::PluginInfo* info() const;
    // Unloads the library; the module's finalisation runs now.
    void close();

private:
    void* handle_ = nullptr;
};

// A plugin running in a host, started and stopped the way the host does it. A module file is
// loaded once per process, and its one instance can serve one host at a time: keep a single
// LoadedPlugin per module file.
//
// load and unload run every step below in order. Drivers that check what a module does between
// the steps (the validator, the session fuzzer) call them one by one, on the host's thread. Each
// step that can fail returns false, says why in `error`, naming the module file, and leaves what
// the steps before it did; close() undoes them. The LoadedPlugin owns the open library; the
// instance stays the module's, behind the handle getPlugin gave; the host is the caller's.
class ZELKHOST_API LoadedPlugin {
public:
    LoadedPlugin() = default;
    // Stops the plugin if still loaded; whatever the module throws meanwhile is dropped.
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // Opens the module, reads its record, calls getPlugin, hands the instance the host's two
    // handles and calls onLoad. On failure returns false, says why in `error` and leaves nothing
    // open.
    bool load(Host& host, const std::string& path, std::string& error);
    // True from a successful load or start until unload or stop.
    bool isLoaded() const { return started_; }
    // Calls onUnload and deleteMe, drops whatever hooks and drawables the plugin left in the
    // host, then unloads the library. Does nothing when nothing is loaded.
    void unload();

    // --- Starting, step by step ---
    // 1. Unloads whatever was loaded, then opens the module file as ModuleLibrary::open does.
    bool open(const std::string& path, std::string& error);
    // 2. Reads the module's "exports" record: it must exist and name both getPlugin and deleteMe,
    // and be built for this host's interface version unless `anyInterfaceVersion` (the
    // validator judges the version on its own).
    bool readRecord(std::string& error, bool anyInterfaceVersion = false);
    // 3. After readRecord: calls getPlugin and keeps the handle when it holds an instance. When
    // it does not, calls deleteMe so that the module can release whatever it made.
    bool createInstance(std::string& error);
    // 4. After createInstance: hands the instance the host's two handles and calls onLoad. The
    // host must outlive the plugin's stay in it, until dropLeftovers or close.
    void start(Host& host);

    // --- Stopping, step by step ---
    // Each of onUnload and deleteMe is called at most once per instance, even when it throws:
    // the step counts as done before the call, and the exception goes to the caller. Calling
    // the steps again, or unload, goes on with the ones after it.
    // 1. Calls onUnload, when started and the handle still holds an instance.
    void stop();
    // 2. Calls the record's deleteMe when readRecord accepted one and it has not been called
    // since (a failed createInstance calls it): the module releases its reference to the
    // instance. A second call does nothing until the next createInstance.
    void release();
    // 3. Removes whatever hooks and drawables the plugin left in the host it was started in, so
    // that none of the module's code is left to run, and forgets that host.
    void dropLeftovers();
    // 4. dropLeftovers when not done yet, then unloads the library; the module's finalisation
    // runs now.
    void close();

    // The record as the library exports it, or null while no library is open.
    const BakkesMod::Plugin::PluginInfo* info() const { return library_.info(); }
    // The record readRecord accepted, or null.
    const BakkesMod::Plugin::PluginInfo* record() const { return record_; }
    // The handle createInstance got from getPlugin, until release; null otherwise.
    BakkesMod::Plugin::PluginHandle* handle() const { return handle_; }
    BakkesMod::Plugin::BakkesModPlugin* instance() const {
        return handle_ ? handle_->get() : nullptr;
    }
    const ModuleLibrary& library() const { return library_; }

private:
    ModuleLibrary library_;
    std::string path_;
    const BakkesMod::Plugin::PluginInfo* record_ = nullptr;
    BakkesMod::Plugin::PluginHandle* handle_ = nullptr;
    void (*deleteMe_)() = nullptr; // the record's, until release calls it
    Host* host_ = nullptr;
    bool started_ = false;
};

} // namespace zelk::host
