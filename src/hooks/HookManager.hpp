#pragma once

#include "hooks/HookDataExtractor.hpp"

#include <RC/String.hpp>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct HookRegistration
{
    RC::StringType functionPath;
    std::pair<int32_t, int32_t> hookIds;
};

// Registers hooks on game functions with the platform, remembers every registration and
// unregisters them all again. Only the platform's thread touches it, one call at a time.
class HookManager
{
public:
    HookManager() = delete;

    // The event is built before the game function runs.
    static void RegisterPlayerEventHook(const RC::StringType& functionPath, const std::string& eventName,
                                        HookDataExtractor extractor);
    // The event is built after the game function has run.
    static void RegisterPlayerEventPostHook(const RC::StringType& functionPath, const std::string& eventName,
                                            HookDataExtractor extractor);
    static void UnregisterAllHooks();

    static std::vector<HookRegistration> RegisteredHooks;
};
