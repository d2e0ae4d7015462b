/*
 * ValueRef is a typed view onto raw memory, made of a property (none at the root), the type that
 * holds it, and the address of the value. Indexing by name walks into structure members or through
 * object references, and indexing by number steps into array elements. Each step yields a new
 * ValueRef with the member's address. Setters and getters check the property kind before copying
 * bytes, and they throw with a description of the path. ParamBlock allocates a zeroed, 16-byte
 * aligned parameter block for a function and destroys each parameter value at the end.
 */
#include "Internal.hpp"

#include <RC/StandIn/Text.hpp>

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace RC::StandIn
{
    using namespace RC::Unreal;

    namespace
    {
        // Copying bytes instead of casting pointers means the place need not be aligned for T.
        template <typename T>
        void Write(void* place, T value)
        {
            std::memcpy(place, &value, sizeof(T));
        }
        template <typename T>
        T Read(const void* place)
        {
            T value;
            std::memcpy(&value, place, sizeof(T));
            return value;
        }

        // The names returned appear only in error messages.
        const char* KindName(EPropertyKind kind)
        {
            switch (kind)
            {
            case EPropertyKind::Bool: return "bool";
            case EPropertyKind::Byte: return "byte";
            case EPropertyKind::Int: return "int32";
            case EPropertyKind::UInt32: return "uint32";
            case EPropertyKind::Int64: return "int64";
            case EPropertyKind::Float: return "float";
            case EPropertyKind::Double: return "double";
            case EPropertyKind::Name: return "name";
            case EPropertyKind::Str: return "string";
            case EPropertyKind::Object: return "object reference";
            case EPropertyKind::Struct: return "structure";
            case EPropertyKind::Array: return "array";
            }
            return "unknown";
        }

        // Writes the components of a vector or quaternion in the layout of its structure.
        void WriteComponents(const FStructProperty& property, void* place, std::initializer_list<double> values)
        {
            // Values go to the structure's own members in order. Double members take the value as
            // it is and other members get it narrowed to float, so the caller passes exactly one
            // value per member.
            const auto& members = property.GetStruct()->GetOwnProperties();
            auto value = values.begin();
            for (const auto& member : members)
            {
                void* component = member->ContainerPtrToValuePtr(place);
                if (member->GetKind() == EPropertyKind::Double)
                {
                    Write(component, *value);
                }
                else
                {
                    Write(component, static_cast<float>(*value));
                }
                ++value;
            }
        }

        // Float components are widened to double.
        double ReadComponent(const FProperty& member, const void* place)
        {
            const void* component = member.ContainerPtrToValuePtr(place);
            return member.GetKind() == EPropertyKind::Double ? Read<double>(component) : Read<float>(component);
        }
    } // namespace

    // The root reference has no property. Its type is the object's class, and its data is the
    // object itself.
    ValueRef ValueRef::Of(UObject* object)
    {
        if (!object)
        {
            throw std::invalid_argument("ValueRef::Of needs an object");
        }
        return ValueRef(nullptr, object->GetClassPrivate(), object);
    }

    // Data must point to memory laid out as type. It is not checked.
    ValueRef ValueRef::Of(UStruct* type, void* data) { return ValueRef(nullptr, type, data); }

    // Joins the holder name and the member name, e.g. "Actor.Health". Array elements keep the
    // outer holder and take the element name, as in "Actor.Inner".
    StringType ValueRef::Describe() const
    {
        StringType text = Holder ? Holder->GetName() : StringType(STR("?"));
        if (Prop)
        {
            text += u'.';
            text += Prop->GetNameView();
        }
        return text;
    }

    // Always throws, with a message such as "Actor.Health is a float, not int32".
    void ValueRef::Mismatch(const char* what) const
    {
        const char* kind = Prop ? KindName(Prop->GetKind()) : "holder";
        throw std::invalid_argument(ToUtf8(Describe()) + " is a " + kind + ", not " + what);
    }

    const FProperty& ValueRef::Expect(EPropertyKind kind) const
    {
        if (!Prop || Prop->GetKind() != kind)
        {
            Mismatch(KindName(kind));
        }
        return *Prop;
    }

    // At the root, the member is looked up in Holder. A structure member is searched in its
    // structure at the same address. An object reference is followed to the object, whose class
    // becomes the type searched.
    ValueRef ValueRef::operator[](StringViewType member) const
    {
        UStruct* type = Holder;
        void* base = Data;
        if (Prop)
        {
            if (auto* structProperty = CastField<FStructProperty>(Prop))
            {
                type = structProperty->GetStruct();
            }
            else if (CastField<FObjectProperty>(Prop))
            {
                // The data here holds the pointer, not the object.
                auto* object = Read<UObject*>(Data);
                if (!object)
                {
                    throw std::invalid_argument(ToUtf8(Describe()) + " refers to no object");
                }
                type = object->GetClassPrivate();
                base = object;
            }
            else
            {
                Mismatch("a structure or an object reference");
            }
        }
        // The chain search also finds members inherited from super types.
        auto* property = type ? type->GetPropertyByNameInChain(member) : nullptr;
        if (!property)
        {
            throw std::invalid_argument(ToUtf8(Describe()) + " has no member " + ToUtf8(member));
        }
        return ValueRef(property, type, property->ContainerPtrToValuePtr(base));
    }

    // The array needs a known element type, and the index is checked against NumElements. The
    // element address is the data start plus index times element size, e.g. index 3 with 8-byte
    // elements lies at byte 24.
    ValueRef ValueRef::operator[](int32_t index) const
    {
        const auto* array = CastField<FArrayProperty>(Prop);
        if (!array || !array->GetInner())
        {
            Mismatch("an array with an element type");
        }
        const auto& storage = *static_cast<FScriptArray*>(Data);
        if (index < 0 || index >= storage.NumElements)
        {
            throw std::out_of_range(ToUtf8(Describe()) + ": element " + std::to_string(index) + " is out of range");
        }
        const auto* inner = array->GetInner();
        void* element = static_cast<uint8_t*>(storage.Data) + index * inner->GetElementSize();
        return ValueRef(inner, Holder, inner->ContainerPtrToValuePtr(element));
    }

    // Bools and bytes are both written as a single byte holding 0 or 1.
    void ValueRef::SetBool(bool value) const
    {
        if (!Prop || (Prop->GetKind() != EPropertyKind::Bool && Prop->GetKind() != EPropertyKind::Byte))
        {
            Mismatch("a bool or a byte");
        }
        Write<uint8_t>(Data, value ? 1 : 0);
    }

    // Values that are not negative go to SetUnsigned for range checks. Negative values fit only
    // signed or floating kinds. For example, -5 into a byte, or -3000000000 into an int32, throws
    // out_of_range.
    void ValueRef::SetSigned(int64_t value) const
    {
        if (value < 0)
        {
            if (!Prop)
            {
                Mismatch("a number");
            }
            switch (Prop->GetKind())
            {
            case EPropertyKind::Int:
                if (value < std::numeric_limits<int32_t>::min())
                {
                    throw std::out_of_range(ToUtf8(Describe()) + ": value out of the int32 range");
                }
                Write(Data, static_cast<int32_t>(value));
                return;
            case EPropertyKind::Int64: Write(Data, value); return;
            case EPropertyKind::Float:
            case EPropertyKind::Double: SetFloating(static_cast<double>(value)); return;
            default: throw std::out_of_range(ToUtf8(Describe()) + ": a negative value does not fit");
            }
        }
        SetUnsigned(static_cast<uint64_t>(value));
    }

    void ValueRef::SetUnsigned(uint64_t value) const
    {
        if (!Prop)
        {
            Mismatch("a number");
        }
        // For example, 300 into a byte member exceeds 0xFF and throws out_of_range.
        auto check = [&](uint64_t limit, const char* kind) {
            if (value > limit)
            {
                throw std::out_of_range(ToUtf8(Describe()) + ": value out of the " + kind + " range");
            }
        };
        switch (Prop->GetKind())
        {
        case EPropertyKind::Bool:
        case EPropertyKind::Byte: check(0xFF, "byte"); Write(Data, static_cast<uint8_t>(value)); return;
        case EPropertyKind::Int: check(std::numeric_limits<int32_t>::max(), "int32"); Write(Data, static_cast<int32_t>(value)); return;
        case EPropertyKind::UInt32: check(std::numeric_limits<uint32_t>::max(), "uint32"); Write(Data, static_cast<uint32_t>(value)); return;
        case EPropertyKind::Int64: check(std::numeric_limits<int64_t>::max(), "int64"); Write(Data, static_cast<int64_t>(value)); return;
        case EPropertyKind::Float:
        // Large integers may lose precision when converted to floating point. No check is made.
        case EPropertyKind::Double: SetFloating(static_cast<double>(value)); return;
        default: Mismatch("a number");
        }
    }

    // Float members receive the value narrowed to float, with no range check.
    void ValueRef::SetFloating(double value) const
    {
        if (Prop && Prop->GetKind() == EPropertyKind::Float)
        {
            Write(Data, static_cast<float>(value));
        }
        else if (Prop && Prop->GetKind() == EPropertyKind::Double)
        {
            Write(Data, value);
        }
        else
        {
            Mismatch("a float or a double");
        }
    }

    // A string member is given a new FString, whose move assignment frees the old block.
    void ValueRef::Set(StringViewType text) const
    {
        if (Prop && Prop->GetKind() == EPropertyKind::Name)
        {
            Write(Data, FName(text));
        }
        else if (Prop && Prop->GetKind() == EPropertyKind::Str)
        {
            *static_cast<FString*>(Data) = FString(text);
        }
        else
        {
            Mismatch("a name or a string");
        }
    }

    // The guid is written as four consecutive 32-bit words, matching the A to D members that open
    // the structure.
    void ValueRef::Set(const GuidValue& guid) const
    {
        const auto* property = CastField<FStructProperty>(Prop);
        if (!property || property->GetStruct() != CoreTypes::Guid())
        {
            Mismatch("a GUID");
        }
        const uint32_t words[4] = {guid.A, guid.B, guid.C, guid.D};
        std::memcpy(Data, words, sizeof(words));
    }

    // Either vector width is accepted, and WriteComponents converts each component to the member's
    // width.
    void ValueRef::Set(const VectorValue& vector) const
    {
        const auto* property = CastField<FStructProperty>(Prop);
        if (!property || !CoreTypes::IsVector(property->GetStruct()))
        {
            Mismatch("a vector");
        }
        WriteComponents(*property, Data, {vector.X, vector.Y, vector.Z});
    }

    void ValueRef::Set(const QuatValue& quat) const
    {
        const auto* property = CastField<FStructProperty>(Prop);
        if (!property || !CoreTypes::IsQuat(property->GetStruct()))
        {
            Mismatch("a quaternion");
        }
        WriteComponents(*property, Data, {quat.X, quat.Y, quat.Z, quat.W});
    }

    // The class check runs only when both the object and the property class are non-null. IsA
    // accepts subclasses, and a null object clears the reference.
    void ValueRef::Set(UObject* object) const
    {
        const auto& property = static_cast<const FObjectProperty&>(Expect(EPropertyKind::Object));
        if (object && property.GetPropertyClass() && !object->IsA(property.GetPropertyClass()))
        {
            throw std::invalid_argument(ToUtf8(Describe()) + " refers to " + ToUtf8(property.GetPropertyClass()->GetName()) +
                                        " objects, not to " + ToUtf8(object->GetClassPrivate()->GetName()));
        }
        Write(Data, object);
    }

    // Object references are set to null. Strings and arrays have their storage destroyed by their
    // property.
    void ValueRef::Set(std::nullptr_t) const
    {
        if (!Prop)
        {
            Mismatch("a reference, a string or an array");
        }
        switch (Prop->GetKind())
        {
        case EPropertyKind::Object: Write<UObject*>(Data, nullptr); return;
        case EPropertyKind::Str:
        case EPropertyKind::Array: Prop->DestroyValue(Data); return;
        default: Mismatch("a reference, a string or an array");
        }
    }

    // Old contents are destroyed first. Then count zero-filled elements are allocated with
    // capacity equal to count, so element values are zeroed rather than constructed.
    void ValueRef::SetNum(int32_t count) const
    {
        const auto& property = static_cast<const FArrayProperty&>(Expect(EPropertyKind::Array));
        if (count < 0)
        {
            throw std::invalid_argument("an array cannot hold a negative number of elements");
        }
        property.DestroyValue(Data);
        const int32_t stride = property.GetInner() ? property.GetInner()->GetElementSize() : 0;
        auto& storage = *static_cast<FScriptArray*>(Data);
        const size_t bytes = static_cast<size_t>(count) * stride;
        storage.Data = FMemory::Malloc(bytes, 16);
        if (!storage.Data)
        {
            throw std::bad_alloc();
        }
        if (bytes)
        {
            std::memset(storage.Data, 0, bytes);
        }
        storage.NumElements = count;
        storage.MaxElements = count;
    }

    // When the array is full, the capacity grows by exactly one, so n additions cost n
    // reallocations. The new element is zero-filled and returned through indexing, which also
    // checks the element type.
    ValueRef ValueRef::Add() const
    {
        const auto& property = static_cast<const FArrayProperty&>(Expect(EPropertyKind::Array));
        if (!property.GetInner())
        {
            Mismatch("an array with an element type");
        }
        auto& storage = *static_cast<FScriptArray*>(Data);
        const int32_t stride = property.GetInner()->GetElementSize();
        if (!storage.Data || storage.NumElements == storage.MaxElements)
        {
            // Realloc keeps the existing elements in place at the front of the new block.
            void* grown = FMemory::Realloc(storage.Data, static_cast<size_t>(storage.NumElements + 1) * stride, 16);
            if (!grown)
            {
                throw std::bad_alloc();
            }
            storage.Data = grown;
            storage.MaxElements = storage.NumElements + 1;
        }
        std::memset(static_cast<uint8_t*>(storage.Data) + storage.NumElements * stride, 0, stride);
        ++storage.NumElements;
        return (*this)[storage.NumElements - 1];
    }

    int32_t ValueRef::Num() const
    {
        Expect(EPropertyKind::Array);
        return static_cast<const FScriptArray*>(Data)->NumElements;
    }

    // Bools and bytes are read as unsigned bytes, and uint32 is widened without a sign. With no
    // property the switch falls to the mismatch.
    int64_t ValueRef::AsInt() const
    {
        switch (Prop ? Prop->GetKind() : EPropertyKind::Struct)
        {
        case EPropertyKind::Bool:
        case EPropertyKind::Byte: return Read<uint8_t>(Data);
        case EPropertyKind::Int: return Read<int32_t>(Data);
        case EPropertyKind::UInt32: return Read<uint32_t>(Data);
        case EPropertyKind::Int64: return Read<int64_t>(Data);
        default: Mismatch("an integer");
        }
    }

    // The signed value is reinterpreted as unsigned, so an int64 holding -1 gives 2^64 - 1.
    uint64_t ValueRef::AsUInt() const { return static_cast<uint64_t>(AsInt()); }

    // Other kinds fall back to the integer reading, e.g. an int32 of 7 gives 7.0. Kinds that are
    // not numbers throw inside AsInt.
    double ValueRef::AsDouble() const
    {
        if (Prop && Prop->GetKind() == EPropertyKind::Float)
        {
            return Read<float>(Data);
        }
        if (Prop && Prop->GetKind() == EPropertyKind::Double)
        {
            return Read<double>(Data);
        }
        return static_cast<double>(AsInt());
    }

    bool ValueRef::AsBool() const { return AsInt() != 0; }

    // Names are converted to text. Anything else must be a string member.
    StringType ValueRef::AsString() const
    {
        if (Prop && Prop->GetKind() == EPropertyKind::Name)
        {
            return Read<FName>(Data).ToString();
        }
        Expect(EPropertyKind::Str);
        return StringType(static_cast<const FString*>(Data)->View());
    }

    // A string that was never set has a null character block, unlike empty text that was assigned.
    // A root reference falls to the mismatch.
    bool ValueRef::IsNull() const
    {
        switch (Prop ? Prop->GetKind() : EPropertyKind::Int)
        {
        case EPropertyKind::Object: return Read<UObject*>(Data) == nullptr;
        case EPropertyKind::Str: return static_cast<const FString*>(Data)->GetCharArray() == nullptr;
        case EPropertyKind::Array: return static_cast<const FScriptArray*>(Data)->Data == nullptr;
        default: Mismatch("a reference, a string or an array");
        }
    }

    UObject* ValueRef::AsObject() const
    {
        Expect(EPropertyKind::Object);
        return Read<UObject*>(Data);
    }

    // Reads the four 32-bit words in the same order Set writes them.
    GuidValue ValueRef::AsGuid() const
    {
        const auto* property = CastField<FStructProperty>(Prop);
        if (!property || property->GetStruct() != CoreTypes::Guid())
        {
            Mismatch("a GUID");
        }
        uint32_t words[4];
        std::memcpy(words, Data, sizeof(words));
        return {words[0], words[1], words[2], words[3]};
    }

    // The first three own members are read as X, Y and Z, widened to double.
    VectorValue ValueRef::AsVector() const
    {
        const auto* property = CastField<FStructProperty>(Prop);
        if (!property || !CoreTypes::IsVector(property->GetStruct()))
        {
            Mismatch("a vector");
        }
        const auto& members = property->GetStruct()->GetOwnProperties();
        return {ReadComponent(*members[0], Data), ReadComponent(*members[1], Data), ReadComponent(*members[2], Data)};
    }

    // The size comes from the function's parameter size. Zero-filling makes references, strings
    // and arrays start out null.
    ParamBlock::ParamBlock(UFunction* function) : Fn(function)
    {
        if (!function)
        {
            throw std::invalid_argument("ParamBlock needs a function");
        }
        const auto size = static_cast<size_t>(function->GetParmsSize());
        Block = ::operator new(size, std::align_val_t(16));
        std::memset(Block, 0, size);
    }

    // Walks the function and then each super, destroying every parameter value before the block
    // itself is freed.
    ParamBlock::~ParamBlock()
    {
        for (const UStruct* type = Fn; type; type = type->GetSuperStruct())
        {
            for (const auto& param : type->GetOwnProperties())
            {
                param->DestroyValue(param->ContainerPtrToValuePtr(Block));
            }
        }
        ::operator delete(Block, std::align_val_t(16));
    }

    // Looks up a parameter by name through a root reference over the function and its block.
    ValueRef ParamBlock::operator[](StringViewType param) const { return ValueRef::Of(Fn, Block)[param]; }
} // namespace RC::StandIn
