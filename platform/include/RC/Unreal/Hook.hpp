#pragma once

#include <RC/Platform.hpp>
#include <RC/String.hpp>

#include <cstdint>
#include <functional>

namespace RC::Unreal
{
    class UEngine;

    namespace Hook
    {
        struct TCallbackIterationData
        {
            uint64_t TickNumber = 0;
        };

        struct FCallbackOptions
        {
            // Remove the callback after its first call.
            bool bRunOnce = false;
            // Call the callback at all.
            bool bEnabled = true;
            StringType OwnerModName;
            StringType HookName;
        };

        using EngineTickCallback = std::function<void(TCallbackIterationData&, UEngine*, float deltaSeconds, bool)>;

        // Runs the callback on the game thread before every engine tick. Answers its id, or 0
        // when the registration failed.
        RC_API uint64_t RegisterEngineTickPreCallback(EngineTickCallback callback, FCallbackOptions options);
    } // namespace Hook
} // namespace RC::Unreal
