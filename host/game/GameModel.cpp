/*
 * Builds, at run time, the reflected types the game exposes to the mod: structs and classes with
 * named, typed members, and the player controller's server functions with their parameters. A
 * member of struct or object type needs the built type it refers to, so types are built bottom up,
 * each after everything it contains or points to. The player controller is the one class whose
 * handle is taken before its members exist, so the cargo can point to it; its members and
 * functions are added last. The finished classes are returned in a GameModel, which also answers
 * which class is the outer of a component class.
 */
#include "game/GameModel.hpp"

#include <RC/StandIn/Builder.hpp>

namespace host
{
    using RC::StandIn::ClassBuilder;
    using RC::StandIn::StructBuilder;
    using RC::StandIn::Type;
    using RC::Unreal::UClass;
    using RC::Unreal::UScriptStruct;

    namespace
    {
        // Every game type goes into the game's own script package; only Transform goes into the
        // core object package, where the engine declares that struct.
        constexpr RC::CharType GamePackage[] = STR("/Script/Cindervale");
        constexpr RC::CharType CorePackage[] = STR("/Script/CoreUObject");

        // Carries only the finished event struct out of the race builder; the other race structs
        // are reached through the event's members.
        struct RaceTypes
        {
            UScriptStruct* Event;
        };

        // A single money struct with one 64-bit BaseValue is built once and embedded by the race
        // reward, both contract prices and the cargo payment, so they all share this one type.
        UScriptStruct* BuildMoney()
        {
            return StructBuilder(GamePackage, STR("CindervaleMoney")).Add(STR("BaseValue"), Type::Int64()).Build();
        }

        // Builds the race structs innermost first: character id, player, transform, route, setup,
        // then the event that holds them. The character id struct is reused, both for each
        // player's CharacterId and for the event's OwnerCharacterId.
        RaceTypes BuildRaceTypes(UScriptStruct* money)
        {
            auto* characterId = StructBuilder(GamePackage, STR("CindervaleCharacterId"))
                                    .Add(STR("CharacterGuid"), Type::Guid())
                                    .Add(STR("UniqueNetId"), Type::String())
                                    .Build();
            // One entry of the event's Players array, combining identity, race standing, per-lap
            // times and a money reward.
            auto* player = StructBuilder(GamePackage, STR("CindervaleRaceEventPlayer"))
                               .Add(STR("CharacterId"), Type::Struct(characterId))
                               .Add(STR("PlayerName"), Type::String())
                               .Add(STR("Rank"), Type::Int32())
                               .Add(STR("SectionIndex"), Type::Int32())
                               .Add(STR("Laps"), Type::Int32())
                               .Add(STR("LastSectionTotalTimeSeconds"), Type::Float())
                               .Add(STR("BestLapTime"), Type::Float())
                               .Add(STR("bDisqualified"), Type::Bool())
                               .Add(STR("bFinished"), Type::Bool())
                               .Add(STR("bWrongVehicle"), Type::Bool())
                               .Add(STR("bWrongEngine"), Type::Bool())
                               .Add(STR("LapTimes"), Type::Array(Type::Float()))
                               .Add(STR("Reward_Money"), Type::Struct(money))
                               .Build();
            // The route's Waypoints are an array of this struct, so it must exist before the route
            // is built.
            auto* transform = StructBuilder(CorePackage, STR("Transform"))
                                  .Add(STR("Rotation"), Type::Quat())
                                  .Add(STR("Translation"), Type::Vector())
                                  .Add(STR("Scale3D"), Type::Vector())
                                  .Build();
            auto* route = StructBuilder(GamePackage, STR("CindervaleRaceRoute"))
                              .Add(STR("RouteName"), Type::String())
                              .Add(STR("Waypoints"), Type::Array(Type::Struct(transform)))
                              .Build();
            auto* setup = StructBuilder(GamePackage, STR("CindervaleRaceSetup"))
                              .Add(STR("NumLaps"), Type::Int32())
                              .Add(STR("VehicleKeys"), Type::Array(Type::Name()))
                              .Add(STR("EngineKeys"), Type::Array(Type::Name()))
                              .Add(STR("Route"), Type::Struct(route))
                              .Build();
            // The event's State is a single byte, the same type as the EventState parameter of
            // ServerChangeEventState further down.
            auto* event = StructBuilder(GamePackage, STR("CindervaleRaceEvent"))
                              .Add(STR("EventGuid"), Type::Guid())
                              .Add(STR("EventName"), Type::String())
                              .Add(STR("State"), Type::Byte())
                              .Add(STR("OwnerCharacterId"), Type::Struct(characterId))
                              .Add(STR("Players"), Type::Array(Type::Struct(player)))
                              .Add(STR("RaceSetup"), Type::Struct(setup))
                              .Build();
            return {event};
        }

