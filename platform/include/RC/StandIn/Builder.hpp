#pragma once

// Reflection data for tests and the host: declare structures and classes by member name and
// kind, make objects and write or read their values. Offsets follow natural alignment, so
// nothing here ever lays out bytes by hand.

#include <RC/Platform.hpp>
#include <RC/String.hpp>
#include <RC/Unreal/FProperty.hpp>
#include <RC/Unreal/UStruct.hpp>

#include <concepts>
#include <cstdint>
#include <memory>
#include <vector>

namespace RC::StandIn
{
    struct GuidValue
    {
        uint32_t A = 0, B = 0, C = 0, D = 0;
        bool operator==(const GuidValue&) const = default;
    };
    struct VectorValue
    {
        double X = 0, Y = 0, Z = 0;
        bool operator==(const VectorValue&) const = default;
    };
    struct QuatValue
    {
        double X = 0, Y = 0, Z = 0, W = 1;
        bool operator==(const QuatValue&) const = default;
    };

    // The kind of a member or parameter.
    class RC_API Type
    {
    public:
        static Type Bool();
        static Type Byte();
        static Type Int32();
        static Type UInt32();
        static Type Int64();
        static Type Float();
        static Type Double();
        static Type Name();
        static Type String();
        static Type Guid();
        // Floats below engine 5.0, doubles from 5.0 on, as the engine version says when the
        // type is declared.
        static Type Vector();
        static Type Quat();
        // A reference to an object of that class (any object when null).
        static Type Object(Unreal::UClass* cls = nullptr);
        static Type Struct(Unreal::UScriptStruct* structType);
        static Type Array(const Type& inner);
        // Incomplete reflection data: a structure property without its structure type, an
        // array property without its element property.
        static Type OpaqueStruct(int32_t size, int32_t alignment = 8);
        static Type OpaqueArray();

        std::unique_ptr<Unreal::FProperty> MakeProperty() const;

    private:
        enum class Kind : uint8_t
        {
            Bool, Byte, Int32, UInt32, Int64, Float, Double, Name, String, Guid, Vector, Quat, Object, Struct, Array,
            OpaqueStruct, OpaqueArray
        };
        explicit Type(Kind kind) : TypeKind(kind) {}

        Kind TypeKind;
        Unreal::UClass* ObjectClass = nullptr;
        Unreal::UScriptStruct* StructType = nullptr;
        std::shared_ptr<const Type> Inner;
        int32_t OpaqueSize = 0;
        int32_t OpaqueAlignment = 1;
    };

    struct Member
    {
        StringType Name;
        Type MemberType;
    };

    class RC_API StructBuilder
    {
    public:
        StructBuilder(StringViewType packagePath, StringViewType name);
        StructBuilder& Super(Unreal::UScriptStruct* super);
        StructBuilder& Add(StringViewType name, const Type& type);
        // The type exists from construction on, so members may refer to it before Build.
        Unreal::UScriptStruct* Get() const { return Struct; }
        Unreal::UScriptStruct* Build();

    private:
        Unreal::UScriptStruct* Struct;
        Unreal::UScriptStruct* SuperType = nullptr;
        std::vector<Member> Members;
    };

    class RC_API ClassBuilder
    {
    public:
        ClassBuilder(StringViewType packagePath, StringViewType name);
        ClassBuilder& Super(Unreal::UClass* super);
        ClassBuilder& Add(StringViewType name, const Type& type);
        ClassBuilder& Function(StringViewType name, std::vector<Member> params, Unreal::UFunction::NativeBody body = {});
        Unreal::UClass* Get() const { return Class; }
        Unreal::UClass* Build();

    private:
        struct FunctionSpec
        {
            StringType Name;
            std::vector<Member> Params;
            Unreal::UFunction::NativeBody Body;
        };
        Unreal::UClass* Class;
        Unreal::UClass* SuperClass = nullptr;
        std::vector<Member> Members;
        std::vector<FunctionSpec> Functions;
    };

    // A new object of the class, all members zero, registered in the global object array.
    RC_API Unreal::UObject* NewObject(Unreal::UClass* cls, Unreal::UObject* outer = nullptr, StringViewType name = {});

