/*
 * Declares what the platform can call on a native mod: four descriptive strings and virtual hooks
 * whose default bodies do nothing, so a derived mod overrides only the events it handles. Lua
 * start and stop each come in four overloads that differ in whether the mod's name is passed and
 * whether the extra states arrive as one pointer or as a vector. The host shown calls the pointer
 * form without a name, on_lua_start first and on_lua_stop before the states are closed.
 */
#pragma once

#include <RC/LuaMadeSimple.hpp>
#include <RC/Platform.hpp>
#include <RC/String.hpp>

#include <vector>

namespace RC
{
    // The base of every native mod. The platform creates a mod through its start_mod export,
    // calls these operations on one thread, one at a time, and deletes it through
    // uninstall_mod.
    class RC_API CppUserModBase
    {
    public:
        using Lua = LuaMadeSimple::Lua;

        // Plain strings a mod may fill in; nothing in this header reads them.
        StringType ModName;
        StringType ModVersion;
        StringType ModDescription;
        StringType ModAuthors;

        // Both are defined outside this header; the virtual destructor lets uninstall_mod delete a
        // derived mod through this base pointer.
        CppUserModBase();
        virtual ~CppUserModBase();

        // An empty default, so a mod that ignores this event needs no override.
        virtual void on_update() {}
        virtual void on_unreal_init() {}
        virtual void on_ui_init() {}
        virtual void on_program_start() {}

        // The (void) casts only silence unused-parameter warnings in the empty default body.
        virtual void on_lua_start(Lua& main_lua, Lua& async_lua, Lua& hook_lua, Lua* extra_lua)
        {
            (void)main_lua, (void)async_lua, (void)hook_lua, (void)extra_lua;
        }
        virtual void on_lua_start(StringViewType mod_name, Lua& main_lua, Lua& async_lua, Lua& hook_lua, Lua* extra_lua)
        {
            (void)mod_name, (void)main_lua, (void)async_lua, (void)hook_lua, (void)extra_lua;
        }
        // Overriding one overload does not cover another: a mod whose override has a different
        // parameter list is not called when the platform picks this form.
        virtual void on_lua_start(Lua& main_lua, Lua& async_lua, Lua& hook_lua, std::vector<Lua*>& hook_luas)
        {
            (void)main_lua, (void)async_lua, (void)hook_lua, (void)hook_luas;
        }
        virtual void on_lua_start(StringViewType mod_name, Lua& main_lua, Lua& async_lua, Lua& hook_lua,
                                  std::vector<Lua*>& hook_luas)
        {
            (void)mod_name, (void)main_lua, (void)async_lua, (void)hook_lua, (void)hook_luas;
        }

        // Each stop overload mirrors the start overload with the same parameters, so a mod that
        // overrides one start form usually needs the matching stop form.
        virtual void on_lua_stop(Lua& main_lua, Lua& async_lua, Lua& hook_lua, Lua* extra_lua)
        {
            (void)main_lua, (void)async_lua, (void)hook_lua, (void)extra_lua;
        }
        virtual void on_lua_stop(StringViewType mod_name, Lua& main_lua, Lua& async_lua, Lua& hook_lua, Lua* extra_lua)
        {
            (void)mod_name, (void)main_lua, (void)async_lua, (void)hook_lua, (void)extra_lua;
        }
        virtual void on_lua_stop(Lua& main_lua, Lua& async_lua, Lua& hook_lua, std::vector<Lua*>& hook_luas)
        {
            (void)main_lua, (void)async_lua, (void)hook_lua, (void)hook_luas;
        }
        virtual void on_lua_stop(StringViewType mod_name, Lua& main_lua, Lua& async_lua, Lua& hook_lua,
                                 std::vector<Lua*>& hook_luas)
        {
            (void)mod_name, (void)main_lua, (void)async_lua, (void)hook_lua, (void)hook_luas;
        }

        virtual void on_dll_load(StringViewType dll_name) { (void)dll_name; }
        virtual void render_tab() {}
        virtual void on_cpp_mods_loaded() {}
    };
} // namespace RC
