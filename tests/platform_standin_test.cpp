// The platform stand-in is what every other test stands on, so its own behaviour is pinned
// here: log output, layout, values, hooked calls, the tick, exports and the Lua wrapper.

#include <RC/LuaMadeSimple.hpp>
#include <RC/Output.hpp>
#include <RC/StandIn/Builder.hpp>
#include <RC/StandIn/Engine.hpp>
#include <RC/StandIn/LogCapture.hpp>
#include <RC/StandIn/Text.hpp>
#include <RC/Unreal.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace RC;
using namespace RC::StandIn;
using namespace RC::Unreal;

namespace
{
    // An output device that appends each line it receives, with its level, to a vector the test
    // owns; that vector must outlive the device's registration.
    class RecordingDevice : public Output::OutputDevice
    {
    public:
        explicit RecordingDevice(std::vector<LogLine>& lines) : Lines(lines) {}
        // Copies the text, because the view is only known to be valid during the call.
        void receive(StringViewType text, int level) override { Lines.push_back({level, StringType(text)}); }

    private:
        std::vector<LogLine>& Lines;
    };
} // namespace

TEST(Output, LineWithoutArgumentsGoesOutUnchanged)
{
    LogCapture log;
    // With no arguments the text is not used as a format string, so '{}' and '{0}' reach the log
    // as written.
    Output::send(3, STR("braces {} stay {0} as they are\n"));
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{{3, STR("braces {} stay {0} as they are\n")}}));
}

TEST(Output, ArgumentsFillPlaceholdersAndEveryDeviceReceivesTheLine)
{
    std::vector<LogLine> second;
    // add_device returns a reference that is used below to remove the recorder, so it does not
    // stay registered past this test and its local vector.
    auto& device = Output::DefaultTargets::add_device(std::make_unique<RecordingDevice>(second));
    LogCapture first;
    Output::send(2, STR("[{}] {} of {} at {}"), StringType(STR("mod")), 7, uint64_t{18446744073709551615ull}, 10.005f);
    Output::DefaultTargets::remove_device(device);

    // The largest uint64_t prints in full, and the float prints as 10.005 instead of with fixed
    // decimals.
    const LogLine expected{2, STR("[mod] 7 of 18446744073709551615 at 10.005")};
    EXPECT_EQ(first.Lines(), std::vector<LogLine>{expected});
    EXPECT_EQ(second, std::vector<LogLine>{expected});
}

TEST(Builder, LaysMembersOutWithNaturalAlignment)
{
    // For Inner, Flag takes offset 0 and Big is aligned to 8, giving size 16 and alignment 8.
    auto* inner = StructBuilder(STR("/Script/Test"), STR("Inner")).Add(STR("Flag"), Type::Byte()).Add(STR("Big"), Type::Int64()).Build();
    auto* outer = StructBuilder(STR("/Script/Test"), STR("Outer"))
                      .Add(STR("A"), Type::Bool())
                      .Add(STR("B"), Type::Int32())
                      .Add(STR("C"), Type::Byte())
                      .Add(STR("D"), Type::Struct(inner))
                      .Add(STR("E"), Type::Float())
                      .Build();
    EXPECT_EQ(inner->GetPropertiesSize(), 16);
    EXPECT_EQ(inner->GetMinAlignment(), 8);
    // Worked layout: A is a bool at 0, B is an int32 rounded up to 4, and C is a byte at 8. D
    // needs alignment 8, so it skips to 16 and takes 16 bytes up to 32. E is a float at 32, and
    // the end at 36 rounds up to the alignment of 8, giving 40.
    const std::vector<std::pair<const char16_t*, int32_t>> offsets = {
        {STR("A"), 0}, {STR("B"), 4}, {STR("C"), 8}, {STR("D"), 16}, {STR("E"), 32}};
    for (auto [name, offset] : offsets)
    {
        EXPECT_EQ(outer->GetPropertyByName(name)->GetOffset_Internal(), offset) << ToUtf8(name);
    }
    EXPECT_EQ(outer->GetPropertiesSize(), 40);

    // Class members follow the engine object's own fields; a subclass's follow its super's.
    auto* base = ClassBuilder(STR("/Script/Test"), STR("Base")).Add(STR("X"), Type::Byte()).Build();
    auto* derived = ClassBuilder(STR("/Script/Test"), STR("Derived")).Super(base).Add(STR("Y"), Type::Int64()).Build();
    // The first class member sits at or past sizeof(UObject), after the engine object's own
    // fields.
    EXPECT_GE(base->GetPropertyByName(STR("X"))->GetOffset_Internal(), static_cast<int32_t>(sizeof(UObject)));
    // GetPropertyByName sees only the class's own members; GetPropertyByNameInChain also searches
    // super classes and returns the very same property object.
    EXPECT_EQ(derived->GetPropertyByName(STR("X")), nullptr);
    EXPECT_EQ(derived->GetPropertyByNameInChain(STR("X")), base->GetPropertyByName(STR("X")));
    // Y is an int64, so its offset is a multiple of 8, and it lies after the super's X.
    EXPECT_EQ(derived->GetPropertyByName(STR("Y"))->GetOffset_Internal() % 8, 0);
    EXPECT_GT(derived->GetPropertyByName(STR("Y"))->GetOffset_Internal(), base->GetPropertyByName(STR("X"))->GetOffset_Internal());
}

