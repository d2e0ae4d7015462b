#include "game/Scenario.hpp"

#include <RC/StandIn/Text.hpp>

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace host
{
    namespace json = boost::json;
    using RC::StandIn::GuidValue;
    using RC::StandIn::ValueRef;
    using RC::Unreal::EPropertyKind;
    using RC::Unreal::UClass;
    using RC::Unreal::UObject;
    using RC::Unreal::UStruct;

    namespace
    {
        // Joins a key onto a dotted place; at the root the key stands alone, so Child("",
        // "police") gives "police" and Child("steps[2]", "call") gives "steps[2].call".
        std::string Child(const std::string& place, std::string_view key)
        {
            return place.empty() ? std::string(key) : place + "." + std::string(key);
        }

        // Element("players", 1) gives "players[1]", so places inside arrays read the same way as
        // JSON paths.
        std::string Element(const std::string& place, size_t index) { return place + "[" + std::to_string(index) + "]"; }

        // Serializing as a JSON string adds the quotes and escapes any control or quote
        // characters, so keys and names in messages cannot break the message's layout.
        std::string Quoted(std::string_view text) { return json::serialize(json::string_view(text.data(), text.size())); }

        std::string NameOf(const UStruct* type) { return RC::StandIn::ToUtf8(type->GetName()); }

        // Short text for the "got" half of a mismatch; objects and arrays are named only by kind,
        // so a large subtree never floods the message.
        std::string Describe(const json::value& value)
        {
            switch (value.kind())
            {
            case json::kind::object: return "an object";
            case json::kind::array: return "an array";
            case json::kind::string:
            {
                auto text = json::serialize(value);
                // The length counts the quotes: a 100-character string serializes to 102
                // characters and is cut to its first 56 plus ...", 60 in all.
                return text.size() > 60 ? text.substr(0, 56) + "...\"" : text;
            }
            case json::kind::double_:
            {
                // The shortest form that reads back the same, as the scenario most likely wrote it.
                char text[32];
                // 32 characters hold the shortest round-trip form of any double, so the returned
                // pointer never stops short of the text.
                const auto end = std::to_chars(text, text + sizeof(text), value.get_double()).ptr;
                return std::string(text, end);
            }
            default: return json::serialize(value);
            }
        }

        // Builds "place: expected X, got Y"; being noreturn lets WriteValue's switch cases end on
        // a Mismatch without falling through.
        [[noreturn]] void Mismatch(const std::string& place, const std::string& expected, const std::string& got)
        {
            throw ScenarioError(place, "expected " + expected + ", got " + got);
        }

        [[noreturn]] void Mismatch(const std::string& place, const std::string& expected, const json::value& value)
        {
            Mismatch(place, expected, Describe(value));
        }

        // Returns the object or throws with the caller's wording, so each call site can say what
        // kind of object it wanted there.
        const json::object& ExpectObject(const json::value& value, const std::string& place, const std::string& expected)
        {
            if (!value.is_object())
            {
                Mismatch(place, expected, value);
            }
            return value.get_object();
        }

        // Rejects the first key not in the allowed list; the error's place points at that key and
        // lists every allowed key for the holder.
        void CheckKeys(const json::object& object, const std::string& place, std::initializer_list<std::string_view> keys,
                       std::string_view holder)
        {
            for (const auto& entry : object)
            {
                if (std::find(keys.begin(), keys.end(), std::string_view(entry.key())) != keys.end())
                {
                    continue;
                }
                std::string list;
                size_t index = 0;
                for (auto key : keys)
                {
                    // The first key takes no separator, the last takes " and ", and the others
                    // take ", ": {"a","b","c"} gives "a", "b" and "c", each one quoted.
                    list += (index == 0 ? "" : index + 1 == keys.size() ? " and " : ", ") + Quoted(key);
                    ++index;
                }
                throw ScenarioError(Child(place, entry.key()), "unknown key; " + std::string(holder) + " takes " + list);
            }
        }

        // Accepts a signed integer, or a double with no fraction, inside [min, max]: 5 and 5.0
        // give 5, while 5.5, "5" and true give nothing.
        std::optional<int64_t> WholeNumber(const json::value& value, int64_t min, int64_t max)
        {
            int64_t number = 0;
            if (value.is_int64())
            {
                number = value.get_int64();
            }
            else if (value.is_double())
            {
                const double real = value.get_double();
                // Keeps the value inside [-2^63, 2^63) so the cast below is defined; NaN fails
                // both comparisons, and the negation then rejects it.
                if (!(real >= -9223372036854775808.0 && real < 9223372036854775808.0) || std::trunc(real) != real)
                {
                    return std::nullopt;
                }
                number = static_cast<int64_t>(real);
            }
            else
            {
                // Unsigned JSON numbers are the ones beyond the signed 64-bit range.
                return std::nullopt;
            }
            // Range checks happen after conversion, so 300.0 is refused for a byte just as 300 is.
            if (number < min || number > max)
            {
                return std::nullopt;
            }
            return number;
        }

        // Reads exactly 32 hexadecimal digits, with no dashes or braces, in either case. Each run
        // of 8 digits fills one 32-bit word, most significant digit first.
        std::optional<GuidValue> ParseGuid(std::string_view text)
        {
            if (text.size() != 32)
            {
                return std::nullopt;
            }
            uint32_t words[4] = {};
            for (size_t index = 0; index < text.size(); ++index)
            {
                const char c = text[index];
                uint32_t digit = 0;
                if (c >= '0' && c <= '9')
                {
                    digit = static_cast<uint32_t>(c - '0');
                }
                else if (c >= 'a' && c <= 'f')
                {
                    digit = static_cast<uint32_t>(c - 'a' + 10);
                }
                else if (c >= 'A' && c <= 'F')
                {
                    digit = static_cast<uint32_t>(c - 'A' + 10);
                }
                else
                {
                    return std::nullopt;
                }
                // Index 0 to 7 feeds word 0, index 8 to 15 feeds word 1, and so on. Shifting by 4
                // before the OR makes "00000001" end as a word of 1.
                words[index / 8] = words[index / 8] << 4 | digit;
            }
            return GuidValue{words[0], words[1], words[2], words[3]};
        }

        // The numbers of an object with exactly these keys. A mismatch names the first key that
        // is unknown, missing or not a number, as "an object" alone would not say what to mend.
        template <size_t N>
        std::array<double, N> Components(const json::value& value, const std::array<std::string_view, N>& names,
                                         const std::string& place, const std::string& expected)
        {
            const auto& object = ExpectObject(value, place, expected);
            // Extra keys are rejected before missing ones are checked, so {"X":1,"Q":2} is
            // reported by its "Q" rather than by its missing "Y".
            for (const auto& entry : object)
            {
                if (std::find(names.begin(), names.end(), std::string_view(entry.key())) == names.end())
                {
                    Mismatch(place, expected, "an object with the key " + Quoted(entry.key()));
                }
            }
            std::array<double, N> numbers{};
            // Numbers come out in the order of names, not the JSON order, so {"Z":3,"X":1,"Y":2}
            // still gives {1, 2, 3}.
            for (size_t index = 0; index < N; ++index)
            {
                const auto* component = object.if_contains(names[index]);
                if (!component)
                {
                    Mismatch(place, expected, "an object without " + Quoted(names[index]));
                }
                if (!component->is_number())
                {
                    Mismatch(place, expected, "an object whose " + Quoted(names[index]) + " is " + Describe(*component));
                }
                // to_number converts integer JSON values as well, so "X": 1 and "X": 1.0 both
                // work.
                numbers[index] = component->template to_number<double>();
            }
            return numbers;
        }

        std::string LineAndColumn(std::string_view text, size_t offset)
        {
            const auto before = text.substr(0, std::min(offset, text.size()));
            const auto lineStart = before.rfind('\n');
            const size_t line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
            const size_t column = 1 + (lineStart == std::string_view::npos ? before.size() : before.size() - lineStart - 1);
            return "line " + std::to_string(line) + ", column " + std::to_string(column);
        }

        // A stream parser is used because write reports how many bytes it consumed before an
        // error, which gives the place of a syntax error.
        json::value Parse(std::string_view text)
        {
            json::stream_parser parser;
            boost::system::error_code error;
            size_t consumed = parser.write(text.data(), text.size(), error);
            if (!error)
            {
                // write accepts a document that is only a prefix, so finish catches text that ends
                // too soon; such an error is placed at the end of the text.
                parser.finish(error);
                consumed = text.size();
            }
            if (error)
            {
                throw ScenarioError(LineAndColumn(text, consumed), error.message());
            }
            return parser.release();
        }

        // Builds one Scenario in Result across its phases. Load moves Result out at the end, so
        // each Loader serves a single Load.
        class Loader
        {
        public:
            explicit Loader(const GameModel& game) : Game(game) {}

            Scenario Load(const json::value& document)
            {
                // The empty place gives errors about the whole document no prefix.
                const auto& root = ExpectObject(document, "", "an object at the top level");
                CheckKeys(root, "", {"players", "game_state", "police", "repeat", "steps"}, "a scenario");

                // The game's own objects come first, so a class search finds them before any other.
                Result.GameState = RC::StandIn::NewObject(Game.GameState, nullptr, STR("GameState"));
                // The event system is created with the game state as its outer and is stored in
                // the state's Net_EventSystem member.
                ValueRef::Of(Result.GameState)[STR("Net_EventSystem")].Set(
                    RC::StandIn::NewObject(Game.EventSystem, Result.GameState, STR("EventSystem")));
                Result.Police = RC::StandIn::NewObject(Game.Police, nullptr, STR("Police"));

                // Without "players" the list stays empty, and any step must then fail on its
                // "player".
                const auto* players = root.if_contains("players");
                if (players)
                {
                    CreatePlayers(*players);
                }
                // Members may name players, so they are written once every player exists.
                WriteObjectMembers(Result.GameState, root.if_contains("game_state"), "game_state");
                WriteObjectMembers(Result.Police, root.if_contains("police"), "police");
                if (players)
                {
                    // Walks Result.Players and the JSON array side by side. This holds only
                    // because CreatePlayers has already checked every element and added one player
                    // per element, in order.
                    for (size_t index = 0; index < Result.Players.size(); ++index)
                    {
                        const auto& player = players->get_array()[index].get_object();
                        const auto place = Element("players", index);
                        WriteObjectMembers(Result.Players[index].Controller, player.if_contains("controller"),
                                           Child(place, "controller"));
                        WriteObjectMembers(Result.Players[index].Character, player.if_contains("character"),
                                           Child(place, "character"));
                    }
                }
                // "repeat" is optional and stays false when absent; only a JSON bool is accepted,
                // not 0 or 1.
                if (const auto* repeat = root.if_contains("repeat"))
                {
                    if (!repeat->is_bool())
                    {
                        Mismatch("repeat", "true or false", *repeat);
                    }
                    Result.Repeat = repeat->get_bool();
                }
                if (const auto* steps = root.if_contains("steps"))
                {
                    CreateSteps(*steps);
                }
                const bool waits = std::any_of(Result.Steps.begin(), Result.Steps.end(),
                                               [](const ScenarioStep& step) { return step.Wait.count() > 0; });
                // An empty step list passes this check, as does a list where at least one step
                // waits.
                if (Result.Repeat && !Result.Steps.empty() && !waits)
                {
                    // Otherwise the game thread would play the list without end and never tick.
                    throw ScenarioError("repeat", "a repeating scenario needs a step whose \"wait_ms\" is above 0");
                }
                // Result is moved out, leaving the Loader's copy empty.
                return std::move(Result);
            }

        private:
            // Each player needs a non-empty, unique "name" and a "guid" key, which may be null.
            // Members under "controller" and "character" are written later by Load, once every
            // player exists.
            void CreatePlayers(const json::value& value)
            {
                if (!value.is_array())
                {
                    Mismatch("players", "an array of players", value);
                }
                const auto& players = value.get_array();
                for (size_t index = 0; index < players.size(); ++index)
                {
                    const auto place = Element("players", index);
                    const auto& player = ExpectObject(players[index], place, "a player (an object)");
                    CheckKeys(player, place, {"name", "guid", "nickname", "controller", "character"}, "a player");
                    const auto* name = player.if_contains("name");
                    if (!name)
                    {
                        throw ScenarioError(place, "a player needs a \"name\"");
                    }
                    if (!name->is_string() || name->get_string().empty())
                    {
                        Mismatch(Child(place, "name"), "a name (a string that is not empty)", *name);
                    }
                    const std::string playerName(name->get_string());
                    // Duplicates are refused because FindPlayer returns only the first match, so a
                    // second player of the same name could never be referenced.
                    if (FindPlayer(playerName))
                    {
                        throw ScenarioError(Child(place, "name"), "another player is named " + Quoted(playerName));
                    }
                    const auto* guidValue = player.if_contains("guid");
                    if (!guidValue)
                    {
                        throw ScenarioError(place, "a player needs a \"guid\" (32 hexadecimal digits, or null for none)");
                    }
                    std::optional<GuidValue> guid;
                    // A null "guid" is allowed and gives a player without a state. A string that
                    // is not 32 hex digits, or a value of another type, is refused.
                    if (!guidValue->is_null())
                    {
                        guid = guidValue->is_string() ? ParseGuid(guidValue->get_string()) : std::nullopt;
                        if (!guid)
                        {
                            Mismatch(Child(place, "guid"), "a GUID (32 hexadecimal digits), or null for none", *guidValue);
                        }
                    }
                    Result.Players.push_back(CreatePlayer(playerName, guid));
                    // The nickname can be written only after CreatePlayer has made the player
                    // state; the kind of Net_AccountNickname decides which JSON forms it accepts.
                    if (const auto* nickname = player.if_contains("nickname"))
                    {
                        if (!Result.Players.back().PlayerState)
                        {
                            throw ScenarioError(Child(place, "nickname"),
                                                "a player without a GUID has no player state to hold a nickname");
                        }
                        WriteValue(ValueRef::Of(Result.Players.back().PlayerState)[STR("Net_AccountNickname")], *nickname,
                                   Child(place, "nickname"));
                    }
                }
            }

            // Always makes a controller and a character, named with the player's name after a
            // prefix, such as "Character_" + name. It makes a player state only with a GUID. The
            // controller's PlayerState, and both state members of the character, point at that
            // state, or are null without one.
            Player CreatePlayer(const std::string& name, const std::optional<GuidValue>& guid)
            {
                const auto wideName = RC::StandIn::FromUtf8(name);
                Player player{name, RC::StandIn::NewObject(Game.PlayerController, nullptr, STR("PlayerController_") + wideName),
                              nullptr, RC::StandIn::NewObject(Game.Character, nullptr, STR("Character_") + wideName)};
                if (guid)
                {
                    player.PlayerState = RC::StandIn::NewObject(Game.PlayerState, nullptr, STR("PlayerState_") + wideName);
                    ValueRef::Of(player.PlayerState)[STR("CharacterGuid")].Set(*guid);
                }
                ValueRef::Of(player.Controller)[STR("PlayerState")].Set(player.PlayerState);
                const auto character = ValueRef::Of(player.Character);
                character[STR("PlayerState")].Set(player.PlayerState);
                character[STR("Net_CVPlayerState")].Set(player.PlayerState);
                return player;
            }

            // Each step resolves its player and its controller function by name and fills a
            // parameter block. A step without "wait_ms" waits 0 milliseconds.
            void CreateSteps(const json::value& value)
            {
                if (!value.is_array())
                {
                    Mismatch("steps", "an array of steps", value);
                }
                const auto& steps = value.get_array();
                for (size_t index = 0; index < steps.size(); ++index)
                {
                    const auto place = Element("steps", index);
                    const auto& step = ExpectObject(steps[index], place, "a step (an object)");
                    CheckKeys(step, place, {"wait_ms", "player", "call", "params"}, "a step");

                    std::chrono::milliseconds wait{0};
                    if (const auto* waitValue = step.if_contains("wait_ms"))
                    {
                        // The bound is the largest 32-bit value, so "wait_ms": 2147483648 or -1 is
                        // refused even though milliseconds could hold it.
                        const auto number = WholeNumber(*waitValue, 0, std::numeric_limits<int32_t>::max());
                        if (!number)
                        {
                            Mismatch(Child(place, "wait_ms"), "a whole number of milliseconds from 0 to 2147483647",
                                     *waitValue);
                        }
                        wait = std::chrono::milliseconds(*number);
                    }

                    const auto& playerName = RequiredString(step, place, "player");
                    const auto* player = FindPlayer(playerName);
                    if (!player)
                    {
                        throw ScenarioError(Child(place, "player"), "no player is named " + Quoted(playerName));
                    }

                    const auto& call = RequiredString(step, place, "call");
                    // The function is looked up on the player controller class, because the step
                    // is called on the named player's controller.
                    auto* function = Game.PlayerController->FindFunctionByName(RC::StandIn::FromUtf8(call));
                    if (!function)
                    {
                        throw ScenarioError(Child(place, "call"),
                                            NameOf(Game.PlayerController) + " has no function " + Quoted(call));
                    }

                    // The block is laid out by the function itself; parameters missing from
                    // "params" are not written here.
                    auto params = std::make_unique<RC::StandIn::ParamBlock>(function);
                    if (const auto* paramsValue = step.if_contains("params"))
                    {
                        const auto paramsPlace = Child(place, "params");
                        // The function serves as the type, so each key of "params" must name one
                        // of its parameters, and each value is converted by that parameter's kind.
                        WriteNamed(ValueRef::Of(function, params->Data()), function,
                                   ExpectObject(*paramsValue, paramsPlace, "an object of the call's parameters"),
                                   paramsPlace, "parameter");
                    }
                    // The step keeps the controller object rather than the player, and it takes
                    // ownership of the parameter block.
                    Result.Steps.push_back({wait, player->Controller, function, std::move(params)});
                }
            }

            // Only steps use this, so the missing-key message speaks of a step. The value is
            // copied, so it outlives the JSON tree.
            static std::string RequiredString(const json::object& object, const std::string& place, const char* key)
            {
                const auto* value = object.if_contains(key);
                if (!value)
                {
                    throw ScenarioError(place, std::string("a step needs a ") + Quoted(key));
                }
                if (!value->is_string())
                {
                    Mismatch(Child(place, key), "a string", *value);
                }
                return std::string(value->get_string());
            }

            // The returned pointer points into Result.Players and is invalidated when that vector
            // grows. CreatePlayers only tests it for null before push_back, and later phases run
            // after every player exists.
            const Player* FindPlayer(std::string_view name) const
            {
                for (const auto& player : Result.Players)
                {
                    if (player.Name == name)
                    {
                        return &player;
                    }
                }
                return nullptr;
            }

            // Exact class match only: a subclass of these classes takes no player name.
            bool IsPlayerClass(const UClass* cls) const
            {
                return cls == Game.PlayerController || cls == Game.PlayerState || cls == Game.Character;
            }

            // A missing key leaves the object as created. The object's own class decides which
            // member names are valid.
            void WriteObjectMembers(UObject* object, const json::value* members, const std::string& place)
            {
                if (members)
                {
                    auto* cls = object->GetClassPrivate();
                    WriteNamed(ValueRef::Of(object), cls,
                               ExpectObject(*members, place, "an object of " + NameOf(cls) + " members"), place, "member");
                }
            }

            // Writes each value of the JSON object into the member or parameter of that name.
            void WriteNamed(const ValueRef& holder, const UStruct* type, const json::object& values, const std::string& place,
                            const char* noun, bool takesOuter = false)
            {
                for (const auto& entry : values)
                {
                    // "$outer" is skipped only for objects made by NewObjectFrom, which has
                    // already used it. Anywhere else it is checked as an ordinary name and
                    // refused.
                    if (takesOuter && entry.key() == "$outer")
                    {
                        continue;
                    }
                    const auto name = RC::StandIn::FromUtf8(entry.key());
                    // Lookup runs through the inherited chain, so members of base classes are
                    // accepted. Entries are written in JSON order, and an unknown name throws
                    // before its own write.
                    if (!type->GetPropertyByNameInChain(name))
                    {
                        throw ScenarioError(Child(place, entry.key()),
                                            NameOf(type) + " has no " + noun + " " + Quoted(entry.key()));
                    }
                    WriteValue(holder[name], entry.value(), Child(place, entry.key()));
                }
            }

            // Chooses the accepted JSON forms by the property's kind. Every Mismatch throws, so a
            // case never falls into the next one.
            void WriteValue(const ValueRef& ref, const json::value& value, const std::string& place)
            {
                const auto& property = *ref.Property();
                switch (property.GetKind())
                {
                // Bool and byte accept the same forms, true, false or 0 to 255, and differ only in
                // the wording of the error.
                case EPropertyKind::Bool:
                case EPropertyKind::Byte:
                    if (value.is_bool())
                    {
                        return ref.Set(value.get_bool());
                    }
                    if (const auto number = WholeNumber(value, 0, 255))
                    {
                        return ref.Set(static_cast<uint8_t>(*number));
                    }
                    Mismatch(place,
                             std::string(property.GetKind() == EPropertyKind::Bool ? "a bool" : "a byte") +
                                 " (true, false or a whole number from 0 to 255)",
                             value);
                // Doubles with no fraction pass as well, so 3.0 gives 3, while 3.5 and 2147483648
                // are refused.
                case EPropertyKind::Int:
                    if (const auto number =
                            WholeNumber(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()))
                    {
                        return ref.Set(static_cast<int32_t>(*number));
                    }
                    Mismatch(place, "a 32-bit integer (a whole number from -2147483648 to 2147483647)", value);
                case EPropertyKind::UInt32:
                    // The upper bound 4294967295 fits in int64, so WholeNumber can check it
                    // directly.
                    if (const auto number = WholeNumber(value, 0, std::numeric_limits<uint32_t>::max()))
                    {
                        return ref.Set(static_cast<uint32_t>(*number));
                    }
                    Mismatch(place, "an unsigned 32-bit integer (a whole number from 0 to 4294967295)", value);
                case EPropertyKind::Int64:
                    if (const auto number =
                            WholeNumber(value, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()))
                    {
                        return ref.Set(*number);
                    }
                    Mismatch(place,
                             "a 64-bit integer (a whole number from -9223372036854775808 to 9223372036854775807)", value);
                // Float and double both receive the JSON number as a double; integer JSON values
                // are accepted too.
                case EPropertyKind::Float:
                case EPropertyKind::Double:
                    if (value.is_number())
                    {
                        return ref.Set(value.to_number<double>());
                    }
                    Mismatch(place, property.GetKind() == EPropertyKind::Float ? "a float (a number)" : "a double (a number)",
                             value);
                // Names take only strings, converted from UTF-8 to the engine's wide text.
                case EPropertyKind::Name:
                    if (value.is_string())
                    {
                        return ref.Set(RC::StandIn::FromUtf8(value.get_string()));
                    }
                    Mismatch(place, "a name (a string)", value);
                case EPropertyKind::Str:
                    if (value.is_string())
                    {
                        return ref.Set(RC::StandIn::FromUtf8(value.get_string()));
                    }
                    // Unlike names, engine strings also take null.
                    if (value.is_null())
                    {
                        return ref.Set(nullptr);
                    }
                    Mismatch(place, "an engine string (a string, or null for none)", value);
                case EPropertyKind::Object:
                    return WriteReference(ref, static_cast<const RC::Unreal::FObjectProperty&>(property), value, place);
                case EPropertyKind::Struct:
                    return WriteStruct(ref, static_cast<const RC::Unreal::FStructProperty&>(property), value, place);
                case EPropertyKind::Array:
                    return WriteArray(ref, value, place);
                }
            }

            // Takes null, an object of members for a new object, or, for player classes only, a
            // player's name.
            void WriteReference(const ValueRef& ref, const RC::Unreal::FObjectProperty& property, const json::value& value,
                                const std::string& place)
            {
                auto* cls = property.GetPropertyClass();
                if (value.is_null())
                {
                    return ref.Set(nullptr);
                }
                if (value.is_string() && IsPlayerClass(cls))
                {
                    const auto* player = FindPlayer(value.get_string());
                    if (!player)
                    {
                        throw ScenarioError(place, "no player is named " + Quoted(value.get_string()));
                    }
                    // Picks the player's object of the property's class. For a player state this
                    // is null when the player has no GUID, so the reference is cleared.
                    return ref.Set(cls == Game.PlayerController ? player->Controller
                                   : cls == Game.PlayerState    ? player->PlayerState
                                                                : player->Character);
                }
                if (value.is_object())
                {
                    return ref.Set(NewObjectFrom(cls, value.get_object(), place));
                }
                Mismatch(place,
                         "a reference to a " + NameOf(cls) +
                             (IsPlayerClass(cls) ? " (null, a player's name or an object of its members)"
                                                 : " (null or an object of its members)"),
                         value);
            }

            // Builds the "$outer" chain first, so the outer exists when the object is created; the
            // outer may carry its own "$outer". An explicit null is still checked against the game
            // model before it counts as no outer.
            UObject* NewObjectFrom(UClass* cls, const json::object& members, const std::string& place)
            {
                UObject* outer = nullptr;
                if (const auto* outerValue = members.if_contains("$outer"))
                {
                    const auto outerPlace = Child(place, "$outer");
                    auto* outerClass = Game.OuterClassOf(cls);
                    if (!outerClass)
                    {
                        throw ScenarioError(outerPlace, NameOf(cls) + " objects have no outer object in the game");
                    }
                    if (!outerValue->is_null())
                    {
                        outer = NewObjectFrom(
                            outerClass,
                            ExpectObject(*outerValue, outerPlace,
                                         "the outer " + NameOf(outerClass) + " (null or an object of its members)"),
                            outerPlace);
                    }
                }
                // Objects made here get no explicit name, unlike the players' objects.
                auto* object = RC::StandIn::NewObject(cls, outer);
                WriteNamed(ValueRef::Of(object), cls, members, place, "member", true);
                return object;
            }

            // GUID, vector and quaternion structs are matched by path and take compact forms. Any
            // other struct is written member by member through WriteNamed, which can recurse.
            void WriteStruct(const ValueRef& ref, const RC::Unreal::FStructProperty& property, const json::value& value,
                             const std::string& place)
            {
                const auto* type = property.GetStruct();
                const auto path = type->GetPathName();
                if (path == STR("/Script/CoreUObject.Guid"))
                {
                    const auto guid = value.is_string() ? ParseGuid(value.get_string()) : std::nullopt;
                    if (!guid)
                    {
                        Mismatch(place, "a GUID (32 hexadecimal digits)", value);
                    }
                    return ref.Set(*guid);
                }
                if (path == STR("/Script/CoreUObject.Vector"))
                {
                    // The vector's field layout depends on the engine version set before the game
                    // model was built, so values are handed over as doubles.
                    const auto xyz = Components<3>(value, {"X", "Y", "Z"}, place,
                                                   "a vector (an object with the numbers \"X\", \"Y\" and \"Z\")");
                    return ref.Set(RC::StandIn::VectorValue{xyz[0], xyz[1], xyz[2]});
                }
                if (path == STR("/Script/CoreUObject.Quat"))
                {
                    const auto xyzw =
                        Components<4>(value, {"X", "Y", "Z", "W"}, place,
                                      "a quaternion (an object with the numbers \"X\", \"Y\", \"Z\" and \"W\")");
                    return ref.Set(RC::StandIn::QuatValue{xyzw[0], xyzw[1], xyzw[2], xyzw[3]});
                }
                WriteNamed(ref, type, ExpectObject(value, place, "a " + NameOf(type) + " (an object of its members)"), place,
                           "member");
            }

            // null empties the array through Set(nullptr). Arrays longer than the largest 32-bit
            // count are refused, because SetNum takes an int32.
            void WriteArray(const ValueRef& ref, const json::value& value, const std::string& place)
            {
                if (value.is_null())
                {
                    return ref.Set(nullptr);
                }
                if (!value.is_array() || value.get_array().size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
                {
                    Mismatch(place, "an array (a JSON array, or null for none)", value);
                }
                const auto& elements = value.get_array();
                // The array is resized before its elements are written, so each ref[index] lands
                // on an existing slot, and each error is placed like "list[3]".
                ref.SetNum(static_cast<int32_t>(elements.size()));
                for (size_t index = 0; index < elements.size(); ++index)
                {
                    WriteValue(ref[static_cast<int32_t>(index)], elements[index], Element(place, index));
                }
            }

            // Held by reference, so the GameModel must outlive the Loader.
            const GameModel& Game;
            Scenario Result;
        };
    } // namespace

    Scenario LoadScenario(const GameModel& game, std::string_view json)
    {
        // Parsing comes first, so a syntax error throws before any game object is created.
        return Loader(game).Load(Parse(json));
    }
} // namespace host
