/*
 * Models the reflected members of engine types. Each property stores its kind, element size,
 * alignment and byte offset inside its container, and finds a member's address by adding that
 * offset to the container's address. Names, offsets and array dimensions are private and set only
 * by the TypeFactory friend, so the public constructors fix just kind, size and alignment.
 * Subclasses supply a value's text form, and the string, structure and array kinds also release
 * what a value owns. CastField compares the stored kind with a subclass's StaticKind instead of
 * using RTTI, so each subclass's StaticKind must equal the kind it passes to FProperty.
 */
#pragma once

#include <RC/Platform.hpp>
#include <RC/String.hpp>
#include <RC/Unreal/FName.hpp>

#include <cstdint>
#include <memory>

namespace RC::StandIn
{
    class TypeFactory;
}

namespace RC::Unreal
{
    class FString;
    class UObject;
    class UClass;
    class UScriptStruct;

    enum class EPropertyKind : uint8_t
    {
        Bool,
        Byte,
        Int,
        UInt32,
        Int64,
        Float,
        Double,
        Name,
        Str,
        Object,
        Struct,
        Array,
    };

    class RC_API FField
    {
    public:
        virtual ~FField();
        FName GetFName() const { return NamePrivate; }
        StringType GetName() const { return NameText; }
        StringViewType GetNameView() const { return NameText; }

    protected:
        FField() = default;

    private:
        friend class RC::StandIn::TypeFactory;

        // Both name forms are filled in by TypeFactory. The view from GetNameView points into
        // NameText, so it is valid only while this field lives and its name is unchanged.
        FName NamePrivate;
        StringType NameText;
    };

    class RC_API FProperty : public FField
    {
    public:
        EPropertyKind GetKind() const { return Kind; }
        int32_t GetOffset_Internal() const { return Offset_Internal; }
        int32_t GetElementSize() const { return ElementSize; }
        // ArrayDim starts at 1, so the size is one element unless TypeFactory sets a dimension; a
        // 4-byte int member with dimension 3 spans 12 bytes.
        int32_t GetSize() const { return ElementSize * ArrayDim; }
        int32_t GetMinAlignment() const { return MinAlignment; }

        // Nothing is checked. The container must be the start of an object or parameter block of
        // the type that owns this property; with offset 8 the result is container + 8.
        template <typename T = void>
        T* ContainerPtrToValuePtr(void* container) const
        {
            return reinterpret_cast<T*>(static_cast<uint8_t*>(container) + Offset_Internal);
        }
        template <typename T = void>
        const T* ContainerPtrToValuePtr(const void* container) const
        {
            return reinterpret_cast<const T*>(static_cast<const uint8_t*>(container) + Offset_Internal);
        }

        // Appends the engine's text form of the value at PropertyValue to ValueStr.
        void ExportTextItem(FString& ValueStr, const void* PropertyValue, const void* DefaultValue, UObject* Parent,
                            int32_t PortFlags, UObject* ExportRootScope = nullptr) const;

        // Stand-in: the same text form as a plain string, and the release of what a value owns.
        virtual void ExportValueText(StringType& out, const void* value) const = 0;
        // Not pure: only FStrProperty, FStructProperty and FArrayProperty override it, and the
        // simple kinds use this base version.
        virtual void DestroyValue(void* value) const;

    protected:
        // Protected, so only subclasses construct a property; the offset stays 0 until TypeFactory
        // places it.
        FProperty(EPropertyKind kind, int32_t elementSize, int32_t alignment)
            : Kind(kind), ElementSize(elementSize), MinAlignment(alignment)
        {
        }

    private:
        friend class RC::StandIn::TypeFactory;

        EPropertyKind Kind;
        int32_t ArrayDim = 1;
        int32_t ElementSize;
        int32_t MinAlignment;
        // Byte distance from the container's start to this member's value.
        int32_t Offset_Internal = 0;
    };

// Each generated class adds only its StaticKind, a default constructor and the text export; the
// macro is undefined after its eight uses.
#define RC_DECLARE_SIMPLE_PROPERTY(ClassName, KindValue)                                                                \
    class RC_API ClassName : public FProperty                                                                           \
    {                                                                                                                   \
    public:                                                                                                             \
        static constexpr EPropertyKind StaticKind = EPropertyKind::KindValue;                                           \
        ClassName();                                                                                                    \
        void ExportValueText(StringType& out, const void* value) const override;                                       \
    };

    RC_DECLARE_SIMPLE_PROPERTY(FBoolProperty, Bool)
    RC_DECLARE_SIMPLE_PROPERTY(FByteProperty, Byte)
    RC_DECLARE_SIMPLE_PROPERTY(FIntProperty, Int)
    RC_DECLARE_SIMPLE_PROPERTY(FUInt32Property, UInt32)
    RC_DECLARE_SIMPLE_PROPERTY(FInt64Property, Int64)
    RC_DECLARE_SIMPLE_PROPERTY(FFloatProperty, Float)
    RC_DECLARE_SIMPLE_PROPERTY(FDoubleProperty, Double)
    RC_DECLARE_SIMPLE_PROPERTY(FNameProperty, Name)
#undef RC_DECLARE_SIMPLE_PROPERTY

    class RC_API FStrProperty : public FProperty
    {
    public:
        static constexpr EPropertyKind StaticKind = EPropertyKind::Str;
        FStrProperty();
        void ExportValueText(StringType& out, const void* value) const override;
        void DestroyValue(void* value) const override;
    };

    class RC_API FObjectProperty : public FProperty
    {
    public:
        static constexpr EPropertyKind StaticKind = EPropertyKind::Object;
        explicit FObjectProperty(UClass* propertyClass);
        UClass* GetPropertyClass() const { return PropertyClass; }
        void ExportValueText(StringType& out, const void* value) const override;

    private:
        // The class that objects referenced by this member are declared to have.
        UClass* PropertyClass;
    };

    class RC_API FStructProperty : public FProperty
    {
    public:
        static constexpr EPropertyKind StaticKind = EPropertyKind::Struct;
        // A null structure stands for incomplete reflection data; size and alignment then
        // still give the value's place.
        FStructProperty(UScriptStruct* structType, int32_t size, int32_t alignment);
        UScriptStruct* GetStruct() const { return Struct; }
        void ExportValueText(StringType& out, const void* value) const override;
        void DestroyValue(void* value) const override;

    private:
        UScriptStruct* Struct;
    };

    class RC_API FArrayProperty : public FProperty
    {
    public:
        static constexpr EPropertyKind StaticKind = EPropertyKind::Array;
        // A null inner property stands for incomplete reflection data.
        explicit FArrayProperty(std::unique_ptr<FProperty> inner);
        // Inner is owned through a unique_ptr, so destroying an array property also destroys its
        // element property.
        ~FArrayProperty() override;
        FProperty* GetInner() const { return Inner.get(); }
        void ExportValueText(StringType& out, const void* value) const override;
        void DestroyValue(void* value) const override;

    private:
        std::unique_ptr<FProperty> Inner;
    };

    // Answers null for a null property or a kind mismatch: a property of kind Int casts to
    // FIntProperty but gives null for FFloatProperty. The check is exact, so there is no cast to a
    // base type, and FProperty itself has no StaticKind.
    template <typename T>
    T* CastField(FProperty* property)
    {
        return property && property->GetKind() == T::StaticKind ? static_cast<T*>(property) : nullptr;
    }
    template <typename T>
    const T* CastField(const FProperty* property)
    {
        return property && property->GetKind() == T::StaticKind ? static_cast<const T*>(property) : nullptr;
    }
} // namespace RC::Unreal
