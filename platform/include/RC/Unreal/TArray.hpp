#pragma once

#include <RC/Unreal/FMemory.hpp>

#include <cstdint>

namespace RC::Unreal
{
    // Layout of every engine array: the element storage, then the count and the capacity.
    struct FScriptArray
    {
        void* Data = nullptr;
        int32_t NumElements = 0;
        int32_t MaxElements = 0;

        int32_t Num() const { return NumElements; }
        int32_t Max() const { return MaxElements; }
        void* GetData() const { return Data; }
    };
    static_assert(sizeof(FScriptArray) == 16);

    // A typed view over the same layout.
    template <typename T>
    class TArray
    {
    public:
        T* GetData() const { return static_cast<T*>(Array.Data); }
        int32_t Num() const { return Array.NumElements; }
        int32_t Max() const { return Array.MaxElements; }
        T& operator[](int32_t index) const { return GetData()[index]; }
        T* begin() const { return GetData(); }
        T* end() const { return GetData() + Num(); }

    private:
        FScriptArray Array;
    };
} // namespace RC::Unreal