TEST(Builder, VectorLayoutFollowsTheEngineVersion)
{
    // The version is global and read when a struct is built: 4.27 gives 12-byte vectors and
    // 16-byte quats, which are float components, while 5.0 gives 24 and 32 bytes.
    Version::Major = 4;
    Version::Minor = 27;
    auto* old = StructBuilder(STR("/Script/Test"), STR("OldPlace")).Add(STR("Where"), Type::Vector()).Add(STR("Turn"), Type::Quat()).Build();
    Version::Major = 5;
    Version::Minor = 0;
    auto* current = StructBuilder(STR("/Script/Test"), STR("NewPlace")).Add(STR("Where"), Type::Vector()).Add(STR("Turn"), Type::Quat()).Build();

    EXPECT_EQ(old->GetPropertyByName(STR("Where"))->GetElementSize(), 12);
    EXPECT_EQ(old->GetPropertyByName(STR("Turn"))->GetElementSize(), 16);
    EXPECT_EQ(current->GetPropertyByName(STR("Where"))->GetElementSize(), 24);
    EXPECT_EQ(current->GetPropertyByName(STR("Turn"))->GetElementSize(), 32);

    // alignas(8) lets the quat's double components be read in place from the buffer.
    alignas(8) uint8_t value[64] = {};
    ValueRef::Of(current, value)[STR("Turn")].Set(QuatValue{0.5, -0.25, 2, 1});
    // The Turn offset comes from the built struct, so the read follows whatever layout the builder
    // chose.
    const auto* quat = reinterpret_cast<const FQuat*>(value + current->GetPropertyByName(STR("Turn"))->GetOffset_Internal());
    EXPECT_EQ(quat->X(), 0.5);
    EXPECT_EQ(quat->W(), 1.0);

    // Major is back to 4 before writing into old's layout, and the buffer is cleared so no bytes
    // of the quat remain.
    Version::Major = 4;
    std::memset(value, 0, sizeof(value));
    ValueRef::Of(old, value)[STR("Where")].Set(VectorValue{100.5, -20.25, 3});
    float components[3];
    // Where is old's first member, so its three floats start at the beginning of the buffer.
    std::memcpy(components, value, sizeof(components));
    EXPECT_EQ(components[0], 100.5f);
    EXPECT_EQ(components[1], -20.25f);
    EXPECT_EQ(components[2], 3.0f);
}

