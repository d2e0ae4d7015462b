// The mod as the platform meets it: a shared library with two exports.

#include <RC/CppUserModBase.hpp>
#include <RC/StandIn/Engine.hpp>
#include <RC/StandIn/LogCapture.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>

using StartMod = RC::CppUserModBase* (*)();
using UninstallMod = void (*)(RC::CppUserModBase*);

TEST(ModLibrary, LoadsCreatesStartsAndDeletesTheModObject)
{
    // RTLD_NOW resolves every symbol at load, so a missing dependency fails here with dlerror's
    // text instead of on a later call.
    void* library = dlopen(CINDERVALE_MOD_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto start = reinterpret_cast<StartMod>(dlsym(library, "start_mod"));
    auto uninstall = reinterpret_cast<UninstallMod>(dlsym(library, "uninstall_mod"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(uninstall, nullptr);

    // uninstall_mod is called with nullptr before any mod exists; the test goes on only if that
    // returns.
    uninstall(nullptr);

    RC::StandIn::LogCapture log;
    RC::CppUserModBase* mod = start();
    ASSERT_NE(mod, nullptr);
    EXPECT_EQ(mod->ModName, STR("CindervaleMods"));
    EXPECT_TRUE(log.Contains(STR("[CindervaleMods] mod loaded\n")));

    const RC::StringType path = STR("/Script/Cindervale.CindervalePlayerController:ServerCargoArrived");
    mod->on_unreal_init();
    // After on_unreal_init the path holds one callback of each kind; uninstall_mod deletes the
    // mod, and the counts drop to zero.
    EXPECT_EQ(RC::StandIn::HookCount(path), (std::pair<size_t, size_t>{1, 1}));
    uninstall(mod);
    EXPECT_EQ(RC::StandIn::HookCount(path), (std::pair<size_t, size_t>{0, 0}));
    EXPECT_TRUE(log.Contains(STR("All hooks unregistered.")));
}
