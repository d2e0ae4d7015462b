/*
 * Builds and queries a small runtime type system of structures, classes and functions whose
 * properties carry byte offsets. Lookups walk the SuperStruct chain from the derived type upward,
 * so a member or function in a derived type hides one of the same name further up. A Type
 * describes a member and becomes a fresh FProperty through MakeProperty. TypeFactory::Layout then
 * places those properties at aligned offsets after the super type's bytes and fixes the size and
 * alignment. StructBuilder and ClassBuilder collect members and call Layout once in Build. The
 * core meta-classes and core structures are created lazily the first time they are requested.
 */
#include "Internal.hpp"

#include <algorithm>
#include <stdexcept>

namespace RC::Unreal
{
    // A type counts as a child of itself. The walk stops at the first null super, so a null other
    // never matches and gives false.
    bool UStruct::IsChildOf(const UStruct* other) const
    {
        for (const UStruct* type = this; type; type = type->SuperStruct)
        {
            if (type == other)
            {
                return true;
            }
        }
        return false;
    }

    // Searches only this type's own Properties in declaration order and returns the first name
    // match. Base types are not searched. The pointer returned stays owned by the Properties list.
    FProperty* UStruct::GetPropertyByName(StringViewType name) const
    {
        for (const auto& property : Properties)
        {
            if (property->GetNameView() == name)
            {
                return property.get();
            }
        }
        return nullptr;
    }

    // Derived levels are checked before their supers, so a derived member shadows a base member of
    // the same name.
    FProperty* UStruct::GetPropertyByNameInChain(StringViewType name) const
    {
        for (const UStruct* type = this; type; type = type->SuperStruct)
        {
            // The qualified call uses UStruct's own lookup rather than any override, so each step
            // checks only that level's own list.
            if (auto* property = type->UStruct::GetPropertyByName(name))
            {
                return property;
            }
        }
        return nullptr;
    }

    // Walks the class and then each super class, comparing the converted name of each function
    // with the requested one. The first match in that order wins.
    UFunction* UClass::FindFunctionByName(StringViewType name) const
    {
        for (const UClass* cls = this; cls; cls = cls->GetSuperClass())
        {
            for (auto* function : cls->Functions)
            {
                if (function->GetNamePrivate().ToString() == name)
                {
                    return function;
                }
            }
        }
        return nullptr;
    }
} // namespace RC::Unreal

namespace RC::StandIn
{
    using namespace RC::Unreal;

    namespace
    {
        // Rounds up to the next multiple of alignment, e.g. value 13 and alignment 8 give (13 + 7)
        // / 8 * 8 = 16, while 16 stays 16. Alignment must be positive.
        int32_t AlignUp(int32_t value, int32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

        // For example, "/Script/CoreUObject" and "Guid" give "/Script/CoreUObject.Guid".
        StringType JoinPath(StringViewType packagePath, StringViewType name)
        {
            StringType path(packagePath);
            path += STR(".");
            path += name;
            return path;
        }

        // Holds the four meta-classes. Object gets the fixed size of the C++ UObject. The other
        // three are laid out with Object as super and no members, so their size and alignment come
        // from Object's.
        struct CoreTypeSet
        {
            UClass* ObjectClass;
            UClass* ClassClass;
            UClass* ScriptStructClass;
            UClass* FunctionClass;

            // Object must be sized before the loop, because Layout starts each meta-class at its
            // super's size and alignment.
            CoreTypeSet()
            {
                ObjectClass = NewMetaClass(STR("Object"));
                ClassClass = NewMetaClass(STR("Class"));
                ScriptStructClass = NewMetaClass(STR("ScriptStruct"));
                FunctionClass = NewMetaClass(STR("Function"));
                TypeFactory::SetFixedSize(*ObjectClass, sizeof(UObject), alignof(UObject));
                for (UClass* meta : {ClassClass, ScriptStructClass, FunctionClass})
                {
                    TypeFactory::Layout(*meta, ObjectClass, {});
                }
            }

            static UClass* NewMetaClass(StringViewType name)
            {
                return TypeFactory::NewType<UClass>(nullptr, nullptr, name, JoinPath(STR("/Script/CoreUObject"), name));
            }
        };

        // Allocated on the first call and never freed, so the class pointers handed out stay valid
        // for the rest of the program.
        const CoreTypeSet& Core()
        {
            static auto* core = new CoreTypeSet();
            return *core;
        }

        // Every member gets the same kind and the structure has no super. With 4-byte members,
        // Guid's A, B, C and D would sit at offsets 0, 4, 8 and 12 with size 16.
        UScriptStruct* NewCoreStruct(StringViewType name, std::initializer_list<StringViewType> members, const Type& kind)
        {
            auto* type = TypeFactory::NewType<UScriptStruct>(CoreTypes::ScriptStruct(), nullptr, name,
                                                             JoinPath(STR("/Script/CoreUObject"), name));
            std::vector<Member> list;
            for (auto member : members)
            {
                list.push_back({StringType(member), kind});
            }
            TypeFactory::Layout(*type, nullptr, list);
            return type;
        }
    } // namespace

