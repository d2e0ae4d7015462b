#pragma once

// Stand-in internals shared by the platform's own sources; never included by mods.

#include <RC/StandIn/Builder.hpp>
#include <RC/Unreal.hpp>

#include <memory>
#include <mutex>
#include <vector>

namespace RC::StandIn
{
    class ObjectFactory
    {
    public:
        // Gives a constructed object its class, outer and name and a slot in the object array.
        static void Register(Unreal::UObject* object, Unreal::UClass* cls, Unreal::UObject* outer, StringViewType name);
        static Unreal::UObject* NewInstance(Unreal::UClass* cls, Unreal::UObject* outer, StringViewType name);
    };

    class TypeFactory
    {
    public:
        template <typename T>
        static T* NewType(Unreal::UClass* metaClass, Unreal::UObject* outer, StringViewType name, StringType pathName)
        {
            auto* type = new T();
            ObjectFactory::Register(type, metaClass, outer, name);
            type->PathName = std::move(pathName);
            return type;
        }
        static void SetFieldName(Unreal::FField& field, StringViewType name);
        // Lays the members out after the super type's end with natural alignment.
        static void Layout(Unreal::UStruct& type, Unreal::UStruct* super, const std::vector<Member>& members);
        static void SetFixedSize(Unreal::UStruct& type, int32_t size, int32_t alignment);
        static void AddFunction(Unreal::UClass& cls, Unreal::UFunction* function);
        static void AttachHooks(Unreal::UFunction& function);
        static bool IsLaidOut(const Unreal::UStruct& type) { return type.PropertiesSize > 0; }
    };

    // The engine's own types that every game uses.
    struct CoreTypes
    {
        static Unreal::UClass* Object();
        static Unreal::UClass* Class();
        static Unreal::UClass* ScriptStruct();
        static Unreal::UClass* Function();
        static Unreal::UScriptStruct* Guid();
        static Unreal::UScriptStruct* Vector(bool doubles);
        static Unreal::UScriptStruct* Quat(bool doubles);
        static bool IsVector(const Unreal::UScriptStruct* type);
        static bool IsQuat(const Unreal::UScriptStruct* type);
    };

    struct HookEntry
    {
        int Id;
        Unreal::UnrealScriptFunctionCallable Callback;
        void* CustomData;
    };
    using HookList = std::shared_ptr<const std::vector<HookEntry>>;

    // The callbacks hooked on one function path. Lists are replaced, never changed, so a call
    // in progress keeps the list it started with.
    struct HookSlot
    {
        std::mutex Mutex;
        HookList Pre = std::make_shared<const std::vector<HookEntry>>();
        HookList Post = std::make_shared<const std::vector<HookEntry>>();
    };

    class HookRegistry
    {
    public:
        static std::shared_ptr<HookSlot> SlotFor(StringViewType functionPath);
        static std::shared_ptr<HookSlot> FindSlot(StringViewType functionPath);
        static const std::shared_ptr<HookSlot>& SlotOf(const Unreal::UFunction& function) { return function.Hooks; }
        static void Attach(Unreal::UFunction& function, std::shared_ptr<HookSlot> slot) { function.Hooks = std::move(slot); }
    };

    // Widens ASCII text such as formatted numbers.
    StringType WidenAscii(std::string_view text);
} // namespace RC::StandIn
