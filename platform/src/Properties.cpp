/*
 * Writes property values as text and releases the memory that values own. Each property kind has
 * its own ExportValueText, and ExportTextItem and ExportText wrap it. Struct values list their
 * members from the base type outward, and arrays list each element through the inner property.
 * DestroyValue resets strings, recurses into struct members, and destroys array elements before
 * freeing the array buffer. Values are read with memcpy, so they need not be aligned.
 */
#include "Internal.hpp"

#include <fmt/format.h>

#include <cstring>

namespace RC::Unreal
{
    using StandIn::WidenAscii;

    namespace
    {
        template <typename T>
        T Read(const void* value)
        {
            // Copying through memcpy avoids reading a possibly misaligned address through a typed
            // pointer.
            T result;
            std::memcpy(&result, value, sizeof(T));
            return result;
        }

        // A byte value of 200 is written as "200".
        void AppendDecimal(StringType& out, auto value) { out += WidenAscii(fmt::format("{}", value)); }
        // The engine writes floating-point members with six decimals.
        void AppendFixed(StringType& out, double value) { out += WidenAscii(fmt::format("{:f}", value)); }

        // Quotes, backslashes, newlines, carriage returns and tabs are escaped. The text a"b
        // becomes "a\"b", and every other character is copied as it is.
        void AppendQuoted(StringType& out, StringViewType text)
        {
            out += u'"';
            for (CharType c : text)
            {
                switch (c)
                {
                case u'"': out += STR("\\\""); break;
                case u'\\': out += STR("\\\\"); break;
                case u'\n': out += STR("\\n"); break;
                case u'\r': out += STR("\\r"); break;
                case u'\t': out += STR("\\t"); break;
                default: out += c;
                }
            }
            out += u'"';
        }
    } // namespace

    FField::~FField() = default;

    // Only the value pointer is used. The default value, owner and flag arguments are ignored.
    void FProperty::ExportTextItem(FString& ValueStr, const void* PropertyValue, const void*, UObject*, int32_t,
                                   UObject*) const
    {
        StringType text;
        ExportValueText(text, PropertyValue);
        ValueStr.Append(text);
    }

    // Plain values own no memory, so the base version does nothing.
    void FProperty::DestroyValue(void*) const {}

    FBoolProperty::FBoolProperty() : FProperty(StaticKind, 1, 1) {}
    void FBoolProperty::ExportValueText(StringType& out, const void* value) const
    {
        // Any nonzero byte counts as True.
        out += Read<uint8_t>(value) ? STR("True") : STR("False");
    }

    FByteProperty::FByteProperty() : FProperty(StaticKind, 1, 1) {}
    void FByteProperty::ExportValueText(StringType& out, const void* value) const { AppendDecimal(out, Read<uint8_t>(value)); }

    FIntProperty::FIntProperty() : FProperty(StaticKind, 4, 4) {}
    void FIntProperty::ExportValueText(StringType& out, const void* value) const { AppendDecimal(out, Read<int32_t>(value)); }

    FUInt32Property::FUInt32Property() : FProperty(StaticKind, 4, 4) {}
    void FUInt32Property::ExportValueText(StringType& out, const void* value) const
    {
        AppendDecimal(out, Read<uint32_t>(value));
    }

    FInt64Property::FInt64Property() : FProperty(StaticKind, 8, 8) {}
    void FInt64Property::ExportValueText(StringType& out, const void* value) const { AppendDecimal(out, Read<int64_t>(value)); }

    FFloatProperty::FFloatProperty() : FProperty(StaticKind, 4, 4) {}
    void FFloatProperty::ExportValueText(StringType& out, const void* value) const { AppendFixed(out, Read<float>(value)); }

    FDoubleProperty::FDoubleProperty() : FProperty(StaticKind, 8, 8) {}
    void FDoubleProperty::ExportValueText(StringType& out, const void* value) const { AppendFixed(out, Read<double>(value)); }

    FNameProperty::FNameProperty() : FProperty(StaticKind, sizeof(FName), alignof(FName)) {}
    void FNameProperty::ExportValueText(StringType& out, const void* value) const
    {
        out += static_cast<const FName*>(value)->ToString();
    }

