// Loading plugin modules: dlopen on POSIX systems, LoadLibrary on Windows.
#include "zelkhost/module.h"

#include <string_view>
#include <utility>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zelk::host {

ModuleLibrary::~ModuleLibrary() {
    close();
}

#if defined(_WIN32)

bool ModuleLibrary::open(const std::string& path, std::string& error) {
    close();
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        error = "cannot load " + path + ": Windows error " + std::to_string(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<void*>(module);
    return true;
}

void* ModuleLibrary::symbol(const char* name) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void ModuleLibrary::close() {
    if (void* handle = std::exchange(handle_, nullptr)) FreeLibrary(static_cast<HMODULE>(handle));
}

#else

bool ModuleLibrary::open(const std::string& path, std::string& error) {
    close();
    // RTLD_NOW: a symbol the module needs and nobody provides fails the load, not a later call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // The reason usually starts with the path; it is said once, in front.
        const char* reason = dlerror();
        std::string_view why = reason ? reason : "unknown reason";
        if (why.starts_with(path) && why.substr(path.size()).starts_with(": "))
            why.remove_prefix(path.size() + 2);
        error = "cannot load " + path + ": " + std::string(why);
        return false;
    }
    return true;
}

void* ModuleLibrary::symbol(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

void ModuleLibrary::close() {
    if (void* handle = std::exchange(handle_, nullptr)) dlclose(handle);
}

#endif

const BakkesMod::Plugin::PluginInfo* ModuleLibrary::info() const {
    return static_cast<const BakkesMod::Plugin::PluginInfo*>(symbol("exports"));
}

LoadedPlugin::~LoadedPlugin() {
    // Nobody is left to hear what the module throws here, and a destructor must not throw. Each
    // step runs even when the one before it threw.
    for (void (LoadedPlugin::*step)() :
         {&LoadedPlugin::stop, &LoadedPlugin::release, &LoadedPlugin::close}) {
        try {
            (this->*step)();
        } catch (...) { // NOLINT(bugprone-empty-catch): see above
        }
    }
}

bool LoadedPlugin::load(Host& host, const std::string& path, std::string& error) {
    if (!open(path, error) || !readRecord(error) || !createInstance(error)) {
        close();
        return false;
    }
    start(host);
    return true;
}

void LoadedPlugin::unload() {
    stop();
    release();
    close();
}

bool LoadedPlugin::open(const std::string& path, std::string& error) {
    unload();
    if (!library_.open(path, error)) return false;
    path_ = path;
    return true;
}

bool LoadedPlugin::readRecord(std::string& error, bool anyInterfaceVersion) {
    const BakkesMod::Plugin::PluginInfo* record = library_.info();
    record_ = nullptr;
    if (!record)
        error = path_ + ": no \"exports\" record";
    else if (!record->getPlugin)
        error = path_ + ": the \"exports\" record has no getPlugin";
    else if (!record->deleteMe)
        error = path_ + ": the \"exports\" record has no deleteMe";
    else if (!anyInterfaceVersion &&
             record->interfaceVersion != BakkesMod::Plugin::kInterfaceVersion)
        error = path_ + " is built for interface version " +
                std::to_string(record->interfaceVersion) + ", this host speaks " +
                std::to_string(BakkesMod::Plugin::kInterfaceVersion);
    else
        record_ = record;
    deleteMe_ = record_ ? record_->deleteMe : nullptr;
    return record_ != nullptr;
}

bool LoadedPlugin::createInstance(std::string& error) {
    // Armed before getPlugin runs: whatever it made, release has it deleted.
    deleteMe_ = record_->deleteMe;
    BakkesMod::Plugin::PluginHandle* handle = record_->getPlugin();
    if (handle && *handle) {
        handle_ = handle;
        return true;
    }
    error = path_ + ": getPlugin gave " + (handle ? "an empty handle" : "a null pointer");
    release();
    return false;
}

void LoadedPlugin::start(Host& host) {
    host_ = &host;
    started_ = true;
    (*handle_)->cvarManager = host.cvarManager();
    (*handle_)->gameWrapper = host.gameWrapper();
    (*handle_)->onLoad();
}

// Each step forgets what it undoes before undoing it, so that a module call that throws is not
// made a second time by the next step or the destructor.

void LoadedPlugin::stop() {
    if (std::exchange(started_, false) && handle_ && *handle_) (*handle_)->onUnload();
}

void LoadedPlugin::release() {
    handle_ = nullptr;
    if (void (*deleteMe)() = std::exchange(deleteMe_, nullptr)) deleteMe();
}

void LoadedPlugin::dropLeftovers() {
    if (Host* host = std::exchange(host_, nullptr)) host->dropCallbacks();
}

void LoadedPlugin::close() {
    record_ = nullptr;
    deleteMe_ = nullptr;
    handle_ = nullptr;
    started_ = false;
    path_.clear();
    dropLeftovers();
    library_.close();
}

} // namespace zelk::host
