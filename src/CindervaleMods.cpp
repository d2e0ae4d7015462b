#include "CindervaleMods.hpp"

#include "hooks/HookManager.hpp"
#include "hooks/PlayerControllerHooks.hpp"

#include <RC/Output.hpp>

CindervaleMods::CindervaleMods()
{
    ModName = STR("CindervaleMods");
    ModVersion = STR("0.1.0");
    ModDescription = STR("Mods for Cindervale and Cindervale dedicated server");
    ModAuthors = STR("The CindervaleMods developers");
    RC::Output::send(2, STR("[{}] mod loaded\n"), ModName);
}

CindervaleMods::~CindervaleMods()
{
    // The platform is deleting the mod; a failure here must not escape into it.
    try
    {
        HookManager::UnregisterAllHooks();
    }
    catch (...)
    {
    }
}

void CindervaleMods::on_unreal_init()
{
    HookManager::UnregisterAllHooks();
    RegisterPlayerControllerHooks();
}