TEST(Builder, ValuesAreWrittenAndReadByKind)
{
    auto* money = StructBuilder(STR("/Script/Test"), STR("Money")).Add(STR("BaseValue"), Type::Int64()).Build();
    auto* thing = ClassBuilder(STR("/Script/Test"), STR("Thing")).Build();
    auto* holder = ClassBuilder(STR("/Script/Test"), STR("Holder"))
                       .Add(STR("Count"), Type::Int32())
                       .Add(STR("Flags"), Type::UInt32())
                       .Add(STR("Damage"), Type::Float())
                       .Add(STR("Key"), Type::Name())
                       .Add(STR("Owner"), Type::String())
                       .Add(STR("Id"), Type::Guid())
                       .Add(STR("Pay"), Type::Struct(money))
                       .Add(STR("Things"), Type::Array(Type::Object(thing)))
                       .Add(STR("Other"), Type::Object(thing))
                       .Build();
    auto* object = NewObject(holder);
    auto* part = NewObject(thing);
    auto value = ValueRef::Of(object);

    value[STR("Count")].Set(-5);
    // 0xFFFFFFFFu fits the UInt32 member; a value outside Count's int32 range throws instead, as
    // checked at the end.
    value[STR("Flags")].Set(0xFFFFFFFFu);
    // 0.1 is a double; the float member stores it rounded, so it reads back equal to 0.1f.
    value[STR("Damage")].Set(0.1);
    value[STR("Key")].Set(STR("cargo_wood"));
    value[STR("Id")].Set(GuidValue{1, 2, 3, 10});
    // 5000000000 needs more than 32 bits, so this checks that the nested Int64 member keeps all
    // 64.
    value[STR("Pay")][STR("BaseValue")].Set(int64_t{5000000000});
    value[STR("Other")].Set(part);

    // The typed pointers read raw member memory, which checks that each kind was written in its
    // native representation.
    EXPECT_EQ(*object->GetValuePtrByPropertyNameInChain<int32_t>(STR("Count")), -5);
    EXPECT_EQ(*object->GetValuePtrByPropertyNameInChain<uint32_t>(STR("Flags")), 0xFFFFFFFFu);
    EXPECT_EQ(*object->GetValuePtrByPropertyNameInChain<float>(STR("Damage")), 0.1f);
    EXPECT_EQ(object->GetValuePtrByPropertyNameInChain<FName>(STR("Key"))->ToString(), STR("cargo_wood"));
    EXPECT_EQ(value[STR("Id")].AsGuid(), (GuidValue{1, 2, 3, 10}));
    EXPECT_EQ(value[STR("Pay")][STR("BaseValue")].AsInt(), 5000000000);
    EXPECT_EQ(value[STR("Other")].AsObject(), part);

    // An unset engine string holds no characters; an empty text that was set holds a terminator.
    EXPECT_EQ(object->GetValuePtrByPropertyNameInChain<FString>(STR("Owner"))->GetCharArray(), nullptr);
    // Setting empty text allocates a buffer that holds only the terminator, so GetCharArray goes
    // from nullptr to a pointer to a zero character.
    value[STR("Owner")].Set(STR(""));
    ASSERT_NE(object->GetValuePtrByPropertyNameInChain<FString>(STR("Owner"))->GetCharArray(), nullptr);
    EXPECT_EQ(object->GetValuePtrByPropertyNameInChain<FString>(STR("Owner"))->GetCharArray()[0], u'\0');

    // Likewise an array: no storage until set, storage even for no elements once set.
    auto things = value[STR("Things")];
    // IsNull is true until storage exists, and SetNum(0) creates storage with no elements.
    EXPECT_TRUE(things.IsNull());
    things.SetNum(0);
    EXPECT_FALSE(things.IsNull());
    // Add appends an element and returns it for setting; a nullptr object element is allowed.
    things.Add().Set(part);
    things.Add().Set(nullptr);
    const auto* array = object->GetValuePtrByPropertyNameInChain<FScriptArray>(STR("Things"));
    EXPECT_EQ(array->Num(), 2);
    EXPECT_EQ(static_cast<UObject**>(array->GetData())[0], part);
    EXPECT_EQ(static_cast<UObject**>(array->GetData())[1], nullptr);

    // Fixture mistakes fail loudly.
    EXPECT_THROW(value[STR("Count")].Set(STR("text")), std::invalid_argument);
    // An unknown member name throws at lookup, before any Set.
    EXPECT_THROW(value[STR("Missing")], std::invalid_argument);
    // Other is typed as a Thing object, so assigning a Holder throws invalid_argument.
    EXPECT_THROW(value[STR("Other")].Set(object), std::invalid_argument);
    // 1 << 40 does not fit Count's int32, so Set throws out_of_range instead of truncating.
    EXPECT_THROW(value[STR("Count")].Set(int64_t{1} << 40), std::out_of_range);
}

