/*
 * Implements the four functions offered to Lua scripts and registers them under their own names.
 * Each reads its arguments through the Lua wrapper and works on engine objects through their
 * reflection data: properties are looked up by name along the class chain, and value addresses
 * come from property offsets. Each normal return pushes one result. AddPoliceSuspect checks every
 * property it will read or write before it grows or writes the suspects array, so a refusal leaves
 * the array as it was. EnqueueWebhookEvent converts a script table to JSON and pushes the event
 * onto the shared event queue.
 */
#include "lua/LuaFunctions.hpp"

#include "hooks/EventQueue.hpp"
#include "lua/LuaJson.hpp"
#include "util/ClientLogText.hpp"
#include "util/TextConversion.hpp"
#include "util/UnixTime.hpp"
#include "util/Utf8Repair.hpp"

#include <RC/Output.hpp>
#include <RC/Unreal.hpp>

#include <cstring>

using RC::LuaMadeSimple::Lua;
using namespace RC::Unreal;

namespace
{
    // Raises a Lua error for a value that is not the platform's object value.
    UObject* ReadObject(const Lua& lua) { return lua.get_userdata<RC::LuaType::UObject>(1, false).get_remote_cpp_object(); }

    // The address of the property's value inside a container, either an object or a struct
    // element, found from the property's offset within it.
    uint8_t* AddressOf(void* container, const FProperty& property)
    {
        return property.ContainerPtrToValuePtr<uint8_t>(container);
    }

    // Bytes in one engine vector: three components of 8 bytes (double) from major version 5 on, or
    // of 4 bytes (float) before that, so 24 or 12.
    int32_t EngineVectorSize() { return 3 * (Version::Major >= 5 ? 8 : 4); }

    // A member fits when it lies wholly inside the element and is of the kind written into it.
    bool FitsIn(const FProperty& member, int32_t elementSize, int32_t size)
    {
        // Example: elementSize 32 and size 24 allow offsets 0 to 8; offset 16 fails because 16 is
        // greater than 32 - 24. Comparing against elementSize - size avoids adding the offset and
        // the size together.
        return member.GetElementSize() == size && member.GetOffset_Internal() >= 0 &&
               member.GetOffset_Internal() <= elementSize - size;
    }

    bool IsEngineVector(const FProperty& property)
    {
        const auto* structProperty = CastField<FStructProperty>(&property);
        // The struct must be named Vector and have the size this engine version gives it, so
        // copying EngineVectorSize bytes reads or writes exactly one vector.
        return structProperty && structProperty->GetStruct() && structProperty->GetStruct()->GetName() == STR("Vector") &&
               property.GetElementSize() == EngineVectorSize();
    }

    // A refusal of AddPoliceSuspect: its line and the result false.
    int Refuse(const Lua& lua, const RC::CharType* line)
    {
        RC::Output::send(3, line);
        lua.set_bool(false);
        return 1;
    }
} // namespace

int ExportStructAsText(const Lua& lua)
{
    if (lua.get_stack_size() < 2)
    {
        lua.throw_error("Function 'UScriptStruct:GetStructTextItem' cannot be called with 1 parameters.");
    }
    UObject* const object = ReadObject(lua);
    const std::string name = lua.get_string(1);
    // The name is looked up along the object's class chain. A null object skips the lookup and
    // gives the empty string, the same as an unknown name.
    const FProperty* property = object ? object->GetPropertyByNameInChain(Utf8ToWide(name)) : nullptr;
    if (!property)
    {
        lua.set_string("");
        return 1;
    }
    FString text;
    // The engine writes the value stored at the property's address in the object as text, with no
    // default value to compare against and no port flags.
    property->ExportTextItem(text, AddressOf(object, *property), nullptr, object, 0, nullptr);
    lua.set_string(WideToUtf8(text.View()));
    return 1;
}

