// The built module file as a host sees it: its record, its entry points and the life of its one
// plugin instance, loaded at run time.
#include "exports_record.h"
#include "plugin_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

using BakkesMod::Plugin::PluginHandle;
using BakkesMod::Plugin::PluginInfo;
using zelk::host::Host;
using zelk::host::ModuleLibrary;

namespace {

class Module : public ::testing::Test {
protected:
    ModuleLibrary library;
    const PluginInfo* info = nullptr;

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(library.open(zelk::test::pluginPath(), error)) << error;
        info = library.info();
        ASSERT_NE(info, nullptr);
    }

    // Hands the instance the host's two handles, as the host does before onLoad.
    static void connect(PluginHandle* handle, Host& host) {
        (*handle)->cvarManager = host.cvarManager();
        (*handle)->gameWrapper = host.gameWrapper();
    }
};

} // namespace

TEST_F(Module, RecordDescribesThePlugin) {
    using namespace zelk::contract;
    EXPECT_EQ(recordWord(info, kInterfaceVersionAt), kInterfaceVersion);
    EXPECT_EQ(recordWord(info, kFirstAlignmentWordAt), 0u);
    EXPECT_EQ(recordWord(info, kPluginTypeAt), kPluginType);
    EXPECT_EQ(recordWord(info, kSecondAlignmentWordAt), 0u);
    // Relative to the source root: the module carries no folder of the machine that built it.
    EXPECT_STREQ(info->sourceFile, "source/ZELKPlugin.cpp");
    EXPECT_STREQ(info->className, kClassName);
    EXPECT_STREQ(info->displayName, kDisplayName);
    EXPECT_STREQ(info->version, kVersion);
    EXPECT_EQ(reinterpret_cast<void*>(info->getPlugin), library.symbol("getPlugin"));
    EXPECT_EQ(reinterpret_cast<void*>(info->deleteMe), library.symbol("deleteMe"));
}

TEST_F(Module, OneInstanceBehindOneHandle) {
    PluginHandle* handle = info->getPlugin();
    BakkesMod::Plugin::BakkesModPlugin* instance = handle->get();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(info->getPlugin(), handle);
    EXPECT_EQ(handle->get(), instance);
    EXPECT_EQ(handle->use_count(), 1);
    EXPECT_EQ(instance->cvarManager, nullptr);
    EXPECT_EQ(instance->gameWrapper, nullptr);
    info->deleteMe();
}

namespace {

// Every setting the host holds is the contract's, in order, with its default, description and
// registration flags.
void expectSettingsAsRegistered(const Host& host) {
    const auto& variables = zelk::contract::kSettings;
    const auto cvars = host.cvars();
    ASSERT_EQ(cvars.size(), std::size(variables));
    for (size_t i = 0; i < cvars.size(); ++i) {
        EXPECT_EQ(cvars[i]->name, variables[i].name);
        EXPECT_EQ(cvars[i]->value, variables[i].defaultValue);
        EXPECT_EQ(cvars[i]->defaultValue, variables[i].defaultValue);
        EXPECT_EQ(cvars[i]->description, variables[i].description);
        const zelk::contract::Registration& flags = zelk::contract::kRegistration;
        EXPECT_EQ(cvars[i]->searchable, flags.searchable);
        EXPECT_EQ(cvars[i]->hasMin, flags.hasMin);
        EXPECT_EQ(cvars[i]->min, flags.min);
        EXPECT_EQ(cvars[i]->hasMax, flags.hasMax);
        EXPECT_EQ(cvars[i]->max, flags.max);
        EXPECT_EQ(cvars[i]->saveToConfig, flags.saveToConfig);
    }
}

} // namespace