    UClass* CoreTypes::Object() { return Core().ObjectClass; }
    UClass* CoreTypes::Class() { return Core().ClassClass; }
    UClass* CoreTypes::ScriptStruct() { return Core().ScriptStructClass; }
    UClass* CoreTypes::Function() { return Core().FunctionClass; }

    // Built once, so every call returns the same pointer. Values.cpp relies on that when it
    // identifies a GUID member by pointer comparison.
    UScriptStruct* CoreTypes::Guid()
    {
        static auto* type = NewCoreStruct(STR("Guid"), {STR("A"), STR("B"), STR("C"), STR("D")}, Type::UInt32());
        return type;
    }

    // Both static variants are built on the first call whatever the argument is. They share a name
    // and path, so only their pointers tell them apart.
    UScriptStruct* CoreTypes::Vector(bool doubles)
    {
        static auto* singles = NewCoreStruct(STR("Vector"), {STR("X"), STR("Y"), STR("Z")}, Type::Float());
        static auto* wide = NewCoreStruct(STR("Vector"), {STR("X"), STR("Y"), STR("Z")}, Type::Double());
        return doubles ? wide : singles;
    }

    UScriptStruct* CoreTypes::Quat(bool doubles)
    {
        static auto* singles = NewCoreStruct(STR("Quat"), {STR("X"), STR("Y"), STR("Z"), STR("W")}, Type::Float());
        static auto* wide = NewCoreStruct(STR("Quat"), {STR("X"), STR("Y"), STR("Z"), STR("W")}, Type::Double());
        return doubles ? wide : singles;
    }

    // Accepts either width. A null type gives false, and the call builds both variants if they do
    // not exist yet.
    bool CoreTypes::IsVector(const UScriptStruct* type) { return type && (type == Vector(false) || type == Vector(true)); }
    bool CoreTypes::IsQuat(const UScriptStruct* type) { return type && (type == Quat(false) || type == Quat(true)); }

    UClass* ObjectClass() { return CoreTypes::Object(); }

    // Stores the name both as an FName and as text. Setting it through this function keeps the two
    // in step.
    void TypeFactory::SetFieldName(FField& field, StringViewType name)
    {
        field.NamePrivate = FName(name);
        field.NameText = StringType(name);
    }

    // Throws logic_error if the type was already laid out, and invalid_argument when a name
    // repeats within this member list. Names already used by the super are not checked. For
    // example, a super of size 12 and alignment 4 followed by a 1-byte bool and an 8-byte double
    // puts the bool at 12 and the double at 16, giving size 24 and alignment 8.
    void TypeFactory::Layout(UStruct& type, UStruct* super, const std::vector<Member>& members)
    {
        if (IsLaidOut(type))
        {
            throw std::logic_error("a type is built once");
        }
        // Members start after the super's bytes and inherit its alignment, so a derived type never
        // needs less alignment than its base.
        int32_t offset = super ? super->GetPropertiesSize() : 0;
        int32_t alignment = super ? super->GetMinAlignment() : 1;
        for (const auto& member : members)
        {
            if (type.UStruct::GetPropertyByName(member.Name))
            {
                throw std::invalid_argument("a member name occurs twice in one type");
            }
            auto property = member.MemberType.MakeProperty();
            SetFieldName(*property, member.Name);
            // Each member is aligned to its own requirement before it is placed.
            offset = AlignUp(offset, property->GetMinAlignment());
            property->Offset_Internal = offset;
            offset += property->GetSize();
            alignment = std::max(alignment, property->GetMinAlignment());
            type.Properties.push_back(std::move(property));
        }
        type.SuperStruct = super;
        // The total size is padded to the largest alignment so that consecutive elements of this
        // type stay aligned, e.g. an end offset of 13 with alignment 4 becomes 16.
        type.MinAlignment = alignment;
        // Even an empty type occupies a byte, as in the engine.
        type.PropertiesSize = std::max(AlignUp(offset, alignment), 1);
    }

