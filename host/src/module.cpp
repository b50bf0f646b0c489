// Loading plugin modules: dlopen on POSIX systems, LoadLibrary on Windows.
#include "zelkhost/module.h"

#include <string_view>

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
    path_ = path;
    return true;
}

void* ModuleLibrary::symbol(const char* name) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void ModuleLibrary::close() {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
    path_.clear();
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
    path_ = path;
    return true;
}

void* ModuleLibrary::symbol(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

void ModuleLibrary::close() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    path_.clear();
}

#endif

const BakkesMod::Plugin::PluginInfo* ModuleLibrary::info() const {
    return static_cast<const BakkesMod::Plugin::PluginInfo*>(symbol("exports"));
}

const BakkesMod::Plugin::PluginInfo* ModuleLibrary::entryPoints(std::string& error) const {
    const BakkesMod::Plugin::PluginInfo* record = info();
    if (!record)
        error = path_ + ": no \"exports\" record";
    else if (!record->getPlugin)
        error = path_ + ": the \"exports\" record has no getPlugin";
    else if (!record->deleteMe)
        error = path_ + ": the \"exports\" record has no deleteMe";
    else
        return record;
    return nullptr;
}

BakkesMod::Plugin::PluginHandle*
ModuleLibrary::createInstance(const BakkesMod::Plugin::PluginInfo& record,
                              std::string& error) const {
    BakkesMod::Plugin::PluginHandle* handle = record.getPlugin();
    if (handle && *handle) return handle;
    error = path_ + ": getPlugin gave " + (handle ? "an empty handle" : "a null pointer");
    record.deleteMe();
    return nullptr;
}

LoadedPlugin::~LoadedPlugin() {
    unload();
}

bool LoadedPlugin::load(Host& host, const std::string& path, std::string& error) {
    unload();
    if (!library_.open(path, error)) return false;
    const BakkesMod::Plugin::PluginInfo* record = library_.entryPoints(error);
    if (record && record->interfaceVersion != BakkesMod::Plugin::kInterfaceVersion) {
        error = path + " is built for interface version " +
                std::to_string(record->interfaceVersion) + ", this host speaks " +
                std::to_string(BakkesMod::Plugin::kInterfaceVersion);
        record = nullptr;
    }
    BakkesMod::Plugin::PluginHandle* handle =
        record ? library_.createInstance(*record, error) : nullptr;
    if (!handle) {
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
