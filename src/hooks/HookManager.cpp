/*
 * Registers script-function hooks with the platform and keeps each path with its pair of ids in
 * RegisteredHooks. UnregisterAllHooks then removes them in registration order. Both register
 * methods wrap the event name and extractor in a callback that calls the event wrapper. They place
 * that callback on the pre or post side, with a no-op on the other side.
 */
#include "hooks/HookManager.hpp"

#include "hooks/EventCallbacks.hpp"

#include <RC/Output.hpp>
#include <RC/Unreal/UObjectGlobals.hpp>

using RC::Unreal::UnrealScriptFunctionCallable;
using RC::Unreal::UnrealScriptFunctionCallableContext;

// Grows with each registration and is emptied only by UnregisterAllHooks.
std::vector<HookRegistration> HookManager::RegisteredHooks;

namespace
{
    // RegisterHook takes both a pre and a post callable, so the side not in use gets this no-op.
    const UnrealScriptFunctionCallable EmptyCallback = [](UnrealScriptFunctionCallableContext&, void*) {};

    void Register(const RC::StringType& functionPath, UnrealScriptFunctionCallable pre, UnrealScriptFunctionCallable post,
                  const RC::CharType* logFormat)
    {
        const auto ids = RC::Unreal::UObjectGlobals::RegisterHook(functionPath, std::move(pre), std::move(post), nullptr);
        // The ids are kept together with the path because UnregisterHook needs both.
        HookManager::RegisteredHooks.push_back({functionPath, ids});
        RC::Output::send(2, logFormat, functionPath, ids.first, ids.second);
    }
} // namespace

void HookManager::RegisterPlayerEventHook(const RC::StringType& functionPath, const std::string& eventName,
                                          HookDataExtractor extractor)
{
    // The event name is copied and the extractor moved into the callback, so neither depends on
    // the caller's objects once registration returns.
    UnrealScriptFunctionCallable callback = [eventName, extractor = std::move(extractor)](
                                                UnrealScriptFunctionCallableContext& context, void* customData) {
        PlayerEventCallback(eventName, extractor, context, customData);
    };
    Register(functionPath, std::move(callback), EmptyCallback, STR("Registered hook for {} with IDs ({}, {})"));
}

void HookManager::RegisterPlayerEventPostHook(const RC::StringType& functionPath, const std::string& eventName,
                                              HookDataExtractor extractor)
{
    UnrealScriptFunctionCallable callback = [eventName, extractor = std::move(extractor)](
                                                UnrealScriptFunctionCallableContext& context, void* customData) {
        PlayerEventPostCallback(eventName, extractor, context, customData);
    };
    Register(functionPath, EmptyCallback, std::move(callback), STR("Registered post-hook for {} with IDs ({}, {})"));
}

void HookManager::UnregisterAllHooks()
{
    RC::Output::send(1, STR("Unregistering {} hooks..."), static_cast<uint64_t>(RegisteredHooks.size()));
    for (const auto& registration : RegisteredHooks)
    {
        RC::Unreal::UObjectGlobals::UnregisterHook(registration.functionPath, registration.hookIds);
        RC::Output::send(2, STR("Unregistered hook for {}"), registration.functionPath);
    }
    // Emptied only after the walk: a failure part-way leaves every entry for the next walk.
    RegisteredHooks.clear();
    RC::Output::send(1, STR("All hooks unregistered."));
}
