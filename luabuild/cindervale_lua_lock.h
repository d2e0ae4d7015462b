/*
** The one lock that every entry into the Lua core takes, whatever the state.
** Recursive: a thread that holds it may call the Lua API again.
*/
#ifndef CINDERVALE_LUA_LOCK_H
#define CINDERVALE_LUA_LOCK_H

#ifdef __cplusplus
extern "C" {
#endif

void cindervale_lua_lock(void);
void cindervale_lua_unlock(void);

#ifdef __cplusplus
}
#endif

#endif