TEST(Builder, ExportTextGivesTheEngineTextForms)
{
    auto* inner = StructBuilder(STR("/Script/Test"), STR("Pair")).Add(STR("Left"), Type::Int32()).Add(STR("Name"), Type::String()).Build();
    auto* holder = ClassBuilder(STR("/Script/Test"), STR("Exported"))
                       .Add(STR("Flag"), Type::Bool())
                       .Add(STR("Count"), Type::Int32())
                       .Add(STR("Damage"), Type::Float())
                       .Add(STR("Key"), Type::Name())
                       .Add(STR("Label"), Type::String())
                       .Add(STR("Id"), Type::Guid())
                       .Add(STR("Where"), Type::Vector())
                       .Add(STR("Pair"), Type::Struct(inner))
                       .Add(STR("Numbers"), Type::Array(Type::Int32()))
                       .Add(STR("Nobody"), Type::Object())
                       .Build();
    auto* object = NewObject(holder);
    auto value = ValueRef::Of(object);
    value[STR("Flag")].Set(true);
    value[STR("Count")].Set(-3);
    value[STR("Damage")].Set(12.75);
    value[STR("Key")].Set(STR("wood"));
    value[STR("Label")].Set(STR("say \"hi\""));
    value[STR("Id")].Set(GuidValue{1, 2, 3, 0xABCDEF01});
    value[STR("Where")].Set(VectorValue{1, -2.5, 0});
    value[STR("Pair")][STR("Left")].Set(7);
    value[STR("Pair")][STR("Name")].Set(STR("x"));
    value[STR("Numbers")].SetNum(2);
    // Only element 1 is set, and element 0 keeps 0, which shows up as (0,9) below.
    value[STR("Numbers")][1].Set(9);

    // Expected export text per kind: bools as True, floats with six decimals, and strings quoted
    // with inner quotes escaped. GUIDs are 32 hex digits, structs are (Name=value,...), arrays are
    // (a,b), and a null object is None.
    const std::vector<std::pair<const char16_t*, const char16_t*>> cases = {
        {STR("Flag"), STR("True")},
        {STR("Count"), STR("-3")},
        {STR("Damage"), STR("12.750000")},
        {STR("Key"), STR("wood")},
        {STR("Label"), STR("\"say \\\"hi\\\"\"")},
        {STR("Id"), STR("000000010000000200000003ABCDEF01")},
        {STR("Where"), STR("(X=1.000000,Y=-2.500000,Z=0.000000)")},
        {STR("Pair"), STR("(Left=7,Name=\"x\")")},
        {STR("Numbers"), STR("(0,9)")},
        {STR("Nobody"), STR("None")},
    };
    for (auto [member, text] : cases)
    {
        auto* property = object->GetPropertyByNameInChain(member);
        FString exported;
        // Exports the value found at this property's offset inside object into exported.
        property->ExportTextItem(exported, property->ContainerPtrToValuePtr(object), nullptr, object, 0, nullptr);
        EXPECT_EQ(StringType(*exported), text) << ToUtf8(member);
    }
}

namespace
{
    // Records what each callback saw, in call order: its label, the frame's native function, the
    // pointer stored just before the frame's code, and the frame's locals.
    struct CallRecord
    {
        std::vector<std::string> order;
        std::vector<UFunction*> nativeFunctions;
        std::vector<UFunction*> functionsBeforeCode;
        std::vector<uint8_t*> locals;
    };

    UnrealScriptFunctionCallable Recorder(CallRecord& record, std::string label)
    {
        return [&record, label](UnrealScriptFunctionCallableContext& context, void*) {
            record.order.push_back(label);
            record.nativeFunctions.push_back(context.TheStack.CurrentNativeFunction());
            UFunction* before = nullptr;
            // Reads the UFunction pointer stored right before Code(); memcpy is used because the
            // code position need not be aligned for a pointer.
            std::memcpy(&before, context.TheStack.Code() - sizeof(before), sizeof(before));
            record.functionsBeforeCode.push_back(before);
            record.locals.push_back(context.TheStack.Locals());
        };
    }
} // namespace

