#pragma once

// How every extractor reads a hooked call and the game objects behind it. The game's types
// are known only by their members' names, so each read goes through reflection, is looked
// up anew at every call and never raises an error for something missing: a missing place
// comes back null (or empty) and the extractor decides whether that drops the event.

#include <RC/String.hpp>
#include <RC/Unreal/FFrame.hpp>
#include <RC/Unreal/FProperty.hpp>
#include <RC/Unreal/TArray.hpp>
#include <RC/Unreal/UObject.hpp>
#include <RC/Unreal/UStruct.hpp>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace reading
{
    // ---- The call ----

    // The function whose call is hooked: the frame's current native function, else the
    // function stored in the machine word just before the frame's code position.
    RC::Unreal::UFunction* ExecutingFunction(const RC::Unreal::FFrame& frame);

    enum class Lookup
    {
        Own,     // the function's own parameters
        InChain, // also those of its super functions
    };

    RC::Unreal::FProperty* FindParameter(const RC::Unreal::UFunction& function, RC::StringViewType name, Lookup lookup);

    // Where the parameter's value lies in the frame's parameter block; null without a block.
    const void* ParameterValue(const RC::Unreal::FFrame& frame, const RC::Unreal::FProperty& parameter);

    // Both steps for a parameter that may be absent: null when the function lacks it or the
    // frame has no parameter block.
    const void* OptionalParameter(const RC::Unreal::FFrame& frame, const RC::Unreal::UFunction& function,
                                  RC::StringViewType name, Lookup lookup);

    // The lines an extractor logs when its required parameter cannot be read; a null text
    // fails silently.
    struct OpeningLines
    {
        int level = 3;
        const RC::CharType* noFunction = nullptr;
        const RC::CharType* noParameter = nullptr;
        const RC::CharType* noParameterBlock = nullptr;
    };

    struct CallParameter
    {
        RC::Unreal::UFunction* function;
        const RC::Unreal::FProperty* property;
        const void* value;
    };

    // The opening of most extractors: the executing function, the parameter it cannot do
    // without and that parameter's place in the parameter block; nothing, after the line
    // that `lines` gives, when one of the three is missing.
    std::optional<CallParameter> RequiredParameter(const RC::Unreal::FFrame& frame, RC::StringViewType name,
                                                   Lookup lookup, const OpeningLines& lines = {});

    struct CallObject
    {
        RC::Unreal::UFunction* function;
        RC::Unreal::UObject* object;
    };

    // The same for an object parameter, whose null reference is logged and fails like a
    // missing parameter block.
    std::optional<CallObject> RequiredObjectParameter(const RC::Unreal::FFrame& frame, RC::StringViewType name,
                                                      Lookup lookup, const OpeningLines& lines = {});

    // ---- Members ----

    // A member's place with the property that describes it; both null when it is missing.
    struct Member
    {
        const RC::Unreal::FProperty* property = nullptr;
        const void* value = nullptr;

        explicit operator bool() const { return value != nullptr; }
    };

    // The object's member found by its address (in chain); null when missing.
    const void* MemberByAddress(RC::Unreal::UObject& object, RC::StringViewType name);
    // The object's member found by its property (in chain): the object's address plus the
    // property's offset.
    Member MemberByProperty(RC::Unreal::UObject& object, RC::StringViewType name);

    // The structure type of a structure property; null for incomplete reflection data and
    // for a property of any other kind.
    const RC::Unreal::UScriptStruct* StructTypeOf(const RC::Unreal::FProperty* property);

    // One structure value with its type; members are found on the type in chain.
    struct StructValue
    {
        const RC::Unreal::UScriptStruct* type = nullptr;
        const void* data = nullptr;

        // The structure held by a member or parameter; without a type no member is readable.
        static StructValue Of(const Member& holder) { return {StructTypeOf(holder.property), holder.value}; }

        explicit operator bool() const { return type != nullptr && data != nullptr; }
        Member operator[](RC::StringViewType name) const;
    };

    // ---- Engine values, read in place ----

    bool ReadBool(const void* place);        // one byte, true unless zero
    uint64_t ReadByte(const void* place);    // unsigned 8 bits
    int64_t ReadInt32(const void* place);    // signed 32 bits, sign-extended
    uint64_t ReadUInt32(const void* place);  // unsigned 32 bits, zero-extended
    int64_t ReadInt64(const void* place);    // signed 64 bits
    double ReadFloat(const void* place);     // single precision, widened exactly
    // The float as an event value: its exact double, null when it is infinite or not a number.
    boost::json::value FloatToJson(const void* place);
    RC::Unreal::UObject* ReadObject(const void* place);
    // An engine string's text; nothing when its character pointer is null.
    std::optional<std::string> ReadString(const void* place);
    std::string ReadName(const void* place);
    std::string ReadGuid(const void* place);

    // ---- Locations and vectors ----

    struct Vector
    {
        double X;
        double Y;
        double Z;
    };

    // Three floats below engine 5.0, three doubles from 5.0 on, by the running engine.
    Vector ReadVector(const void* place);

    // Rounded half away from zero; a result outside 32 bits, or not a number, is the lowest
    // 32-bit value.
    int32_t RoundLocationComponent(double component);

    // {"X", "Y", "Z"} as rounded integers.
    boost::json::object LocationToJson(const void* vector);
    // {"X", "Y", "Z"} as unrounded doubles, null where a component is infinite or not a number.
    boost::json::object VectorToJson(const void* vector);

    // ---- Money ----

    // The signed 64-bit "BaseValue" of a money structure; nothing without its type or member.
    std::optional<int64_t> ReadMoney(const StructValue& money);
    // {"BaseValue": n}, the object form of a money value.
    boost::json::object MoneyObject(int64_t baseValue);

    // ---- Arrays ----

    // An engine array's header as it stands: storage pointer, count and capacity.
    RC::Unreal::FScriptArray ReadScriptArray(const void* place);

    // An engine array reached by property. Its element property and count are read once;
    // the storage pointer is read again for every element.
    class EngineArray
    {
    public:
        // Absent when the storage pointer or the element property is null.
        static std::optional<EngineArray> At(const Member& array);

        int32_t Num() const { return count; }
        // The type of structure elements; null when the elements are no structures of a
        // known type.
        const RC::Unreal::UScriptStruct* ElementType() const { return StructTypeOf(inner); }
        // The element's place; null when the storage has gone meanwhile.
        const void* Element(int32_t index) const;
        // The element as a structure value.
        StructValue StructElement(int32_t index) const { return {ElementType(), Element(index)}; }

    private:
        EngineArray(const void* array, const RC::Unreal::FProperty* inner, int32_t count)
            : array(array), inner(inner), count(count)
        {
        }

        const void* array;
        const RC::Unreal::FProperty* inner;
        int32_t count;
    };

    // ---- Players ----

    // The GUID text of a player's character or controller: its "PlayerState" (by address,
    // in chain), then that player state's own "CharacterGuid". Nothing on any null or gap.
    std::optional<std::string> PlayerGuidOf(RC::Unreal::UObject* characterOrController);
    // The player state's own "CharacterGuid" as GUID text.
    std::optional<std::string> CharacterGuidOf(RC::Unreal::UObject* playerState);

    // ---- Writing the payload ----

    // Sets `key` from the value at `place` when the place is known; a reader that answers
    // an optional (a string) writes only when it holds a value. A present key keeps its
    // position and takes the new value.
    template <typename Reader>
    void WriteIfFound(boost::json::object& payload, std::string_view key, const void* place, Reader read)
    {
        if (!place)
        {
            return;
        }
        auto value = read(place);
        static_assert(!std::is_floating_point_v<decltype(value)>,
                      "a float is written with FloatToJson, which keeps NaN and infinities out of the JSON");
        if constexpr (std::is_same_v<decltype(value), std::optional<std::string>>)
        {
            if (value)
            {
                payload.insert_or_assign(key, std::move(*value));
            }
        }
        else
        {
            payload.insert_or_assign(key, std::move(value));
        }
    }
} // namespace reading
