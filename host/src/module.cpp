// Loading plugin modules: dlopen on POSIX systems, LoadLibrary on Windows.
#include "zelkhost/module.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zelkhost {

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
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

#else

bool ModuleLibrary::open(const std::string& path, std::string& error) {
    close();
    // RTLD_NOW: a symbol the module needs and nobody provides fails the load, not a later call.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = dlerror();
        error = reason ? reason : "cannot load " + path;
        return false;
    }
    return true;
}

void* ModuleLibrary::symbol(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

void ModuleLibrary::close() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
}

#endif

const BakkesMod::Plugin::PluginInfo* ModuleLibrary::info() const {
    return static_cast<const BakkesMod::Plugin::PluginInfo*>(symbol("exports"));
}

LoadedPlugin::~LoadedPlugin() {
    unload();
}

bool LoadedPlugin::load(Host& host, const std::string& path, std::string& error) {
    unload();
    if (!library_.open(path, error)) return false;
    const BakkesMod::Plugin::PluginInfo* record = library_.info();
    if (!record) {
        error = path + " exports no \"exports\" record";
        library_.close();
        return false;
    }
    if (record->interfaceVersion != BakkesMod::Plugin::kInterfaceVersion) {
        error = path + " is built for interface version " +
                std::to_string(record->interfaceVersion) + ", this host speaks " +
                std::to_string(BakkesMod::Plugin::kInterfaceVersion);
        library_.close();
        return false;
    }
    BakkesMod::Plugin::PluginHandle* handle = record->getPlugin ? record->getPlugin() : nullptr;
    if (!handle || !*handle) {
        error = path + ": getPlugin gave no instance";
        if (record->deleteMe) record->deleteMe();
        library_.close();
        return false;
    }
    host_ = &host;
    instance_ = handle->get();
    instance_->cvarManager = host.cvarManager();
    instance_->gameWrapper = host.gameWrapper();
    instance_->onLoad();
    return true;
}

void LoadedPlugin::unload() {
    if (instance_) {
        instance_->onUnload();
        instance_ = nullptr;
        if (const BakkesMod::Plugin::PluginInfo* record = library_.info(); record->deleteMe)
            record->deleteMe();
        host_->dropCallbacks();
        host_ = nullptr;
    }
    library_.close();
}

} // namespace zelkhost
