/*
 * Low-level readers that locate call parameters and object members by engine reflection and copy
 * their values out of game memory. A parameter's function comes from the frame's native function
 * or from the word just before its code position, and its value lies in the locals block at the
 * property's offset. Members are found by name on an object or inside a struct value and carry
 * both property and address, so arrays and nested structs can be walked. Scalars are copied out
 * with memcpy, text becomes UTF-8, vectors follow the engine's float width, and money is read
 * through its BaseValue.
 */
#include "extractors/GameDataReading.hpp"

#include "util/GuidText.hpp"
#include "util/JsonNumber.hpp"
#include "util/TextConversion.hpp"

#include <RC/Output.hpp>
#include <RC/Unreal/FName.hpp>
#include <RC/Unreal/Version.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

using namespace RC::Unreal;

namespace
{
    // Game memory carries no alignment promise for a mod, so values are copied out.
    template <typename T>
    T Load(const void* place)
    {
        T value;
        // A byte copy reads any address regardless of alignment, which a direct dereference of a
        // cast pointer would not.
        std::memcpy(&value, place, sizeof(T));
        return value;
    }

    const void* Offset(const void* base, const FProperty& property)
    {
        // The property's offset counts in bytes from the start of the object, struct or locals
        // block it belongs to.
        return static_cast<const uint8_t*>(base) + property.GetOffset_Internal();
    }
} // namespace

namespace reading
{
    UFunction* ExecutingFunction(const FFrame& frame)
    {
        if (UFunction* native = frame.CurrentNativeFunction())
        {
            return native;
        }
        // Without a code position there is no word before it to read.
        const uint8_t* code = frame.Code();
        if (!code)
        {
            return nullptr;
        }
        // Reads the pointer-sized word just before the code position as the executing function.
        return Load<UFunction*>(code - sizeof(UFunction*));
    }

    FProperty* FindParameter(const UFunction& function, RC::StringViewType name, Lookup lookup)
    {
        // Own looks only at the function's own properties; InChain also searches its super chain.
        return lookup == Lookup::Own ? function.GetPropertyByName(name) : function.GetPropertyByNameInChain(name);
    }

    const void* ParameterValue(const FFrame& frame, const FProperty& parameter)
    {
        const uint8_t* block = frame.Locals();
        // Gives null when the frame has no locals block, and every caller treats that as a missing
        // value.
        return block ? Offset(block, parameter) : nullptr;
    }

    const void* OptionalParameter(const FFrame& frame, const UFunction& function, RC::StringViewType name, Lookup lookup)
    {
        const FProperty* parameter = FindParameter(function, name, lookup);
        return parameter ? ParameterValue(frame, *parameter) : nullptr;
    }

    std::optional<CallParameter> RequiredParameter(const FFrame& frame, RC::StringViewType name, Lookup lookup,
                                                   const OpeningLines& lines)
    {
        // Logs only the lines that are set, at the level the caller chose, and always ends the
        // lookup with nothing.
        auto fail = [&lines](const RC::CharType* line) -> std::optional<CallParameter> {
            if (line)
            {
                RC::Output::send(lines.level, line);
            }
            return std::nullopt;
        };
        UFunction* function = ExecutingFunction(frame);
        if (!function)
        {
            return fail(lines.noFunction);
        }
        const FProperty* parameter = FindParameter(*function, name, lookup);
        if (!parameter)
        {
            return fail(lines.noParameter);
        }
        const void* value = ParameterValue(frame, *parameter);
        if (!value)
        {
            return fail(lines.noParameterBlock);
        }
        // Keeps the function as well, so callers can look up further parameters of the same call.
        return CallParameter{function, parameter, value};
    }

    std::optional<CallObject> RequiredObjectParameter(const FFrame& frame, RC::StringViewType name, Lookup lookup,
                                                      const OpeningLines& lines)
    {
        const auto parameter = RequiredParameter(frame, name, lookup, lines);
        if (!parameter)
        {
            return std::nullopt;
        }
        // A null reference reuses the noParameterBlock line, so both failures print the same
        // message.
        UObject* object = ReadObject(parameter->value);
        if (!object)
        {
            if (lines.noParameterBlock)
            {
                RC::Output::send(lines.level, lines.noParameterBlock);
            }
            return std::nullopt;
        }
        return CallObject{parameter->function, object};
    }

    const void* MemberByAddress(UObject& object, RC::StringViewType name)
    {
        // Returns only the address. MemberByProperty also keeps the property, which struct and
        // array reading need.
        return object.GetValuePtrByPropertyNameInChain(name);
    }

    Member MemberByProperty(UObject& object, RC::StringViewType name)
    {
        const FProperty* property = object.GetPropertyByNameInChain(name);
        // An absent property gives an empty Member, which tests false.
        return property ? Member{property, Offset(&object, *property)} : Member{};
    }

    const UScriptStruct* StructTypeOf(const FProperty* property)
    {
        const auto* structProperty = CastField<FStructProperty>(property);
        // CastField gives null for any property that is not a struct property, and so does a null
        // property.
        return structProperty ? structProperty->GetStruct() : nullptr;
    }

    Member StructValue::operator[](RC::StringViewType name) const
    {
        // An empty struct value yields empty members, so lookups can be chained without checks.
        if (!type || !data)
        {
            return {};
        }
        const FProperty* property = type->GetPropertyByNameInChain(name);
        return property ? Member{property, Offset(data, *property)} : Member{};
    }

