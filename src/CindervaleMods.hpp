#pragma once

#include <RC/CppUserModBase.hpp>

// The mod object that the platform creates through start_mod. It holds no data of its own:
// its callbacks put the hook registry and the servers in motion.
class CindervaleMods : public RC::CppUserModBase
{
public:
    CindervaleMods();
    ~CindervaleMods() override;

    void on_unreal_init() override;
    void on_lua_start(Lua& main_lua, Lua& async_lua, Lua& hook_lua, std::vector<Lua*>& hook_luas) override;

    // The platform closes the states after these return: the Lua server lets go of its state.
    void on_lua_stop(Lua& main_lua, Lua& async_lua, Lua& hook_lua, Lua* extra_lua) override;
    void on_lua_stop(RC::StringViewType mod_name, Lua& main_lua, Lua& async_lua, Lua& hook_lua,
                     Lua* extra_lua) override;
    void on_lua_stop(Lua& main_lua, Lua& async_lua, Lua& hook_lua, std::vector<Lua*>& hook_luas) override;
    void on_lua_stop(RC::StringViewType mod_name, Lua& main_lua, Lua& async_lua, Lua& hook_lua,
                     std::vector<Lua*>& hook_luas) override;
};
