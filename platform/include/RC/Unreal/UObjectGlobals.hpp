#pragma once

#include <RC/Platform.hpp>
#include <RC/String.hpp>
#include <RC/Unreal/FFrame.hpp>

#include <functional>
#include <utility>

namespace RC::Unreal
{
    class UObject;

    using UnrealScriptFunctionCallable = std::function<void(UnrealScriptFunctionCallableContext& context, void* customData)>;

    class RC_API UObjectGlobals
    {
    public:
        // Hooks the script function with that full path ("/Script/Pkg.Class:Function"): `pre`
        // runs before its body and `post` after it, on the thread that calls the function.
        // Answers the ids of the two callbacks; a path that names no function yet is hooked
        // once a function with that path exists.
        static std::pair<int, int> RegisterHook(StringViewType functionPath, UnrealScriptFunctionCallable pre,
                                                UnrealScriptFunctionCallable post, void* customData);
        static void UnregisterHook(StringViewType functionPath, std::pair<int, int> ids);

        // The first live object whose class, or a super class of it, has that name. The name
        // may carry the one-letter C++ prefix ("AGameState" finds class "GameState").
        static UObject* FindFirstOf(StringViewType className);
    };
} // namespace RC::Unreal