    // Any nonzero byte counts as true.
    bool ReadBool(const void* place) { return Load<uint8_t>(place) != 0; }
    uint64_t ReadByte(const void* place) { return Load<uint8_t>(place); }
    // Signed 32-bit values are widened to int64_t so that every integer reader returns a 64-bit
    // type.
    int64_t ReadInt32(const void* place) { return Load<int32_t>(place); }
    uint64_t ReadUInt32(const void* place) { return Load<uint32_t>(place); }
    int64_t ReadInt64(const void* place) { return Load<int64_t>(place); }
    // The stored value is a 32-bit float, widened to double.
    double ReadFloat(const void* place) { return Load<float>(place); }
    boost::json::value FloatToJson(const void* place) { return JsonNumber(ReadFloat(place)); }
    UObject* ReadObject(const void* place) { return Load<UObject*>(place); }

    std::optional<std::string> ReadString(const void* place)
    {
        // An engine string's first field is its character pointer.
        const auto* characters = Load<const RC::CharType*>(place);
        if (!characters)
        {
            return std::nullopt;
        }
        // Converted up to the first null character.
        return WideToUtf8(characters);
    }

    std::string ReadName(const void* place) { return WideToUtf8(Load<FName>(place).ToString()); }

    std::string ReadGuid(const void* place) { return GuidToString(place); }

    Vector ReadVector(const void* place)
    {
        // Before engine 5.0 vectors hold three floats; from 5.0 on they hold three doubles.
        if (Version::IsBelow(5, 0))
        {
            const auto components = Load<std::array<float, 3>>(place);
            return {components[0], components[1], components[2]};
        }
        const auto components = Load<std::array<double, 3>>(place);
        return {components[0], components[1], components[2]};
    }

    int32_t RoundLocationComponent(double component)
    {
        // Rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. A value of 3e9 or
        // not-a-number gives the int32 minimum.
        const double rounded = std::round(component);
        // Written so that not-a-number fails the test too.
        if (!(rounded >= std::numeric_limits<int32_t>::min() && rounded <= std::numeric_limits<int32_t>::max()))
        {
            return std::numeric_limits<int32_t>::min();
        }
        return static_cast<int32_t>(rounded);
    }

    boost::json::object LocationToJson(const void* vector)
    {
        const Vector components = ReadVector(vector);
        boost::json::object location;
        location.reserve(3);
        // Each component is rounded and range-checked on its own, so an out-of-range axis becomes
        // the int32 minimum while the others keep their values.
        location.insert_or_assign("X", static_cast<int64_t>(RoundLocationComponent(components.X)));
        location.insert_or_assign("Y", static_cast<int64_t>(RoundLocationComponent(components.Y)));
        location.insert_or_assign("Z", static_cast<int64_t>(RoundLocationComponent(components.Z)));
        return location;
    }

    boost::json::object VectorToJson(const void* vector)
    {
        const Vector components = ReadVector(vector);
        boost::json::object json;
        json.reserve(3);
        // Unrounded, unlike LocationToJson.
        json.insert_or_assign("X", JsonNumber(components.X));
        json.insert_or_assign("Y", JsonNumber(components.Y));
        json.insert_or_assign("Z", JsonNumber(components.Z));
        return json;
    }

    std::optional<int64_t> ReadMoney(const StructValue& money)
    {
        const Member baseValue = money[STR("BaseValue")];
        if (!baseValue)
        {
            return std::nullopt;
        }
        // Only BaseValue is read, as a signed 64-bit integer.
        return ReadInt64(baseValue.value);
    }

    boost::json::object MoneyObject(int64_t baseValue)
    {
        boost::json::object money;
        money.insert_or_assign("BaseValue", baseValue);
        return money;
    }

    FScriptArray ReadScriptArray(const void* place) { return Load<FScriptArray>(place); }

    std::optional<EngineArray> EngineArray::At(const Member& array)
    {
        // A member of another kind has no array header to read.
        const auto* arrayProperty = CastField<FArrayProperty>(array.property);
        // Both the member itself and its array type are required, so a struct or scalar member
        // gives nothing.
        if (!array || !arrayProperty)
        {
            return std::nullopt;
        }
        const FScriptArray storage = ReadScriptArray(array.value);
        const FProperty* inner = arrayProperty->GetInner();
        // An array with no allocated storage counts as absent, so callers treat an empty array
        // like a missing one.
        if (!storage.Data || !inner)
        {
            return std::nullopt;
        }
        // Keeps the address of the array header rather than its data pointer, so Element reads the
        // header again on each call.
        return EngineArray(array.value, inner, storage.NumElements);
    }

    const void* EngineArray::Element(int32_t index) const
    {
        const void* storage = ReadScriptArray(array).Data;
        if (!storage)
        {
            return nullptr;
        }
        // For example, index 3 with a 24-byte element and inner offset 0 lands 72 bytes past the
        // start. The index is not range-checked here.
        const auto position = static_cast<ptrdiff_t>(index) * inner->GetElementSize() + inner->GetOffset_Internal();
        return static_cast<const uint8_t*>(storage) + position;
    }

    std::optional<std::string> PlayerGuidOf(UObject* characterOrController)
    {
        if (!characterOrController)
        {
            return std::nullopt;
        }
        // PlayerState is looked up along the class chain, but CharacterGuid below only among the
        // state's own class properties.
        const void* playerState = characterOrController->GetValuePtrByPropertyNameInChain(STR("PlayerState"));
        return playerState ? CharacterGuidOf(ReadObject(playerState)) : std::nullopt;
    }

    std::optional<std::string> CharacterGuidOf(UObject* playerState)
    {
        if (!playerState)
        {
            return std::nullopt;
        }
        const void* guid = playerState->GetValuePtrByPropertyName(STR("CharacterGuid"));
        return guid ? std::optional<std::string>(GuidToString(guid)) : std::nullopt;
    }
} // namespace reading
