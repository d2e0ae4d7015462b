#include "CindervaleMods.hpp"

#include "hooks/HookManager.hpp"
#include "hooks/PlayerControllerHooks.hpp"
#include "lua/LuaFunctions.hpp"
#include "lua/LuaHttpServer.hpp"
#include "util/Environment.hpp"
#include "webserver/Webserver.hpp"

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
    StartWebserver();
    const int32_t luaServerPort = ReadPortVariable("MOD_SERVER_PORT", 5001);
    LuaHttpServer::Instance()->Start(luaServerPort);
    RegisterPlayerControllerHooks();
}

void CindervaleMods::on_lua_start(Lua& main_lua, Lua& async_lua, Lua&, std::vector<Lua*>&)
{
    // Requests are answered by the second state's dispatcher; scripts get the functions on the first.
    LuaHttpServer::Instance()->SetLuaState(async_lua.get_lua_state());
    LuaHttpServer::Instance()->RegisterEngineTickHook();
    RegisterLuaFunctions(main_lua);
}

void CindervaleMods::on_lua_stop(Lua&, Lua& async_lua, Lua&, std::vector<Lua*>&)
{
    // Only the state that on_lua_start handed over: another one may stop while it goes on.
    LuaHttpServer* const server = LuaHttpServer::Instance();
    if (server->GetLuaState() == async_lua.get_lua_state())
    {
        server->SetLuaState(nullptr);
    }
}

void CindervaleMods::on_lua_stop(Lua& main_lua, Lua& async_lua, Lua& hook_lua, Lua*)
{
    std::vector<Lua*> none;
    on_lua_stop(main_lua, async_lua, hook_lua, none);
}

void CindervaleMods::on_lua_stop(RC::StringViewType, Lua& main_lua, Lua& async_lua, Lua& hook_lua, Lua*)
{
    std::vector<Lua*> none;
    on_lua_stop(main_lua, async_lua, hook_lua, none);
}

void CindervaleMods::on_lua_stop(RC::StringViewType, Lua& main_lua, Lua& async_lua, Lua& hook_lua,
                                 std::vector<Lua*>& hook_luas)
{
    on_lua_stop(main_lua, async_lua, hook_lua, hook_luas);
}