TEST(Hooks, CallRunsPreHooksThenTheBodyThenPostHooksWithTheFrame)
{
    CallRecord record;
    // Hooks on a path may come before the function exists.
    const StringType path = STR("/Script/Test.Pawn:ServerJump");
    // Registers on a path whose function is not built yet; the pre and post callbacks get distinct
    // IDs.
    const auto ids = UObjectGlobals::RegisterHook(path, Recorder(record, "pre"), Recorder(record, "post"), nullptr);
    EXPECT_NE(ids.first, ids.second);

    auto* pawn = ClassBuilder(STR("/Script/Test"), STR("Pawn"))
                     .Function(STR("ServerJump"), {{STR("Height"), Type::Int32()}},
                               [&](UObject*, FFrame& frame, void*) {
                                   record.order.push_back("body");
                                   // Locals can be null in some frame shapes; when present, the
                                   // body overwrites Height, the only parameter, with 99.
                                   if (frame.Locals())
                                   {
                                       *reinterpret_cast<int32_t*>(frame.Locals()) = 99;
                                   }
                               })
                     .Build();
    auto* function = pawn->FindFunctionByName(STR("ServerJump"));
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function->GetPathName(), path);

    auto* object = NewObject(pawn);
    ParamBlock params(function);
    params[STR("Height")].Set(3);
    ProcessEvent(object, function, params.Data());
    // Both callbacks see the function as the native function and before the code, and the post
    // callback's locals are the parameter block itself, which the body changed to 99.
    EXPECT_EQ(record.order, (std::vector<std::string>{"pre", "body", "post"}));
    EXPECT_EQ(record.nativeFunctions, (std::vector<UFunction*>{function, function}));
    EXPECT_EQ(record.functionsBeforeCode, (std::vector<UFunction*>{function, function}));
    EXPECT_EQ(record.locals[1], params.Data());
    EXPECT_EQ(params[STR("Height")].AsInt(), 99);

    // Frames that lack the native function, the function before the code or the parameters.
    record = {};
    // The first shape drops the native function and the second drops the code pointer and locals,
    // as the recorded entries, two per call, show.
    ProcessEvent(object, function, params.Data(), FrameShape{false, true, true});
    ProcessEvent(object, function, params.Data(), FrameShape{true, false, false});
    EXPECT_EQ(record.nativeFunctions, (std::vector<UFunction*>{nullptr, nullptr, function, function}));
    EXPECT_EQ(record.functionsBeforeCode, (std::vector<UFunction*>{function, function, nullptr, nullptr}));
    EXPECT_EQ(record.locals[2], nullptr);

    // After unregistering both IDs only the body runs, and no callback remains on the path.
    UObjectGlobals::UnregisterHook(path, ids);
    record = {};
    object->ProcessEvent(function, params.Data());
    EXPECT_EQ(record.order, (std::vector<std::string>{"body"}));
    EXPECT_EQ(HookCount(path), (std::pair<size_t, size_t>{0, 0}));
}

TEST(Hooks, AnExceptionLeavingACallbackIsLoggedAndTheCallGoesOn)
{
    auto* pawn = ClassBuilder(STR("/Script/Test"), STR("Walker")).Function(STR("ServerWalk"), {}).Build();
    auto* function = pawn->FindFunctionByName(STR("ServerWalk"));
    int calls = 0;
    // The first registration has a pre callback that throws a std::exception and a post callback
    // that counts; the second has a pre callback that throws an int and an empty post callback.
    UObjectGlobals::RegisterHook(
        function->GetPathName(), [](UnrealScriptFunctionCallableContext&, void*) { throw std::runtime_error("boom"); },
        [&](UnrealScriptFunctionCallableContext&, void*) { ++calls; }, nullptr);
    UObjectGlobals::RegisterHook(
        function->GetPathName(), [](UnrealScriptFunctionCallableContext&, void*) { throw 42; }, {}, nullptr);

    LogCapture log;
    NewObject(pawn)->ProcessEvent(function, nullptr);
    // The post callback still runs once after both pre callbacks threw; each throw is logged at
    // level 4, with what() or, for a non-standard exception, a fixed text.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log.Lines(), (std::vector<LogLine>{
                               {4, STR("[Platform] pre callback of /Script/Test.Walker:ServerWalk threw: boom")},
                               {4, STR("[Platform] pre callback of /Script/Test.Walker:ServerWalk threw: an exception of unknown type")},
                           }));
}