TEST_F(Module, FullLifeInAHost) {
    Host host;
    host.setMode(zelk::host::MatchMode::Online);
    host.setPlayers({{"Alice", 0, 2, 1, 3, 4}});
    host.setCallLog(true);

    PluginHandle* handle = info->getPlugin();
    connect(handle, host);
    EXPECT_EQ(host.gameWrapper().use_count(), 2);
    (*handle)->onLoad();

    // Settings first, in order, then the hooks, in order; nothing drawn, nothing registered.
    std::vector<std::string> registered;
    for (const std::string& call : host.callLog())
        if (call.rfind("registerCvar ", 0) == 0 || call.rfind("HookEvent ", 0) == 0)
            registered.push_back(call);
    std::vector<std::string> expected;
    for (const zelk::contract::Setting& setting : zelk::contract::kSettings)
        expected.push_back(std::string("registerCvar ") + setting.name);
    for (const char* event : zelk::test::kEventNames)
        expected.push_back(std::string("HookEvent ") + event);
    EXPECT_EQ(registered, expected);
    EXPECT_EQ(host.drawableCount(), 0u);

    const auto& variables = zelk::contract::kSettings;
    expectSettingsAsRegistered(host);
    std::vector<std::string> hookNames(std::begin(zelk::test::kEventNames),
                                       std::end(zelk::test::kEventNames));
    EXPECT_EQ(host.hookNames(), hookNames);

    // Events and frames.
    host.fireEvent(zelk::test::kOpenScoreboard);
    host.drawFrame();
    EXPECT_EQ(host.frameCalls().size(), zelk::contract::frameCallCount(1));

    // Unload with the panel up: hooks removed in install order, then the panel.
    host.clearCallLog();
    (*handle)->onUnload();
    std::vector<std::string> unhooked;
    for (const std::string& call : host.callLog())
        if (call.rfind("UnhookEvent ", 0) == 0) unhooked.push_back(call.substr(12));
    EXPECT_EQ(unhooked, hookNames);
    EXPECT_EQ(host.callLog().back(), "UnregisterDrawables");
    EXPECT_EQ(host.hookCount(), 0u);
    EXPECT_EQ(host.drawableCount(), 0u);
    EXPECT_EQ(host.cvars().size(), std::size(variables)); // settings stay with the host

    // Release, twice.
    info->deleteMe();
    EXPECT_EQ(handle->get(), nullptr);
    EXPECT_EQ(host.gameWrapper().use_count(), 1);
    EXPECT_EQ(host.cvarManager().use_count(), 1);
    info->deleteMe();
    EXPECT_EQ(host.liveObjects(), 0);

    // A fresh instance with empty handles, behind the same handle.
    EXPECT_EQ(info->getPlugin(), handle);
    ASSERT_NE(handle->get(), nullptr);
    EXPECT_EQ((*handle)->gameWrapper, nullptr);
    EXPECT_EQ((*handle)->cvarManager, nullptr);
    info->deleteMe();
}

TEST_F(Module, DeleteBeforeAnyInstanceDoesNothing) {
    info->deleteMe();
    info->deleteMe();
    EXPECT_NE(info->getPlugin()->get(), nullptr);
    info->deleteMe();
}

TEST_F(Module, AHostsCopyKeepsTheInstanceAlive) {
    Host host;
    PluginHandle* handle = info->getPlugin();
    connect(handle, host);
    PluginHandle hostCopy = *handle;
    info->deleteMe();
    EXPECT_EQ(handle->get(), nullptr);
    EXPECT_EQ(host.gameWrapper().use_count(), 2); // still held by the living instance
    EXPECT_EQ(hostCopy->gameWrapper, host.gameWrapper());
    hostCopy.reset();
    EXPECT_EQ(host.gameWrapper().use_count(), 1);
}

TEST_F(Module, UnloadingWithoutDeleteMeReleasesTheInstance) {
    Host host;
    PluginHandle* handle = info->getPlugin();
    connect(handle, host);
    (*handle)->onLoad();
    host.fireEvent(zelk::test::kOpenScoreboard);
    (*handle)->onUnload();
    EXPECT_EQ(host.cvarManager().use_count(), 2);
    library.close();
    EXPECT_EQ(host.cvarManager().use_count(), 1);
    EXPECT_EQ(host.gameWrapper().use_count(), 1);
}

