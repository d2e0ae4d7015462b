#pragma once

#include <RC/Platform.hpp>
#include <RC/Unreal/Flags.hpp>

#include <atomic>
#include <cstdint>

namespace RC::Unreal
{
    class UObject;

    // One slot of the global object array: the object and its internal flags.
    class RC_API FUObjectItem
    {
    public:
        UObject* GetUObject() const { return Object; }
        bool HasAnyFlags(EInternalObjectFlags mask) const
        {
            return (Flags.load(std::memory_order_relaxed) & static_cast<int32_t>(mask)) != 0;
        }
        void SetFlags(EInternalObjectFlags flags) { Flags.fetch_or(static_cast<int32_t>(flags)); }
        void ClearFlags(EInternalObjectFlags flags) { Flags.fetch_and(~static_cast<int32_t>(flags)); }

        UObject* Object = nullptr;
        std::atomic<int32_t> Flags{0};
        int32_t ClusterRootIndex = 0;
        int32_t SerialNumber = 0;
    };

    // The engine's array of every live object, indexed by UObjectBase::GetInternalIndex.
    // Items never move, so readers on other threads may hold them while objects are added.
    class RC_API FUObjectArray
    {
    public:
        // The item at that index, or null for an index outside the array.
        static FUObjectItem* IndexToObject(int32_t index);
        static int32_t GetObjectArrayNum();
    };
} // namespace RC::Unreal