TEST(EngineTick, RegisteredCallbacksRunOnEveryTickTheOwnerDrives)
{
    int calls = 0;
    // The options name the owner 'Mod' and the callback 'Counter'; these names appear in failure
    // lines like the one checked below.
    const uint64_t id = Hook::RegisterEngineTickPreCallback(
        [&](Hook::TCallbackIterationData&, UEngine*, float, bool) { ++calls; }, {false, true, STR("Mod"), STR("Counter")});
    // A registration that succeeds returns a nonzero ID, and 0 means failure.
    EXPECT_NE(id, 0u);
    RunEngineTick();
    RunEngineTick();
    EXPECT_EQ(calls, 2);

    // Makes the next registration fail, which returns ID 0.
    FailNextEngineTickRegistrations(1);
    EXPECT_EQ(Hook::RegisterEngineTickPreCallback([](Hook::TCallbackIterationData&, UEngine*, float, bool) {}, {}), 0u);

    Hook::RegisterEngineTickPreCallback(
        [](Hook::TCallbackIterationData&, UEngine*, float, bool) { throw std::runtime_error("tick failed"); },
        {false, true, STR("Mod"), STR("Thrower")});
    LogCapture log;
    // The counter still runs on this tick, so calls reaches 3, and the thrower's exception is
    // logged with owner and callback name.
    RunEngineTick();
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(log.Contains(STR("[Platform] Engine tick callback Thrower of Mod threw: tick failed")));
}

TEST(Objects, FindFirstOfAcceptsTheClassNameWithOrWithoutItsPrefixAndItemsCarryInternalFlags)
{
    auto* gameState = ClassBuilder(STR("/Script/Cindervale"), STR("CindervaleGameState")).Build();
    auto* derived = ClassBuilder(STR("/Script/Cindervale"), STR("ModdedGameState")).Super(gameState).Build();
    // No instance exists yet, so the lookup gives nullptr even for a known class.
    EXPECT_EQ(UObjectGlobals::FindFirstOf(STR("ACindervaleGameState")), nullptr);

    auto* first = NewObject(derived);
    NewObject(gameState);
    // The name is accepted with or without the leading 'A', but not with another letter. An
    // instance of a subclass matches, and the first one created is returned.
    EXPECT_EQ(UObjectGlobals::FindFirstOf(STR("ACindervaleGameState")), first);
    EXPECT_EQ(UObjectGlobals::FindFirstOf(STR("CindervaleGameState")), first);
    EXPECT_EQ(UObjectGlobals::FindFirstOf(STR("XCindervaleGameState")), nullptr);

    // The internal index leads back to the object's array item; an index below 0 or at the array
    // count yields nullptr.
    auto* item = FUObjectArray::IndexToObject(first->GetInternalIndex());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetUObject(), first);
    EXPECT_FALSE(item->HasAnyFlags(EInternalObjectFlags::PendingKill));
    item->SetFlags(EInternalObjectFlags::PendingKill);
    // HasAnyFlags is true when any bit of the mask is set, here PendingKill alone.
    EXPECT_TRUE(item->HasAnyFlags(EInternalObjectFlags::Unreachable | EInternalObjectFlags::PendingKill));
    EXPECT_EQ(FUObjectArray::IndexToObject(-1), nullptr);
    EXPECT_EQ(FUObjectArray::IndexToObject(FUObjectArray::GetObjectArrayNum()), nullptr);

    first->SetFlags(RF_BeginDestroyed);
    EXPECT_TRUE(first->HasAnyFlags(static_cast<EObjectFlags>(0x18000)));
    EXPECT_FALSE(first->HasAnyFlags(RF_NeedLoad));
}

TEST(Memory, ReallocFailsOnRequestAndLeavesTheBlock)
{
    auto* block = static_cast<int*>(FMemory::Malloc(sizeof(int)));
    *block = 7;
    // One failed Realloc returns nullptr and keeps the old block and its contents, so the caller
    // still owns block; the retry moves the value into the grown block.
    FailNextReallocs(1);
    EXPECT_EQ(FMemory::Realloc(block, 64, 8), nullptr);
    EXPECT_EQ(*block, 7);
    auto* grown = static_cast<int*>(FMemory::Realloc(block, 64, 8));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(*grown, 7);
    FMemory::Free(grown);
}

