# Lua 5.4 as one shared library for the platform stand-in, the host and the mod, built from
# Debian's source package (scripts/setup fetches it) with lua_lock and lua_unlock taking one
# process-wide recursive lock: Debian's own library is built without a lock.
set(CINDERVALE_LUA_SOURCE_DIR "${PROJECT_SOURCE_DIR}/third_party/lua5.4" CACHE PATH
  "Lua 5.4 source tree, as scripts/setup fetches it")
set(lua_src "${CINDERVALE_LUA_SOURCE_DIR}/src")
if(NOT EXISTS "${lua_src}/lapi.c")
  message(FATAL_ERROR "No Lua 5.4 source tree in ${CINDERVALE_LUA_SOURCE_DIR}: run scripts/setup")
endif()

# The library's files of the source's makefile (CORE_O and LIB_O), without the lua and luac programs.
set(lua_files
  lapi lcode lctype ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate
  lstring ltable ltm lundump lvm lzio
  lauxlib lbaselib lcorolib ldblib liolib lmathlib loadlib loslib lstrlib ltablib lutf8lib linit)
list(TRANSFORM lua_files PREPEND "${lua_src}/")
list(TRANSFORM lua_files APPEND ".c")

# Debian's luaconf.h includes this header, which its packaging generates, for its module paths.
set(lua_generated "${CMAKE_CURRENT_BINARY_DIR}/lua-generated")
if(NOT CMAKE_LIBRARY_ARCHITECTURE)
  message(FATAL_ERROR "The compiler reports no multiarch triplet, which Lua's module paths need")
endif()
file(CONFIGURE OUTPUT "${lua_generated}/lua5.4-deb-multiarch.h" CONTENT
  "#ifndef _LUA_DEB_MULTIARCH_\n#define _LUA_DEB_MULTIARCH_\n#define DEB_HOST_MULTIARCH \"@CMAKE_LIBRARY_ARCHITECTURE@\"\n#endif\n"
  @ONLY)

set(lua_own "${PROJECT_SOURCE_DIR}/luabuild")
add_library(cindervale_lua SHARED ${lua_files} "${lua_own}/cindervale_lua_lock.c" "${lua_own}/cindervale_lua_api.c")
set_target_properties(cindervale_lua PROPERTIES C_STANDARD 99 C_EXTENSIONS ON)
target_include_directories(cindervale_lua PUBLIC "${lua_src}" "${lua_generated}" "${lua_own}")
# As Debian builds it (linux target, 5.3 compatibility), plus the lock through lua.h's user header.
target_compile_definitions(cindervale_lua PRIVATE
  LUA_USE_LINUX LUA_COMPAT_5_3 LUA_USER_H="cindervale_lua_user.h")
target_link_libraries(cindervale_lua PRIVATE m ${CMAKE_DL_LIBS} Threads::Threads)
target_link_options(cindervale_lua PRIVATE -Wl,--no-undefined "-Wl,--version-script=${lua_own}/cindervale_lua.map")
set_target_properties(cindervale_lua PROPERTIES LINK_DEPENDS "${lua_own}/cindervale_lua.map")
