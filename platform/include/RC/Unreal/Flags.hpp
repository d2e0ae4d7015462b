/*
 * Holds two flag sets: EObjectFlags, stored in each object, and EInternalObjectFlags, stored in
 * the items of the global object array. Each enumerator is a single bit, so values combine with
 * the operator| overloads below and are tested by masking.
 */
#pragma once

#include <cstdint>

namespace RC::Unreal
{
    enum EObjectFlags : uint32_t
    {
        RF_NoFlags = 0x00000000,
        RF_Public = 0x00000001,
        RF_Standalone = 0x00000002,
        RF_MarkAsNative = 0x00000004,
        RF_Transactional = 0x00000008,
        RF_ClassDefaultObject = 0x00000010,
        RF_ArchetypeObject = 0x00000020,
        RF_Transient = 0x00000040,
        RF_MarkAsRootSet = 0x00000080,
        RF_TagGarbageTemp = 0x00000100,
        RF_NeedInitialization = 0x00000200,
        RF_NeedLoad = 0x00000400,
        RF_KeepForCooker = 0x00000800,
        RF_NeedPostLoad = 0x00001000,
        RF_NeedPostLoadSubobjects = 0x00002000,
        RF_NewerVersionExists = 0x00004000,
        RF_BeginDestroyed = 0x00008000,
        RF_FinishDestroyed = 0x00010000,
        RF_BeingRegenerated = 0x00020000,
        RF_DefaultSubObject = 0x00040000,
        RF_WasLoaded = 0x00080000,
        RF_TextExportTransient = 0x00100000,
        RF_LoadCompleted = 0x00200000,
        RF_InheritableComponentTemplate = 0x00400000,
        RF_DuplicateTransient = 0x00800000,
        RF_StrongRefOnFrame = 0x01000000,
        RF_NonPIEDuplicateTransient = 0x02000000,
        RF_Dynamic = 0x04000000,
        RF_WillBeLoaded = 0x08000000,
    };

    // Its underlying type is int32_t, matching FUObjectItem's atomic flag word; the highest bit
    // used is 1 << 30, which keeps the sign bit clear.
    enum class EInternalObjectFlags : int32_t
    {
        None = 0,
        ReachableInCluster = 1 << 23,
        ClusterRoot = 1 << 24,
        Native = 1 << 25,
        Async = 1 << 26,
        AsyncLoading = 1 << 27,
        Unreachable = 1 << 28,
        PendingKill = 1 << 29,
        RootSet = 1 << 30,
    };

    // The built-in | on this plain enum would give uint32_t. This overload keeps the enum type, so
    // UObjectBase::SetFlags can assign the result directly.
    constexpr EObjectFlags operator|(EObjectFlags a, EObjectFlags b)
    {
        return static_cast<EObjectFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
    }
    // A scoped enum has no built-in |, so without this Native | RootSet would not compile; it
    // gives (1 << 25) | (1 << 30).
    constexpr EInternalObjectFlags operator|(EInternalObjectFlags a, EInternalObjectFlags b)
    {
        return static_cast<EInternalObjectFlags>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
    }
} // namespace RC::Unreal