int EnqueueWebhookEvent(const Lua& lua)
{
    if (lua.get_stack_size() < 2)
    {
        lua.throw_error("EnqueueWebhookEvent requires 2 arguments: event_name, data_table");
    }
    // Made valid once, so that the event and its log line show the same name.
    const std::string name = RepairUtf8(lua.get_string(1));
    if (!lua.is_table(1))
    {
        RC::Output::send(3, STR("EnqueueWebhookEvent: second argument must be a table\n"));
        lua.set_bool(false);
        return 1;
    }
    // An array-shaped table (keys exactly 1..n, such as {10, 20}) converts to a JSON array and is
    // refused below. An empty table converts to an object and is accepted with empty data.
    boost::json::value data = LuaTableToJson(lua.get_lua_state(), 1);
    if (!data.is_object())
    {
        RC::Output::send(3, STR("EnqueueWebhookEvent: data must be a JSON object\n"));
        lua.set_bool(false);
        return 1;
    }
    boost::json::object event;
    event.reserve(4);
    event.emplace("hook", name);
    event.emplace("timestamp", CurrentUnixTime());
    event.emplace("data", std::move(data.get_object()));
    EventQueue::Instance().Push(std::move(event));
    // A script may have taken the name from a request: its control characters go percent-encoded,
    // as in the lines of the servers, so that it cannot end the line or reach the console as an escape.
    RC::Output::send(2, STR("EnqueueWebhookEvent: queued event '{}'\n"), ClientTextToWide(name));
    lua.set_bool(true);
    return 1;
}

int AddPoliceSuspect(const Lua& lua)
{
    RC::Output::send(2, STR("AddPoliceSuspect: entered\n"));
    if (lua.get_stack_size() < 2)
    {
        lua.throw_error("AddPoliceSuspect requires 2 arguments: policeObject, characterObject");
    }
    RC::Output::send(2, STR("AddPoliceSuspect: getting args\n"));
    UObject* const police = ReadObject(lua);
    UObject* const character = ReadObject(lua);
    if (!police || !character)
    {
        return Refuse(lua, STR("AddPoliceSuspect: null police or character\n"));
    }
    // The suspects list is found by name along the police object's class chain and must be a
    // reflected array of structs. The element size used below comes from that inner property.
    FProperty* const suspects = police->GetPropertyByNameInChain(STR("Net_Suspects"));
    if (!suspects)
    {
        return Refuse(lua, STR("AddPoliceSuspect: Net_Suspects property not found\n"));
    }
    const auto* const arrayProperty = CastField<FArrayProperty>(suspects);
    if (!arrayProperty)
    {
        return Refuse(lua, STR("AddPoliceSuspect: Net_Suspects is not an array\n"));
    }
    const FProperty* const inner = arrayProperty->GetInner();
    if (!inner)
    {
        return Refuse(lua, STR("AddPoliceSuspect: inner property is null\n"));
    }
    const auto* const innerStruct = CastField<FStructProperty>(inner);
    UScriptStruct* const suspectType = innerStruct ? innerStruct->GetStruct() : nullptr;
    if (!suspectType)
    {
        return Refuse(lua, STR("AddPoliceSuspect: inner struct is null\n"));
    }
    const int32_t elementSize = inner->GetElementSize();

    // Every member that will be written or read is checked before the array changes.
    const FProperty* const characterMember = suspectType->GetPropertyByNameInChain(STR("Character"));
    // A missing Character member is allowed and stays zeroed. A Character member that exists must
    // be an object reference exactly one pointer wide that lies inside the element.
    if (characterMember &&
        (!CastField<FObjectProperty>(characterMember) || !FitsIn(*characterMember, elementSize, sizeof(UObject*))))
    {
        return Refuse(lua, STR("AddPoliceSuspect: Character is not an object reference\n"));
    }
    const FProperty* const relativeLocation = character->GetPropertyByNameInChain(STR("RelativeLocation"));
    const FProperty* const lastSeenLocation = suspectType->GetPropertyByNameInChain(STR("LastSeenLocation"));
    // RelativeLocation is only read from the character, so only its type is checked.
    // LastSeenLocation is written into the element, so it must also fit inside it.
    if (relativeLocation && !IsEngineVector(*relativeLocation))
    {
        return Refuse(lua, STR("AddPoliceSuspect: RelativeLocation is not a vector\n"));
    }
    if (lastSeenLocation &&
        (!IsEngineVector(*lastSeenLocation) || !FitsIn(*lastSeenLocation, elementSize, EngineVectorSize())))
    {
        return Refuse(lua, STR("AddPoliceSuspect: LastSeenLocation is not a vector\n"));
    }

    // The property's value is the array header itself: its data pointer, element count and
    // capacity are edited in place.
    auto& array = *reinterpret_cast<FScriptArray*>(AddressOf(police, *suspects));
    if (array.NumElements >= array.MaxElements)
    {
        // Grows by five slots. The capacity is computed in 64 bits so that capacity times element
        // size does not overflow before the size_t cast. Example: 3 of 3 slots full with 32-byte
        // elements gives capacity 8 and a 256-byte block.
        const int64_t capacity = int64_t{array.NumElements} + 5;
        void* const grown = FMemory::Realloc(array.Data, static_cast<size_t>(capacity * elementSize), 8);
        if (!grown)
        {
            // Data and MaxElements have not been changed yet, so the header still describes the
            // old block.
            return Refuse(lua, STR("AddPoliceSuspect: realloc failed\n"));
        }
        array.Data = grown;
        array.MaxElements = static_cast<int32_t>(capacity);
    }
    // The new element goes right after the last one. It is zeroed, so every member not set below
    // reads as zero or null.
    uint8_t* const element = static_cast<uint8_t*>(array.Data) + int64_t{array.NumElements} * elementSize;
    ++array.NumElements;
    std::memset(element, 0, static_cast<size_t>(elementSize));

    if (characterMember)
    {
        UObject* const reference = character;
        // The pointer is copied byte by byte into the member's slot, which was checked to be
        // exactly one pointer wide.
        std::memcpy(AddressOf(element, *characterMember), &reference, sizeof(reference));
        RC::Output::send(2, STR("AddPoliceSuspect: Character set\n"));
    }
    // The vector is copied only when both members exist; otherwise LastSeenLocation stays zero.
    if (relativeLocation && lastSeenLocation)
    {
        std::memcpy(AddressOf(element, *lastSeenLocation), AddressOf(character, *relativeLocation),
                    static_cast<size_t>(EngineVectorSize()));
        RC::Output::send(2, STR("AddPoliceSuspect: LastSeenLocation set\n"));
    }
    RC::Output::send(2, STR("AddPoliceSuspect: suspect added (total: {})\n"), array.NumElements);
    lua.set_bool(true);
    return 1;
}

