/*
** Included by lua.h while the Lua library itself is compiled: the core's entry and exit
** points ('lua_lock' and 'lua_unlock') take one process-wide recursive lock, shared by
** every state, so that several threads may use the states of one global state at once.
*/
#ifndef CINDERVALE_LUA_USER_H
#define CINDERVALE_LUA_USER_H

#include "cindervale_lua_lock.h"

#define lua_lock(L) cindervale_lua_lock()
#define lua_unlock(L) cindervale_lua_unlock()

/* lua_close enters the core and never leaves it, since the state is gone by then:
** release the lock once the state's objects are freed. */
#define luai_userstateclose(L) lua_unlock(L)

/*
** Entry points that the core leaves (partly) outside lua_lock: they take no lock at all,
** read the stack after releasing it, or read the global state before taking it. Another
** thread's collector may move a thread's stack meanwhile, so where Lua defines them they
** are renamed, and cindervale_lua_api.c defines the public names as the same calls under
** the lock. Keep this list and the one there alike. lua_sethook stays as Lua made it:
** it may be called asynchronously, from a signal handler.
*/
#if defined(lapi_c) || defined(ldo_c) || defined(lstate_c) || defined(ldebug_c)
#define lua_absindex cindervale_inner_lua_absindex
#define lua_gc cindervale_inner_lua_gc
#define lua_getfield cindervale_inner_lua_getfield
#define lua_getglobal cindervale_inner_lua_getglobal
#define lua_gethook cindervale_inner_lua_gethook
#define lua_gethookcount cindervale_inner_lua_gethookcount
#define lua_gethookmask cindervale_inner_lua_gethookmask
#define lua_geti cindervale_inner_lua_geti
#define lua_gettable cindervale_inner_lua_gettable
#define lua_gettop cindervale_inner_lua_gettop
#define lua_iscfunction cindervale_inner_lua_iscfunction
#define lua_isinteger cindervale_inner_lua_isinteger
#define lua_isnumber cindervale_inner_lua_isnumber
#define lua_isstring cindervale_inner_lua_isstring
#define lua_isuserdata cindervale_inner_lua_isuserdata
#define lua_isyieldable cindervale_inner_lua_isyieldable
#define lua_newstate cindervale_inner_lua_newstate
#define lua_rawequal cindervale_inner_lua_rawequal
#define lua_rawget cindervale_inner_lua_rawget
#define lua_rawgeti cindervale_inner_lua_rawgeti
#define lua_rawgetp cindervale_inner_lua_rawgetp
#define lua_rawlen cindervale_inner_lua_rawlen
#define lua_setcstacklimit cindervale_inner_lua_setcstacklimit
#define lua_status cindervale_inner_lua_status
#define lua_stringtonumber cindervale_inner_lua_stringtonumber
#define lua_toboolean cindervale_inner_lua_toboolean
#define lua_tocfunction cindervale_inner_lua_tocfunction
#define lua_tointegerx cindervale_inner_lua_tointegerx
#define lua_tolstring cindervale_inner_lua_tolstring
#define lua_tonumberx cindervale_inner_lua_tonumberx
#define lua_topointer cindervale_inner_lua_topointer
#define lua_tothread cindervale_inner_lua_tothread
#define lua_touserdata cindervale_inner_lua_touserdata
#define lua_type cindervale_inner_lua_type
#define lua_typename cindervale_inner_lua_typename
#define lua_upvalueid cindervale_inner_lua_upvalueid
#define lua_upvaluejoin cindervale_inner_lua_upvaluejoin
#define lua_version cindervale_inner_lua_version
#endif

#endif
