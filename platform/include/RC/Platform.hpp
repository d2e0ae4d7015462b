#pragma once

// Symbols of the platform library are visible to the mods that link it, even when a mod
// builds with hidden visibility by default.
#if defined(_WIN32)
#  if defined(RC_PLATFORM_BUILD)
#    define RC_API __declspec(dllexport)
#  else
#    define RC_API __declspec(dllimport)
#  endif
#else
#  define RC_API __attribute__((visibility("default")))
#endif