    // Sets size and alignment directly with no properties or super. Object uses this because its
    // bytes are the C++ object itself.
    void TypeFactory::SetFixedSize(UStruct& type, int32_t size, int32_t alignment)
    {
        type.PropertiesSize = size;
        type.MinAlignment = alignment;
    }

    // Appends without a duplicate check, so FindFunctionByName returns the earliest added function
    // of a given name.
    void TypeFactory::AddFunction(UClass& cls, UFunction* function) { cls.Functions.push_back(function); }

    // The hook slot is chosen by the function's path name, so the path must already be final when
    // this is called.
    void TypeFactory::AttachHooks(UFunction& function)
    {
        HookRegistry::Attach(function, HookRegistry::SlotFor(function.GetPathName()));
    }

    // ---- Type ----

    Type Type::Bool() { return Type(Kind::Bool); }
    Type Type::Byte() { return Type(Kind::Byte); }
    Type Type::Int32() { return Type(Kind::Int32); }
    Type Type::UInt32() { return Type(Kind::UInt32); }
    Type Type::Int64() { return Type(Kind::Int64); }
    Type Type::Float() { return Type(Kind::Float); }
    Type Type::Double() { return Type(Kind::Double); }
    Type Type::Name() { return Type(Kind::Name); }
    Type Type::String() { return Type(Kind::String); }
    Type Type::Guid() { return Type(Kind::Guid); }
    Type Type::Vector() { return Type(Kind::Vector); }
    Type Type::Quat() { return Type(Kind::Quat); }

    // A null class is allowed. Set(UObject*) then accepts objects of any class.
    Type Type::Object(UClass* cls)
    {
        Type type(Kind::Object);
        type.ObjectClass = cls;
        return type;
    }

    // Only non-null is checked here. Whether the structure is laid out is checked later, when
    // MakeProperty runs.
    Type Type::Struct(UScriptStruct* structType)
    {
        if (!structType)
        {
            throw std::invalid_argument("Type::Struct needs a structure type; use OpaqueStruct for a missing one");
        }
        Type type(Kind::Struct);
        type.StructType = structType;
        return type;
    }

    // The element description is copied into a shared const Type, so copies of this Type share it.
    // Nested arrays are allowed.
    Type Type::Array(const Type& inner)
    {
        Type type(Kind::Array);
        type.Inner = std::make_shared<const Type>(inner);
        return type;
    }

    // Size and alignment are taken as given, with no member information. A reference to such a
    // member cannot be navigated by name.
    Type Type::OpaqueStruct(int32_t size, int32_t alignment)
    {
        Type type(Kind::OpaqueStruct);
        type.OpaqueSize = size;
        type.OpaqueAlignment = alignment;
        return type;
    }

    Type Type::OpaqueArray() { return Type(Kind::OpaqueArray); }