namespace
{
    struct LuaState
    {
        // The state is made in the member initializer so the constructor can open the libraries in
        // it.
        lua_State* state = luaL_newstate();
        LuaState() { luaL_openlibs(state); }
        ~LuaState() { lua_close(state); }
        // The error text of running the chunk, or "" when it ran.
        std::string Run(const char* chunk) const
        {
            if (luaL_dostring(state, chunk) == LUA_OK)
            {
                return "";
            }
            // The message is on top of the stack; it is copied into a std::string before the pop
            // so it survives once Lua no longer holds it.
            std::string error = lua_tostring(state, -1);
            lua_pop(state, 1);
            return error;
        }
    };

    // Expects a UObject userdata, then a label; each get_ call takes the next argument, so the
    // reply's count is how many arguments remain unread, e.g. three arguments give 'left 1'.
    int Describe(const LuaMadeSimple::Lua& lua)
    {
        if (lua.get_stack_size() < 2)
        {
            // throw_error raises a Lua error with exactly this text, which Run returns as the
            // message.
            lua.throw_error("Describe needs 2 arguments");
        }
        auto object = lua.get_userdata<LuaType::UObject>();
        const std::string label = lua.get_string();
        lua.set_string(label + (object.get_remote_cpp_object() ? ": object" : ": null") + " left " +
                       std::to_string(lua.get_stack_size()));
        return 1;
    }

    // An exception leaving a registered function becomes a Lua error carrying what(), and pcall
    // can catch it.
    int Explode(const LuaMadeSimple::Lua&) { throw std::runtime_error("bad conversion"); }

    int PushObject(const LuaMadeSimple::Lua& lua)
    {
        // The class is built on the first call and reused on later calls.
        static auto* cls = ClassBuilder(STR("/Script/Test"), STR("Scripted")).Build();
        // Any argument, even 1, yields a new object; with no argument, a UObject userdata wrapping
        // nullptr is pushed.
        LuaType::UObject::construct(lua, lua.get_stack_size() > 0 ? NewObject(cls) : nullptr);
        return 1;
    }
} // namespace

TEST(LuaWrapper, RegisteredFunctionsReadArgumentsAndTurnExceptionsIntoLuaErrors)
{
    LuaState lua;
    LuaMadeSimple::Lua wrapper(lua.state);
    wrapper.register_function("Describe", &Describe);
    wrapper.register_function("Explode", &Explode);
    wrapper.register_function("MakeObject", &PushObject);

    EXPECT_EQ(lua.Run("result = Describe(MakeObject(1), 'thing', 'extra')"), "");
    lua_getglobal(lua.state, "result");
    EXPECT_STREQ(lua_tostring(lua.state, -1), "thing: object left 1");
    lua_pop(lua.state, 1);

    // MakeObject() with no argument gives a null object, and Describe then reads both of its two
    // arguments, leaving 0.
    EXPECT_EQ(lua.Run("assert(Describe(MakeObject(), 'none') == 'none: null left 0')"), "");
    EXPECT_EQ(lua.Run("Describe(1)"), "Describe needs 2 arguments");
    // A table in place of a UObject gives a Lua error that names the stack index.
    EXPECT_EQ(lua.Run("Describe({}, 'x')"), "expected a UObject value at stack index 1");
    EXPECT_EQ(lua.Run("Explode()"), "bad conversion");
    EXPECT_EQ(lua.Run("local ok, message = pcall(Explode); assert(not ok and message == 'bad conversion')"), "");
    // The errors and the pop leave the main stack empty.
    EXPECT_EQ(lua_gettop(lua.state), 0);

    // Threads of a state share its globals, the registered functions among them.
    lua_State* thread = lua_newthread(lua.state);
    // The thread runs with the main state's globals, so functions registered through wrapper are
    // callable from it.
    EXPECT_EQ(luaL_dostring(thread, "assert(Describe(MakeObject(), 'from thread') == 'from thread: null left 0')"), LUA_OK);
}