        // Takes the shared money struct for both its CompletionPayment and its Cost members.
        UScriptStruct* BuildContract(UScriptStruct* money)
        {
            return StructBuilder(GamePackage, STR("CindervaleContract"))
                .Add(STR("Item"), Type::String())
                .Add(STR("Amount"), Type::Float())
                .Add(STR("CompletionPayment"), Type::Struct(money))
                .Add(STR("Cost"), Type::Struct(money))
                .Build();
        }

        // Wraps each contract with a Guid of its own in an in-progress entry. The company holds an
        // array of these entries, and the controller's Companies member is an array of companies.
        UScriptStruct* BuildCompany(UScriptStruct* contract)
        {
            auto* inProgress = StructBuilder(GamePackage, STR("CindervaleContractInProgress"))
                                   .Add(STR("Contract"), Type::Struct(contract))
                                   .Add(STR("Guid"), Type::Guid())
                                   .Build();
            return StructBuilder(GamePackage, STR("CindervaleCompany"))
                .Add(STR("ContractsInProgress"), Type::Array(Type::Struct(inProgress)))
                .Build();
        }
    } // namespace

    // Answers Vehicle for the passenger and tow request component classes, and null for every
    // other class, Vehicle itself included. So a tow request component's outer class is the
    // vehicle, while a cargo has none.
    UClass* GameModel::OuterClassOf(const UClass* cls) const
    {
        // Passengers and tow requests are components of the vehicle they belong to.
        return cls == PassengerComponent || cls == TowRequestComponent ? Vehicle : nullptr;
    }

