# Lua 5.4 as one shared library for the platform stand-in, the host and the mod.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LUA54 REQUIRED IMPORTED_TARGET lua5.4)
add_library(cindervale_lua INTERFACE)
target_link_libraries(cindervale_lua INTERFACE PkgConfig::LUA54)