    // Builds a new property on each call. The vector and quaternion width follows Version at the
    // time of this call, not when the Type was created.
    std::unique_ptr<FProperty> Type::MakeProperty() const
    {
        const bool doubles = Version::UsesDoubleVectors();
        // The structure's size and alignment are copied now. A structure therefore has to be built
        // before any type that contains it is laid out.
        auto structProperty = [](UScriptStruct* type) {
            if (!TypeFactory::IsLaidOut(*type))
            {
                throw std::invalid_argument("a structure is built before it is used as a member");
            }
            return std::make_unique<FStructProperty>(type, type->GetPropertiesSize(), type->GetMinAlignment());
        };
        switch (TypeKind)
        {
        case Kind::Bool: return std::make_unique<FBoolProperty>();
        case Kind::Byte: return std::make_unique<FByteProperty>();
        case Kind::Int32: return std::make_unique<FIntProperty>();
        case Kind::UInt32: return std::make_unique<FUInt32Property>();
        case Kind::Int64: return std::make_unique<FInt64Property>();
        case Kind::Float: return std::make_unique<FFloatProperty>();
        case Kind::Double: return std::make_unique<FDoubleProperty>();
        case Kind::Name: return std::make_unique<FNameProperty>();
        case Kind::String: return std::make_unique<FStrProperty>();
        case Kind::Guid: return structProperty(CoreTypes::Guid());
        case Kind::Vector: return structProperty(CoreTypes::Vector(doubles));
        case Kind::Quat: return structProperty(CoreTypes::Quat(doubles));
        case Kind::Object: return std::make_unique<FObjectProperty>(ObjectClass);
        case Kind::Struct: return structProperty(StructType);
        // The element property is named "Inner" and is handed to the array property, which owns it
        // from then on.
        case Kind::Array:
        {
            auto inner = Inner->MakeProperty();
            TypeFactory::SetFieldName(*inner, STR("Inner"));
            return std::make_unique<FArrayProperty>(std::move(inner));
        }
        // The null structure leaves ValueRef::operator[] with no type to search, so it reports
        // that there is no such member.
        case Kind::OpaqueStruct: return std::make_unique<FStructProperty>(nullptr, OpaqueSize, OpaqueAlignment);
        // With no element type, indexing and Add refuse the array, and SetNum uses an element
        // stride of 0.
        case Kind::OpaqueArray: return std::make_unique<FArrayProperty>(nullptr);
        }
        // Reached only when TypeKind holds a value outside the enumeration.
        throw std::logic_error("unknown member kind");
    }

    // ---- builders ----

    StructBuilder::StructBuilder(StringViewType packagePath, StringViewType name)
        : Struct(TypeFactory::NewType<UScriptStruct>(CoreTypes::ScriptStruct(), nullptr, name, JoinPath(packagePath, name)))
    {
    }

    // Null is allowed and means the structure has no super.
    StructBuilder& StructBuilder::Super(UScriptStruct* super)
    {
        SuperType = super;
        return *this;
    }

    // Only records the member. Duplicate names are reported when Build lays the structure out.
    StructBuilder& StructBuilder::Add(StringViewType name, const Type& type)
    {
        Members.push_back({StringType(name), type});
        return *this;
    }

    // Members are laid out in the order they were added. A second Build throws logic_error from
    // Layout.
    UScriptStruct* StructBuilder::Build()
    {
        TypeFactory::Layout(*Struct, SuperType, Members);
        return Struct;
    }

    // The class object exists from construction on, but it has no layout until Build.
    ClassBuilder::ClassBuilder(StringViewType packagePath, StringViewType name)
        : Class(TypeFactory::NewType<UClass>(CoreTypes::Class(), nullptr, name, JoinPath(packagePath, name)))
    {
    }

    ClassBuilder& ClassBuilder::Super(UClass* super)
    {
        SuperClass = super;
        return *this;
    }

    ClassBuilder& ClassBuilder::Add(StringViewType name, const Type& type)
    {
        Members.push_back({StringType(name), type});
        return *this;
    }

    // The parameters become the function's own members, laid out in the given order. The body is
    // held until Build.
    ClassBuilder& ClassBuilder::Function(StringViewType name, std::vector<Member> params, UFunction::NativeBody body)
    {
        Functions.push_back({StringType(name), std::move(params), std::move(body)});
        return *this;
    }

    // Without an explicit super, the class derives from Object, so its members start after the
    // UObject bytes.
    UClass* ClassBuilder::Build()
    {
        TypeFactory::Layout(*Class, SuperClass ? SuperClass : CoreTypes::Object(), Members);
        for (auto& spec : Functions)
        {
            // The function's path is the class path plus ":" and the name, e.g. "/Game/Pkg.Actor"
            // and "Tick" give "/Game/Pkg.Actor:Tick".
            auto* function = TypeFactory::NewType<UFunction>(CoreTypes::Function(), Class, spec.Name,
                                                              Class->GetPathName() + STR(":") + spec.Name);
            // Parameters are laid out like the members of a structure with no super, starting at
            // offset 0.
            TypeFactory::Layout(*function, nullptr, spec.Params);
            function->SetNativeBody(std::move(spec.Body));
            // Hooks are attached after the body is set, because their slot depends on the finished
            // path, and before the function becomes visible through the class.
            TypeFactory::AttachHooks(*function);
            TypeFactory::AddFunction(*Class, function);
        }
        return Class;
    }
} // namespace RC::StandIn