    FStrProperty::FStrProperty() : FProperty(StaticKind, sizeof(FString), alignof(FString)) {}
    void FStrProperty::ExportValueText(StringType& out, const void* value) const
    {
        AppendQuoted(out, static_cast<const FString*>(value)->View());
    }
    void FStrProperty::DestroyValue(void* value) const { static_cast<FString*>(value)->Reset(); }

    FObjectProperty::FObjectProperty(UClass* propertyClass)
        : FProperty(StaticKind, sizeof(UObject*), alignof(UObject*)), PropertyClass(propertyClass)
    {
    }
    void FObjectProperty::ExportValueText(StringType& out, const void* value) const
    {
        const auto* object = Read<const UObject*>(value);
        if (!object)
        {
            out += STR("None");
            return;
        }
        // Written as ClassName'path'.
        out += object->GetClassPrivate()->GetName() + STR("'") + object->GetPathName() + STR("'");
    }

    FStructProperty::FStructProperty(UScriptStruct* structType, int32_t size, int32_t alignment)
        : FProperty(StaticKind, size, alignment), Struct(structType)
    {
    }

    void FStructProperty::ExportValueText(StringType& out, const void* value) const
    {
        // A Guid is written as four 32-bit words, each as eight uppercase hex digits with no
        // separators. Words 1, 0, 0, 0 give one 1 after seven zeros, then twenty-four zeros.
        if (Struct && Struct == StandIn::CoreTypes::Guid())
        {
            const auto* words = static_cast<const uint32_t*>(value);
            out += WidenAscii(fmt::format("{:08X}{:08X}{:08X}{:08X}", words[0], words[1], words[2], words[3]));
            return;
        }
        out += u'(';
        bool first = true;
        std::vector<const UStruct*> chain;
        for (const UStruct* type = Struct; type; type = type->GetSuperStruct())
        {
            // Inserting at the front puts the base type first. A struct B deriving from A, with
            // members a and b, gives (a=…,b=…).
            chain.insert(chain.begin(), type);
        }
        for (const UStruct* type : chain)
        {
            for (const auto& member : type->GetOwnProperties())
            {
                out += first ? STR("") : STR(",");
                first = false;
                out += member->GetName() + STR("=");
                member->ExportValueText(out, member->ContainerPtrToValuePtr(value));
            }
        }
        out += u')';
    }

    void FStructProperty::DestroyValue(void* value) const
    {
        // Struct members own nothing between them, so destroying from the derived type toward the
        // base is harmless.
        for (const UStruct* type = Struct; type; type = type->GetSuperStruct())
        {
            for (const auto& member : type->GetOwnProperties())
            {
                member->DestroyValue(member->ContainerPtrToValuePtr(value));
            }
        }
    }

    FArrayProperty::FArrayProperty(std::unique_ptr<FProperty> inner)
        : FProperty(StaticKind, sizeof(FScriptArray), alignof(FScriptArray)), Inner(std::move(inner))
    {
    }
    FArrayProperty::~FArrayProperty() = default;

    void FArrayProperty::ExportValueText(StringType& out, const void* value) const
    {
        const auto* array = static_cast<const FScriptArray*>(value);
        out += u'(';
        // A null buffer or a missing inner property gives "()".
        if (Inner && array->Data)
        {
            for (int32_t i = 0; i < array->NumElements; ++i)
            {
                out += i ? STR(",") : STR("");
                // Element i starts i times the inner element size bytes into the buffer.
                Inner->ExportValueText(out, static_cast<const uint8_t*>(array->Data) + i * Inner->GetElementSize());
            }
        }
        out += u')';
    }

    void FArrayProperty::DestroyValue(void* value) const
    {
        auto* array = static_cast<FScriptArray*>(value);
        if (Inner && array->Data)
        {
            for (int32_t i = 0; i < array->NumElements; ++i)
            {
                Inner->DestroyValue(static_cast<uint8_t*>(array->Data) + i * Inner->GetElementSize());
            }
        }
        // The array header is then reset to empty, so destroying the same value again frees
        // nothing twice.
        FMemory::Free(array->Data);
        *array = FScriptArray{};
    }
} // namespace RC::Unreal

namespace RC::StandIn
{
    StringType ExportText(const Unreal::FProperty& property, const void* value)
    {
        StringType text;
        property.ExportValueText(text, value);
        return text;
    }
} // namespace RC::StandIn