    GameModel BuildGameModel()
    {
        // Value-initialised, so any member of the model this function leaves unset is zero rather
        // than indeterminate.
        GameModel game{};
        // Money comes first because the contract and the race types both embed it; the contract
        // comes before the company that lists it.
        auto* money = BuildMoney();
        auto* contract = BuildContract(money);
        auto* company = BuildCompany(contract);
        const auto race = BuildRaceTypes(money);

        // PlayerState is built before Character, because the character's PlayerState and
        // Net_CVPlayerState members are both objects of this class.
        game.PlayerState = ClassBuilder(GamePackage, STR("CindervalePlayerState"))
                               .Add(STR("CharacterGuid"), Type::Guid())
                               .Add(STR("Net_AccountNickname"), Type::String())
                               .Build();
        game.Character = ClassBuilder(GamePackage, STR("CindervaleCharacter"))
                             .Add(STR("PlayerState"), Type::Object(game.PlayerState))
                             .Add(STR("Net_ResidentKey"), Type::Name())
                             .Add(STR("Net_CVPlayerState"), Type::Object(game.PlayerState))
                             .Add(STR("Net_CharacterFlags"), Type::UInt32())
                             .Add(STR("RelativeLocation"), Type::Vector())
                             .Build();

        // The controller class exists before it is built, so the cargo can refer to it.
        ClassBuilder controller(GamePackage, STR("CindervalePlayerController"));
        // The handle is taken before the class is built, so a member of controller type can be
        // declared now; the controller's own members and functions are added at the end of this
        // function.
        game.PlayerController = controller.Get();

        // Built after both the money struct and the controller handle, which its Net_Payment and
        // Server_LastMovementOwnerPC members refer to.
        game.Cargo = ClassBuilder(GamePackage, STR("CindervaleCargo"))
                         .Add(STR("Net_CargoKey"), Type::Name())
                         .Add(STR("Net_DeliveryId"), Type::Int32())
                         .Add(STR("Net_Payment"), Type::Struct(money))
                         .Add(STR("Net_Damage"), Type::Float())
                         .Add(STR("Net_Weight"), Type::Float())
                         .Add(STR("Net_TimeLeftSeconds"), Type::Float())
                         .Add(STR("Net_DestinationLocation"), Type::Vector())
                         .Add(STR("Net_SenderAbsoluteLocation"), Type::Vector())
                         .Add(STR("Net_OwnerName"), Type::String())
                         .Add(STR("Server_LastMovementOwnerPC"), Type::Object(game.PlayerController))
                         .Build();

        // The part and seat structs are used only inside Vehicle. The seat's Character member
        // needs the character class, which is why the vehicle is built after it.
        auto* part = StructBuilder(GamePackage, STR("CindervaleVehiclePart"))
                         .Add(STR("Slot"), Type::Byte())
                         .Add(STR("Damage"), Type::Float())
                         .Build();
        auto* seat = StructBuilder(GamePackage, STR("CindervaleVehicleSeat"))
                         .Add(STR("bHasCharacter"), Type::Byte())
                         .Add(STR("Character"), Type::Object(game.Character))
                         .Build();
        game.Vehicle = ClassBuilder(GamePackage, STR("CindervaleVehicle"))
                           .Add(STR("Net_Parts"), Type::Array(Type::Struct(part)))
                           .Add(STR("Net_Seats"), Type::Array(Type::Struct(seat)))
                           .Build();

        // Unlike the cargo, both component classes hold their payment as a plain Int64, not as the
        // money struct.
        game.PassengerComponent = ClassBuilder(GamePackage, STR("CindervalePassengerComponent"))
                                      .Add(STR("Net_Payment"), Type::Int64())
                                      .Add(STR("Net_PassengerType"), Type::Byte())
                                      .Add(STR("Net_StartLocation"), Type::Vector())
                                      .Add(STR("Net_DestinationLocation"), Type::Vector())
                                      .Add(STR("Net_Distance"), Type::Float())
                                      .Add(STR("Net_PassengerFlags"), Type::Int32())
                                      .Add(STR("Net_LCComfortSatisfaction"), Type::Int32())
                                      .Add(STR("Net_TimeLimitPoint"), Type::Int32())
                                      .Add(STR("Net_TimeLimitToDestination"), Type::Float())
                                      .Add(STR("Net_TimeLimitToDestinationFromStart"), Type::Float())
                                      .Add(STR("Net_SearchAndRescueRadiusRatio"), Type::Float())
                                      .Build();
        game.TowRequestComponent = ClassBuilder(GamePackage, STR("CindervaleTowRequestComponent"))
                                       .Add(STR("Net_Payment"), Type::Int64())
                                       .Add(STR("Net_StartLocation"), Type::Vector())
                                       .Add(STR("Net_DestinationAbsoluteLocation"), Type::Vector())
                                       .Add(STR("Net_TowRequestFlags"), Type::Int32())
                                       .Build();

        // The event system is built before the game state that points to it. Its Net_Events array
        // holds the race event struct built above.
        game.EventSystem = ClassBuilder(GamePackage, STR("CindervaleEventSystem"))
                               .Add(STR("Net_Events"), Type::Array(Type::Struct(race.Event)))
                               .Build();
        game.GameState = ClassBuilder(GamePackage, STR("CindervaleGameState"))
                             .Add(STR("Net_EventSystem"), Type::Object(game.EventSystem))
                             .Build();

        // Each suspect names a character object with a location; the police class keeps an array
        // of them.
        auto* suspect = StructBuilder(GamePackage, STR("CindervalePoliceSuspect"))
                            .Add(STR("Character"), Type::Object(game.Character))
                            .Add(STR("LastSeenLocation"), Type::Vector())
                            .Build();
        game.Police = ClassBuilder(GamePackage, STR("CindervalePolice"))
                          .Add(STR("Net_Suspects"), Type::Array(Type::Struct(suspect)))
                          .Build();

        // The server functions have no body here, so a post hook runs right after the pre
        // hooks, as after an empty body; their parameters are what the mod reads.
        using Params = std::vector<RC::StandIn::Member>;
        // Shared by the three functions that take only an event Guid: remove, join and leave.
        const Params eventGuidOnly = {{STR("EventGuid"), Type::Guid()}};
        // Completes the controller now that every type its members and parameters name exists. The
        // functions given an empty Params take no parameters. Build is the last call, after the
        // final function is added.
        controller.Add(STR("PlayerState"), Type::Object(game.PlayerState))
            .Add(STR("Companies"), Type::Array(Type::Struct(company)))
            .Function(STR("ServerCargoArrived"), Params{{STR("Cargos"), Type::Array(Type::Object(game.Cargo))}})
            .Function(STR("ServerLoadCargo"),
                      Params{{STR("Cargo"), Type::Object(game.Cargo)}, {STR("bReposition"), Type::Bool()}})
            .Function(STR("ServerPickupCargo"), Params{{STR("Cargo"), Type::Object(game.Cargo)}})
            .Function(STR("ServerDespawnCargo"), Params{{STR("Cargo"), Type::Object(game.Cargo)}})
            .Function(STR("ServerResetVehicleAt"), Params{})
            .Function(STR("ServerTeleportCharacter"), Params{{STR("AbsoluteLocation"), Type::Vector()},
                                                             {STR("bCharge"), Type::Byte()},
                                                             {STR("bIsRespawn"), Type::Byte()}})
            .Function(STR("ServerTeleportVehicle"), Params{{STR("AbsoluteLocation"), Type::Vector()}})
            .Function(STR("ServerRespawnCharacter"), Params{{STR("AbsoluteLocation"), Type::Vector()}})
            .Function(STR("ServerSignContract"), Params{{STR("Contract"), Type::Struct(contract)}})
            .Function(STR("ServerContractCargoDelivered"), Params{{STR("ContractGuid"), Type::Guid()}})
            .Function(STR("ServerPassengerArrived"),
                      Params{{STR("PassengerComponent"), Type::Object(game.PassengerComponent)}})
            .Function(STR("ServerTowRequestArrived"),
                      Params{{STR("TowRequestComponent"), Type::Object(game.TowRequestComponent)}})
            .Function(STR("ServerArrivedAtPolicePatrolPoint"), Params{{STR("PatrolPointId"), Type::Int32()}})
            .Function(STR("ServerSelectPolicePullOverPenaltyResponse"),
                      Params{{STR("bWarningOnly"), Type::Byte()}, {STR("SuspectCharacter"), Type::Object(game.Character)}})
            .Function(STR("ServerAddPolicePlayer"), Params{})
            .Function(STR("ServerRemovePolicePlayer"), Params{})
            .Function(STR("ServerEnterVehicle"), Params{{STR("Vehicle"), Type::Object(game.Vehicle)},
                                                        {STR("SeatType"), Type::Byte()},
                                                        {STR("SeatIndex"), Type::Int32()},
                                                        {STR("bSteal"), Type::Byte()}})
            .Function(STR("ServerAddEvent"), Params{{STR("Event"), Type::Struct(race.Event)}})
            .Function(STR("ServerChangeEventState"),
                      Params{{STR("EventGuid"), Type::Guid()}, {STR("EventState"), Type::Byte()}})
            .Function(STR("ServerPassedRaceSection"), Params{{STR("EventGuid"), Type::Guid()},
                                                             {STR("SectionIndex"), Type::Int32()},
                                                             {STR("TotalTimeSeconds"), Type::Float()},
                                                             {STR("LaptimeSeconds"), Type::Float()}})
            .Function(STR("ServerRemoveEvent"), eventGuidOnly)
            .Function(STR("ServerJoinEvent"), eventGuidOnly)
            .Function(STR("ServerLeaveEvent"), eventGuidOnly)
            .Build();
        // Returns the model by value; the types it points to were created by the builders, not by
        // the model.
        return game;
    }
} // namespace host
