#pragma once

#include <RC/Platform.hpp>
#include <RC/String.hpp>
#include <RC/Unreal/FName.hpp>
#include <RC/Unreal/Flags.hpp>

#include <cstdint>

namespace RC::StandIn
{
    class ObjectFactory;
}

namespace RC::Unreal
{
    class UClass;
    class UObject;
    class UFunction;
    class FProperty;

    class RC_API UObjectBase
    {
    public:
        virtual ~UObjectBase();

        UClass* GetClassPrivate() const { return ClassPrivate; }
        UObject* GetOuterPrivate() const { return OuterPrivate; }
        FName GetNamePrivate() const { return NamePrivate; }
        int32_t GetInternalIndex() const { return InternalIndex; }
        EObjectFlags GetObjectFlags() const { return ObjectFlags; }

        void SetFlags(EObjectFlags flags) { ObjectFlags = ObjectFlags | flags; }
        void ClearFlags(EObjectFlags flags)
        {
            ObjectFlags = static_cast<EObjectFlags>(static_cast<uint32_t>(ObjectFlags) & ~static_cast<uint32_t>(flags));
        }

    protected:
        UObjectBase() = default;
        UObjectBase(const UObjectBase&) = delete;
        UObjectBase& operator=(const UObjectBase&) = delete;

    private:
        friend class RC::StandIn::ObjectFactory;

        EObjectFlags ObjectFlags = RF_NoFlags;
        int32_t InternalIndex = -1;
        UClass* ClassPrivate = nullptr;
        FName NamePrivate;
        UObject* OuterPrivate = nullptr;
    };

    class RC_API UObject : public UObjectBase
    {
    public:
        bool HasAnyFlags(EObjectFlags mask) const { return (static_cast<uint32_t>(GetObjectFlags()) & mask) != 0; }
        bool IsA(const UClass* cls) const;

        StringType GetName() const { return GetNamePrivate().ToString(); }
        // "/Package/Path.Name" for types, "Outer.Name" or "Outer:Name" below them.
        virtual StringType GetPathName() const;
        StringType GetFullName() const;

        // On an object these search the object's class (and, in chain, its super classes).
        // On a structure type or a function they search that type's own members or parameters.
        virtual FProperty* GetPropertyByName(StringViewType name) const;
        virtual FProperty* GetPropertyByNameInChain(StringViewType name) const;

        // The address of a member's value inside this object, or null.
        void* GetValuePtrByPropertyName(StringViewType name);
        void* GetValuePtrByPropertyNameInChain(StringViewType name);
        template <typename T>
        T* GetValuePtrByPropertyNameInChain(StringViewType name)
        {
            return static_cast<T*>(GetValuePtrByPropertyNameInChain(name));
        }
        template <typename T>
        T* GetValuePtrByPropertyName(StringViewType name)
        {
            return static_cast<T*>(GetValuePtrByPropertyName(name));
        }

        // Calls a script function on this object: hooks first, then the body, then post hooks.
        void ProcessEvent(UFunction* function, void* params);

    protected:
        UObject() = default;
        friend class RC::StandIn::ObjectFactory;
    };
} // namespace RC::Unreal