int IsUObjectSafe(const Lua& lua)
{
    if (lua.get_stack_size() < 1)
    {
        lua.throw_error("IsUObjectSafe requires 1 argument: UObject");
    }
    const UObject* const object = ReadObject(lua);
    constexpr auto Destroyed = static_cast<EObjectFlags>(RF_BeginDestroyed | RF_FinishDestroyed);
    constexpr auto Gone = EInternalObjectFlags::Unreachable | EInternalObjectFlags::PendingKill;
    if (!object || object->HasAnyFlags(Destroyed))
    {
        lua.set_bool(false);
        return 1;
    }
    // An object without a slot in the object array cannot be vouched for.
    const FUObjectItem* const item = FUObjectArray::IndexToObject(object->GetInternalIndex());
    // The unreachable and pending-kill marks are read from the object array entry, not from the
    // object, so both the object's flags and its entry are checked.
    lua.set_bool(item && !item->HasAnyFlags(Gone));
    return 1;
}

void RegisterLuaFunctions(const Lua& lua)
{
    // These are the global names scripts call; each native receives the wrapper for the calling
    // state.
    lua.register_function("ExportStructAsText", &ExportStructAsText);
    lua.register_function("EnqueueWebhookEvent", &EnqueueWebhookEvent);
    lua.register_function("AddPoliceSuspect", &AddPoliceSuspect);
    lua.register_function("IsUObjectSafe", &IsUObjectSafe);
}
