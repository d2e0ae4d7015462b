/*
** The public names of the entry points that cindervale_lua_user.h renames where Lua
** defines them: each is the same call, made under the process-wide lock (recursive, so the
** renamed function may take it again).
*/
#include "lua.h"

#include "cindervale_lua_lock.h"

#include <stdarg.h>
#include <stddef.h>

/* X(result, name, parameters, arguments); V(...) for functions without a result. */
#define LOCKED_ENTRY_POINTS(X, V) \
  X(int, lua_absindex, (lua_State *L, int idx), (L, idx)) \
  X(int, lua_getfield, (lua_State *L, int idx, const char *k), (L, idx, k)) \
  X(int, lua_getglobal, (lua_State *L, const char *name), (L, name)) \
  X(lua_Hook, lua_gethook, (lua_State *L), (L)) \
  X(int, lua_gethookcount, (lua_State *L), (L)) \
  X(int, lua_gethookmask, (lua_State *L), (L)) \
  X(int, lua_geti, (lua_State *L, int idx, lua_Integer n), (L, idx, n)) \
  X(int, lua_gettable, (lua_State *L, int idx), (L, idx)) \
  X(int, lua_gettop, (lua_State *L), (L)) \
  X(int, lua_iscfunction, (lua_State *L, int idx), (L, idx)) \
  X(int, lua_isinteger, (lua_State *L, int idx), (L, idx)) \
  X(int, lua_isnumber, (lua_State *L, int idx), (L, idx)) \
  X(int, lua_isstring, (lua_State *L, int idx), (L, idx)) \
  X(int, lua_isuserdata, (lua_State *L, int idx), (L, idx)) \
  X(int, lua_isyieldable, (lua_State *L), (L)) \
  X(lua_State *, lua_newstate, (lua_Alloc f, void *ud), (f, ud)) \
  X(int, lua_rawequal, (lua_State *L, int index1, int index2), (L, index1, index2)) \
  X(int, lua_rawget, (lua_State *L, int idx), (L, idx)) \
  X(int, lua_rawgeti, (lua_State *L, int idx, lua_Integer n), (L, idx, n)) \
  X(int, lua_rawgetp, (lua_State *L, int idx, const void *p), (L, idx, p)) \
  X(lua_Unsigned, lua_rawlen, (lua_State *L, int idx), (L, idx)) \
  X(int, lua_setcstacklimit, (lua_State *L, unsigned int limit), (L, limit)) \
  X(int, lua_status, (lua_State *L), (L)) \
  X(size_t, lua_stringtonumber, (lua_State *L, const char *s), (L, s)) \
  X(int, lua_toboolean, (lua_State *L, int idx), (L, idx)) \
  X(lua_CFunction, lua_tocfunction, (lua_State *L, int idx), (L, idx)) \
  X(lua_Integer, lua_tointegerx, (lua_State *L, int idx, int *isnum), (L, idx, isnum)) \
  X(const char *, lua_tolstring, (lua_State *L, int idx, size_t *len), (L, idx, len)) \
  X(lua_Number, lua_tonumberx, (lua_State *L, int idx, int *isnum), (L, idx, isnum)) \
  X(const void *, lua_topointer, (lua_State *L, int idx), (L, idx)) \
  X(lua_State *, lua_tothread, (lua_State *L, int idx), (L, idx)) \
  X(void *, lua_touserdata, (lua_State *L, int idx), (L, idx)) \
  X(int, lua_type, (lua_State *L, int idx), (L, idx)) \
  X(const char *, lua_typename, (lua_State *L, int tp), (L, tp)) \
  X(void *, lua_upvalueid, (lua_State *L, int fidx, int n), (L, fidx, n)) \
  V(lua_upvaluejoin, (lua_State *L, int fidx1, int n1, int fidx2, int n2), (L, fidx1, n1, fidx2, n2)) \
  X(lua_Number, lua_version, (lua_State *L), (L))

/* Declares each renamed core function under its inner name, with the same result and parameters,
   because the core files compile it under that name and the wrappers below must call it. */
#define DECLARE_INNER(result, name, parameters, arguments) result cindervale_inner_##name parameters;
/* A separate form for functions without a result, since there is no value to keep. */
#define DECLARE_INNER_VOID(name, parameters, arguments) void cindervale_inner_##name parameters;
/* lua_gc stays out of the list because it is variadic, so the generic wrappers cannot forward its
   arguments. */
LOCKED_ENTRY_POINTS(DECLARE_INNER, DECLARE_INNER_VOID)
int cindervale_inner_lua_gc(lua_State *L, int what, ...);

/* Each wrapper takes the lock, calls the inner function, stores its result, releases the lock and
   only then returns it. The lock is recursive, so the core may take it again inside the call
   without deadlocking. */
#define DEFINE_LOCKED(result, name, parameters, arguments) \
  LUA_API result name parameters { \
    result value; \
    cindervale_lua_lock(); \
    value = cindervale_inner_##name arguments; \
    cindervale_lua_unlock(); \
    return value; \
  }
#define DEFINE_LOCKED_VOID(name, parameters, arguments) \
  LUA_API void name parameters { \
    cindervale_lua_lock(); \
    cindervale_inner_##name arguments; \
    cindervale_lua_unlock(); \
  }
/* Both expansions come from the one list, so every declaration above gets a public definition with
   exactly the same signature. */
LOCKED_ENTRY_POINTS(DEFINE_LOCKED, DEFINE_LOCKED_VOID)

/* Takes the options' integer arguments as lua_gc reads them, and passes them on. */
LUA_API int lua_gc(lua_State *L, int what, ...) {
  /* Unused slots stay zero; three slots cover the largest count, that of LUA_GCINC. */
  int args[3] = {0, 0, 0};
  int count = 0;
  int i, result;
  va_list list;
  /* Sets how many int arguments the option carries, e.g. LUA_GCGEN reads two and LUA_GCSTEP one. */
  switch (what) {
    case LUA_GCSTEP: case LUA_GCSETPAUSE: case LUA_GCSETSTEPMUL: count = 1; break;
    case LUA_GCGEN: count = 2; break;
    case LUA_GCINC: count = 3; break;
    /* Other options, such as LUA_GCCOLLECT or LUA_GCCOUNT, read none, so reading stops before any
       argument the caller did not pass. */
    default: break;
  }
  /* The arguments are read before the lock is taken, so it is held only for the call itself. */
  va_start(list, what);
  for (i = 0; i < count; i++) args[i] = va_arg(list, int);
  va_end(list);
  cindervale_lua_lock();
  /* The inner function always gets three extra ints and reads only as many as the option needs;
     e.g. LUA_GCSTEP passes args[0] followed by two zeros it never reads. */
  result = cindervale_inner_lua_gc(L, what, args[0], args[1], args[2]);
  cindervale_lua_unlock();
  return result;
}
