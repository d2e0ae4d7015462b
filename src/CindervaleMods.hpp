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
};