TEST(ModuleLoading, AMissingFileSaysWhy) {
    ModuleLibrary library;
    std::string error;
    EXPECT_FALSE(library.open("no-such-module-file", error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(library.isOpen());

    Host host;
    zelk::host::LoadedPlugin plugin;
    EXPECT_FALSE(plugin.load(host, "no-such-module-file", error));
    EXPECT_FALSE(plugin.isLoaded());
}

// A module that cannot be started gets one error naming the file and the fault, and leaves
// nothing behind: no instance, the library closed, nothing registered in the host.
TEST(ModuleLoading, AModuleThatCannotStartLeavesNothingBehind) {
    struct Case {
        const char* path;
        const char* fault; // what follows the path
    };
    const Case cases[] = {
        {FAULTY_NULL_INSTANCE, ": getPlugin gave a null pointer"},
        {FAULTY_EMPTY_HANDLE, ": getPlugin gave an empty handle"},
        {FAULTY_NO_EXPORTS, ": no \"exports\" record"},
        {FAULTY_NO_GET_PLUGIN, ": the \"exports\" record has no getPlugin"},
        {FAULTY_NO_DELETE_ME, ": the \"exports\" record has no deleteMe"},
        {FAULTY_RECORD, " is built for interface version 94, this host speaks 95"},
    };
    for (const Case& c : cases) {
        Host host;
        zelk::host::LoadedPlugin plugin;
        std::string error;
        EXPECT_FALSE(plugin.load(host, c.path, error));
        EXPECT_EQ(error, std::string(c.path) + c.fault);
        EXPECT_FALSE(plugin.isLoaded());
        EXPECT_EQ(plugin.instance(), nullptr);
        EXPECT_EQ(plugin.info(), nullptr) << c.path << ": the library is still open";
        EXPECT_EQ(host.hookCount(), 0u);
        EXPECT_EQ(host.drawableCount(), 0u);
        EXPECT_EQ(host.liveObjects(), 0);
        EXPECT_TRUE(host.cvars().empty());
        EXPECT_EQ(host.cvarManager().use_count(), 1);
        EXPECT_EQ(host.gameWrapper().use_count(), 1);
        plugin.unload(); // nothing to stop
    }
}

TEST(ModuleLoading, AFileThatIsNoModuleSaysWhichAndWhy) {
    for (const char* path : {NOT_A_MODULE, "no-such-module-file"}) {
        ModuleLibrary library;
        std::string error;
        EXPECT_FALSE(library.open(path, error));
        EXPECT_FALSE(library.isOpen());
        const std::string start = std::string("cannot load ") + path + ": ";
        EXPECT_TRUE(error.starts_with(start)) << error;
        EXPECT_GT(error.size(), start.size()) << error;
        // The path is said once.
        EXPECT_EQ(error.find(path, start.size()), std::string::npos) << error;

        Host host;
        zelk::host::LoadedPlugin plugin;
        std::string loadError;
        EXPECT_FALSE(plugin.load(host, path, loadError));
        EXPECT_EQ(loadError, error);
        EXPECT_FALSE(plugin.isLoaded());
        EXPECT_EQ(plugin.info(), nullptr);
    }
}

// A module whose getPlugin gives no instance may have made something: the loader calls its
// deleteMe before unloading it. These two fixtures give an instance only once deleteMe has run.
TEST(ModuleLoading, AModuleThatGivesNoInstanceIsToldToDeleteIt) {
    for (const char* path : {FAULTY_NULL_INSTANCE, FAULTY_EMPTY_HANDLE}) {
        ModuleLibrary own; // keeps the module loaded past the failed load, to ask it afterwards
        std::string error;
        ASSERT_TRUE(own.open(path, error)) << error;
        Host host;
        zelk::host::LoadedPlugin plugin;
        EXPECT_FALSE(plugin.load(host, path, error));
        PluginHandle* handle = own.info()->getPlugin();
        ASSERT_NE(handle, nullptr) << path << ": deleteMe was not called";
        EXPECT_NE(handle->get(), nullptr) << path << ": deleteMe was not called";
        own.info()->deleteMe();
    }
}

// The validator's way in: the loader's steps on their own, the record read whatever its
// interface version.
TEST(ModuleLoading, EachStepSaysWhatIsWrong) {
    zelk::host::LoadedPlugin plugin;
    std::string error;
    EXPECT_FALSE(plugin.readRecord(error, true)); // nothing open
    ASSERT_TRUE(plugin.open(FAULTY_RECORD, error)) << error;
    EXPECT_FALSE(plugin.readRecord(error));
    EXPECT_EQ(error, std::string(FAULTY_RECORD) +
                         " is built for interface version 94, this host speaks 95");
    ASSERT_TRUE(plugin.readRecord(error, true)) << error; // any interface version
    EXPECT_EQ(plugin.record()->interfaceVersion, 94);
    ASSERT_TRUE(plugin.createInstance(error)) << error;
    EXPECT_NE(plugin.instance(), nullptr);
    plugin.release();
    EXPECT_EQ(plugin.instance(), nullptr);

    ASSERT_TRUE(plugin.open(FAULTY_NO_DELETE_ME, error)) << error;
    error.clear();
    EXPECT_FALSE(plugin.readRecord(error, true));
    EXPECT_EQ(plugin.record(), nullptr);
    EXPECT_EQ(error, std::string(FAULTY_NO_DELETE_ME) + ": the \"exports\" record has no deleteMe");
}

// Stopping a plugin: onUnload, then deleteMe, then whatever a faulty one left in the host goes,
// then the library is closed. The test keeps its own reference to the library, so the module's
// instance would outlive the unload if deleteMe were not called.
TEST(ModuleLoading, UnloadReleasesTheInstanceAndDropsWhatItLeft) {
    for (const char* path :
         {zelk::test::pluginPath(), FAULTY_LEAVES_HOOK, FAULTY_UNLOAD_KEEPS_DRAWABLE}) {
        ModuleLibrary own;
        std::string error;
        ASSERT_TRUE(own.open(path, error)) << error;
        Host host;
        host.setMode(zelk::host::MatchMode::Online);
        zelk::host::LoadedPlugin plugin;
        ASSERT_TRUE(plugin.load(host, path, error)) << error;
        host.fireEvent(zelk::test::kOpenScoreboard);
        ASSERT_EQ(host.drawableCount(), 1u);
        host.setCallLog(true);
        plugin.unload();
        EXPECT_FALSE(plugin.isLoaded());
        EXPECT_EQ(plugin.info(), nullptr) << path << ": the library is still open";
        const std::vector<std::string>& log = host.callLog();
        EXPECT_NE(std::find(log.begin(), log.end(),
                            std::string("UnhookEvent ") + zelk::test::kOpenScoreboard),
                  log.end())
            << path << ": onUnload was not called";
        EXPECT_EQ(host.hookCount(), 0u) << path;
        EXPECT_EQ(host.drawableCount(), 0u) << path;
        EXPECT_EQ(host.cvarManager().use_count(), 1) << path << ": deleteMe was not called";
        EXPECT_EQ(host.gameWrapper().use_count(), 1) << path << ": deleteMe was not called";
        EXPECT_EQ(host.liveObjects(), 0);
        const size_t calls = log.size();
        plugin.unload(); // stopped already: nothing happens
        EXPECT_EQ(host.callLog().size(), calls);
    }
}

// An onUnload that throws is called once: the exception goes to whoever called unload (or stop),
// the plugin counts as stopped, and unloading again goes on with deleteMe, dropping what it left
// and closing the library. The destructor does all of that and lets nothing out.
TEST(ModuleLoading, AnOnUnloadThatThrowsIsCalledOnce) {
    struct Case {
        const char* how;
        void (*stop)(zelk::host::LoadedPlugin&);  // the first attempt, which throws
        void (*after)(zelk::host::LoadedPlugin&); // what follows it
    };
    const Case cases[] = {
        {"unload, then unload", [](auto& plugin) { plugin.unload(); },
         [](auto& plugin) { plugin.unload(); }},
        {"stop, then stop and unload", [](auto& plugin) { plugin.stop(); },
         [](auto& plugin) {
             plugin.stop();
             plugin.unload();
         }},
        {"unload, then the destructor", [](auto& plugin) { plugin.unload(); }, [](auto&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Host host;
        host.setMode(zelk::host::MatchMode::Online);
        {
            zelk::host::LoadedPlugin plugin;
            std::string error;
            ASSERT_TRUE(plugin.load(host, FAULTY_THROWS_IN_UNLOAD, error)) << error;
            host.fireEvent(zelk::test::kOpenScoreboard);
            EXPECT_THROW(c.stop(plugin), std::runtime_error);
            EXPECT_FALSE(plugin.isLoaded());
            EXPECT_NO_THROW(c.after(plugin));
        }
        EXPECT_EQ(host.hookCount(), 0u);
        EXPECT_EQ(host.drawableCount(), 0u);
        EXPECT_EQ(host.cvarManager().use_count(), 1) << "deleteMe was not called";
        EXPECT_EQ(host.gameWrapper().use_count(), 1) << "deleteMe was not called";
        EXPECT_EQ(host.liveObjects(), 0);
    }

    // Never stopped by hand: the destructor swallows what onUnload throws.
    Host host;
    {
        zelk::host::LoadedPlugin plugin;
        std::string error;
        ASSERT_TRUE(plugin.load(host, FAULTY_THROWS_IN_UNLOAD, error)) << error;
    }
    EXPECT_EQ(host.hookCount(), 0u);
    EXPECT_EQ(host.gameWrapper().use_count(), 1) << "deleteMe was not called";
}
