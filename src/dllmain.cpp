// The library's entry points: the platform finds these two exports by name.

#include "CindervaleMods.hpp"

#if defined(_WIN32)
#  define CINDERVALE_EXPORT extern "C" __declspec(dllexport)
#else
#  define CINDERVALE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

CINDERVALE_EXPORT RC::CppUserModBase* start_mod() { return new CindervaleMods(); }

CINDERVALE_EXPORT void uninstall_mod(RC::CppUserModBase* mod) { delete mod; }