    // The class every class derives from unless told otherwise.
    RC_API Unreal::UClass* ObjectClass();

    // A typed place in game memory: an object's members, a structure value, a parameter
    // block, one member or one array element. Writes check the member's kind and throw
    // std::invalid_argument on a mismatch, so a fixture that names a wrong kind fails loudly.
    class RC_API ValueRef
    {
    public:
        static ValueRef Of(Unreal::UObject* object);
        static ValueRef Of(Unreal::UStruct* type, void* data);

        // A member of this structure value, of this object, or of the object it refers to.
        ValueRef operator[](StringViewType member) const;
        // An element of this array.
        ValueRef operator[](int32_t index) const;

        template <std::integral T>
        void Set(T value) const
        {
            if constexpr (std::is_same_v<T, bool>)
            {
                SetBool(value);
            }
            else if constexpr (std::is_signed_v<T>)
            {
                SetSigned(static_cast<int64_t>(value));
            }
            else
            {
                SetUnsigned(static_cast<uint64_t>(value));
            }
        }
        template <std::floating_point T>
        void Set(T value) const
        {
            SetFloating(static_cast<double>(value));
        }
        void Set(StringViewType text) const;
        void Set(const CharType* text) const { Set(StringViewType(text)); }
        void Set(const GuidValue& guid) const;
        void Set(const VectorValue& vector) const;
        void Set(const QuatValue& quat) const;
        void Set(Unreal::UObject* object) const;
        // Null object reference, null string pointer or an array without storage.
        void Set(std::nullptr_t) const;

        // Arrays: new storage for `count` zeroed elements (allocated even for 0), or one
        // more zeroed element at the end.
        void SetNum(int32_t count) const;
        ValueRef Add() const;
        int32_t Num() const;

        int64_t AsInt() const;
        uint64_t AsUInt() const;
        double AsDouble() const;
        bool AsBool() const;
        StringType AsString() const;
        bool IsNull() const;
        Unreal::UObject* AsObject() const;
        GuidValue AsGuid() const;
        VectorValue AsVector() const;

        void* Address() const { return Data; }
        const Unreal::FProperty* Property() const { return Prop; }

    private:
        ValueRef(const Unreal::FProperty* prop, Unreal::UStruct* holder, void* data) : Prop(prop), Holder(holder), Data(data) {}

        void SetBool(bool value) const;
        void SetSigned(int64_t value) const;
        void SetUnsigned(uint64_t value) const;
        void SetFloating(double value) const;
        const Unreal::FProperty& Expect(Unreal::EPropertyKind kind) const;
        [[noreturn]] void Mismatch(const char* what) const;
        StringType Describe() const;

        const Unreal::FProperty* Prop;
        Unreal::UStruct* Holder;
        void* Data;
    };

    // A zeroed parameter block for one call of a function; releases what its values own.
    class RC_API ParamBlock
    {
    public:
        explicit ParamBlock(Unreal::UFunction* function);
        ~ParamBlock();
        ParamBlock(const ParamBlock&) = delete;
        ParamBlock& operator=(const ParamBlock&) = delete;

        ValueRef operator[](StringViewType param) const;
        void* Data() const { return Block; }
        Unreal::UFunction* Function() const { return Fn; }

    private:
        Unreal::UFunction* Fn;
        void* Block;
    };

    // How the script frame of a call looks. The engine does not always set every field, and
    // mods must cope with each shape.
    struct FrameShape
    {
        bool NativeFunctionSet = true;
        bool FunctionBeforeCode = true;
        bool LocalsSet = true;
    };

    // The platform's script-function call: builds the frame and the callable context, runs
    // the pre hooks, the function's body (if it has one) and the post hooks. An exception
    // that escapes a hook is caught and logged.
    RC_API void ProcessEvent(Unreal::UObject* object, Unreal::UFunction* function, void* params,
                             const FrameShape& shape = {});

    // The text form of a value as FProperty::ExportTextItem writes it.
    RC_API StringType ExportText(const Unreal::FProperty& property, const void* value);
} // namespace RC::StandIn
