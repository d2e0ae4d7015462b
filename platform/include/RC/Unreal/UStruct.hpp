/*
 * Declares the reflected type hierarchy. UField links siblings through Next, and UStruct adds a
 * super type, owned member properties, a size and an alignment. UFunction and UClass extend
 * UStruct with a callable body and a function list. Layout fields are private and written only by
 * TypeFactory; HookRegistry also reaches a function's hook slot.
 */
#pragma once

#include <RC/Unreal/UObject.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace RC::StandIn
{
    class TypeFactory;
    class HookRegistry;
    struct HookSlot;
} // namespace RC::StandIn

namespace RC::Unreal
{
    class FFrame;

    class RC_API UField : public UObject
    {
    public:
        UField* Next = nullptr;
    };

    // A type with members: classes, script structures and functions (whose members are
    // their parameters). Members are laid out from the super type's end with natural alignment.
    class RC_API UStruct : public UField
    {
    public:
        UStruct* GetSuperStruct() const { return SuperStruct; }
        int32_t GetPropertiesSize() const { return PropertiesSize; }
        int32_t GetMinAlignment() const { return MinAlignment; }
        // Only this type's own members, owned here; a super type's members are reached through
        // GetSuperStruct.
        const std::vector<std::unique_ptr<FProperty>>& GetOwnProperties() const { return Properties; }
        bool IsChildOf(const UStruct* other) const;

        // Answers the stored path rather than building one from outer and name.
        StringType GetPathName() const override { return PathName; }
        FProperty* GetPropertyByName(StringViewType name) const override;
        FProperty* GetPropertyByNameInChain(StringViewType name) const override;

    private:
        friend class RC::StandIn::TypeFactory;

        UStruct* SuperStruct = nullptr;
        std::vector<std::unique_ptr<FProperty>> Properties;
        int32_t PropertiesSize = 0;
        int32_t MinAlignment = 1;
        StringType PathName;
    };

    class RC_API UScriptStruct : public UStruct
    {
    };

    class RC_API UFunction : public UStruct
    {
    public:
        using NativeBody = std::function<void(UObject* context, FFrame& stack, void* result)>;

        // A function's members are its parameters, so its parameter block is exactly its
        // properties' size.
        int32_t GetParmsSize() const { return GetPropertiesSize(); }
        const NativeBody& GetNativeBody() const { return Body; }
        void SetNativeBody(NativeBody body) { Body = std::move(body); }

    private:
        friend class RC::StandIn::TypeFactory;
        friend class RC::StandIn::HookRegistry;

        NativeBody Body;
        std::shared_ptr<RC::StandIn::HookSlot> Hooks;
    };

    class RC_API UClass : public UStruct
    {
    public:
        // The cast is unchecked and assumes a class's super type is itself a class.
        UClass* GetSuperClass() const { return static_cast<UClass*>(GetSuperStruct()); }
        // The class's own function of that name, else the nearest super class's.
        UFunction* FindFunctionByName(StringViewType name) const;
        const std::vector<UFunction*>& GetOwnFunctions() const { return Functions; }

    private:
        friend class RC::StandIn::TypeFactory;

        // Non-owning pointers to this class's own functions only; FindFunctionByName walks super
        // classes for the rest.
        std::vector<UFunction*> Functions;
    };
} // namespace RC::Unreal
