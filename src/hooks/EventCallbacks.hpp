#pragma once

#include "hooks/HookDataExtractor.hpp"

#include <optional>
#include <string>

// The event wrapper: turns one hooked call into one event in the EventQueue. The post-hook
// form differs only in its log lines.
void PlayerEventCallback(const std::string& eventName, const HookDataExtractor& extractor,
                         RC::Unreal::UnrealScriptFunctionCallableContext& context, void* customData);
void PlayerEventPostCallback(const std::string& eventName, const HookDataExtractor& extractor,
                             RC::Unreal::UnrealScriptFunctionCallableContext& context, void* customData);

// The GUID text of the hooked player's character: the hooked object's "PlayerState" (in
// chain), then that player state's own "CharacterGuid". Nothing when any step is missing.
std::optional<std::string> GetPlayerCharacterGuid(const RC::Unreal::UnrealScriptFunctionCallableContext& context);
