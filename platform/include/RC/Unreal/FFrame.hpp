#pragma once

#include <RC/Platform.hpp>

#include <cstdint>

namespace RC::Unreal
{
    class UObject;
    class UFunction;

    // The script frame of one function call.
    class RC_API FFrame
    {
    public:
        UFunction* Node() const { return NodeFunction; }
        UObject* Object() const { return ContextObject; }
        // The current position in the script code. The machine word just before it holds the
        // function that the code is calling.
        uint8_t* Code() const { return CodePosition; }
        // The call's parameter block, or null.
        uint8_t* Locals() const { return LocalsBlock; }
        // The native function being executed, or null.
        UFunction* CurrentNativeFunction() const { return NativeFunction; }

        UFunction* NodeFunction = nullptr;
        UObject* ContextObject = nullptr;
        uint8_t* CodePosition = nullptr;
        uint8_t* LocalsBlock = nullptr;
        UFunction* NativeFunction = nullptr;
    };

    struct UnrealScriptFunctionCallableContext
    {
        UObject* Context;
        FFrame& TheStack;
        void* RESULT_DECL;
    };
} // namespace RC::Unreal
