// Costs on the game thread of the heavier extractors, each as one hooked call to its event in
// a full queue: cargo arrivals by the number of cargos, the signed contract's search by the
// number of contracts in progress, and a race event by the number of players.

#include "CargoArrivedCall.hpp"
#include "extractors/CargoExtractors.hpp"
#include "extractors/ContractExtractors.hpp"
#include "extractors/RaceEventExtractors.hpp"
#include "hooks/EventQueue.hpp"
#include "hooks/HookManager.hpp"

#include "support/GameFixture.hpp"

#include <RC/Output.hpp>
#include <RC/StandIn/Builder.hpp>

#include <benchmark/benchmark.h>

using namespace RC::StandIn;
using namespace RC::Unreal;

namespace
{
    // The platform always has at least one output device; this one only takes the line.
    class DiscardingDevice : public RC::Output::OutputDevice
    {
    public:
        // DoNotOptimize on the text's pointer keeps the override from being optimised away, so
        // every log line is still formatted and handed over, and that cost stays inside the
        // timing.
        void receive(RC::StringViewType text, int) override { benchmark::DoNotOptimize(text.data()); }
    };

    // Hooks the function with the extractor, fills the queue, and times the hooked call.
    void TimeHookedCalls(benchmark::State& state, const fixture::PlayerControllerFixture& game, UObject* controller,
                         const RC::CharType* name, HookDataExtractor extractor, void* params)
    {
        // The device is added for this run only and removed after the hooks are gone, so each
        // benchmark leaves the output targets as it found them.
        auto& device = RC::Output::DefaultTargets::add_device(std::make_unique<DiscardingDevice>());
        // The hook is registered before any call, so every call below goes through the extractor;
        // the extractor is moved into the registration.
        HookManager::RegisterPlayerEventHook(fixture::HookedFunctionPath(name), "Benchmark", std::move(extractor));
        auto* function = game.Function(name);
        // 256 untimed calls fill the queue first, so the timed calls meet the full queue the file
        // is about rather than an empty one.
        for (int i = 0; i < 256; ++i)
        {
            controller->ProcessEvent(function, params);
        }
        // Each iteration is one hooked call with the same parameter block, so the timing is per
        // call.
        for (auto _ : state)
        {
            controller->ProcessEvent(function, params);
        }
        // One item per iteration, so the items rate reads as hooked calls per second.
        state.SetItemsProcessed(state.iterations());
        // Hooks are cleared before the next benchmark registers its own function; otherwise
        // earlier hooks would still fire during later runs.
        HookManager::UnregisterAllHooks();
        RC::Output::DefaultTargets::remove_device(device);
    }
} // namespace

static void BM_CargoArrived(benchmark::State& state)
{
    // The argument is the cargo count: 1, 10 or 50.
    const CargoArrivedCall call(static_cast<int32_t>(state.range(0)));
    // The parameter pointer stays valid because the call object lives until this function returns.
    TimeHookedCalls(state, call.game, call.controller, STR("ServerCargoArrived"), ExtractCargoArrived, call.params.Data());
}
BENCHMARK(BM_CargoArrived)->ArgName("cargos")->Arg(1)->Arg(10)->Arg(50);

// The only match is the last one visited: the first contract of the last of four companies.
static void BM_SignContractSearch(benchmark::State& state)
{
    // One Money type serves both CompletionPayment and Cost.
    auto* money = StructBuilder(fixture::GamePackage, STR("Money")).Add(STR("BaseValue"), Type::Int64()).Build();
    auto* contract = StructBuilder(fixture::GamePackage, STR("Contract"))
                         .Add(STR("Item"), Type::String())
                         .Add(STR("Amount"), Type::Float())
                         .Add(STR("CompletionPayment"), Type::Struct(money))
                         .Add(STR("Cost"), Type::Struct(money))
                         .Build();
    auto* inProgress = StructBuilder(fixture::GamePackage, STR("ContractInProgress"))
                           .Add(STR("Contract"), Type::Struct(contract))
                           .Add(STR("Guid"), Type::Guid())
                           .Build();
    auto* company = StructBuilder(fixture::GamePackage, STR("Company"))
                        .Add(STR("ContractsInProgress"), Type::Array(Type::Struct(inProgress)))
                        .Build();
    // The fixture controller's ServerSignContract takes a single Contract parameter.
    const auto game = fixture::BuildPlayerController({{STR("ServerSignContract"), {{STR("Contract"), Type::Struct(contract)}}}});
    // The subclass adds the Companies array that the signed contract is searched for in.
    auto* controllerClass = ClassBuilder(fixture::GamePackage, STR("ControllerWithCompanies"))
                                .Super(game.controllerClass)
                                .Add(STR("Companies"), Type::Array(Type::Struct(company)))
                                .Build();
    auto* controller = NewObject(controllerClass);
    auto* playerState = NewObject(game.playerStateClass);
    ValueRef::Of(controller)[STR("PlayerState")].Set(playerState);

    // Item, Amount 10 and CompletionPayment 5000 are set; Cost keeps its default. The same lambda
    // fills the parameter, so a contract differs from the signed one only in Item.
    auto fill = [](ValueRef value, const RC::CharType* item) {
        value[STR("Item")].Set(item);
        value[STR("Amount")].Set(10.0f);
        value[STR("CompletionPayment")][STR("BaseValue")].Set(5000);
    };
    auto companies = ValueRef::Of(controller)[STR("Companies")];
    companies.SetNum(4);
    // Contracts are split evenly over four companies: 4 gives 1 each, 40 gives 10, 400 gives 100.
    // Each argument is a multiple of 4, so the total equals the argument.
    const auto perCompany = static_cast<int32_t>(state.range(0) / 4);
    for (int32_t c = 0; c < 4; ++c)
    {
        auto list = companies[c][STR("ContractsInProgress")];
        list.SetNum(perCompany);
        for (int32_t i = 0; i < perCompany; ++i)
        {
            // Every other contract is Steel, so the single Logs entry, company 3 index 0, is the
            // only one equal to the signed contract.
            fill(list[i][STR("Contract")], c == 3 && i == 0 ? STR("Logs") : STR("Steel"));
        }
    }
    ParamBlock params(game.Function(STR("ServerSignContract")));
    // The signed contract matches the Logs entry in item, amount and payment.
    fill(params[STR("Contract")], STR("Logs"));
    TimeHookedCalls(state, game, controller, STR("ServerSignContract"), ExtractSignContract, params.Data());
}
BENCHMARK(BM_SignContractSearch)->ArgName("contracts")->Arg(4)->Arg(40)->Arg(400);

static void BM_AddRaceEvent(benchmark::State& state)
{
    auto* characterId = StructBuilder(fixture::GamePackage, STR("CharacterId"))
                            .Add(STR("CharacterGuid"), Type::Guid())
                            .Add(STR("UniqueNetId"), Type::String())
                            .Build();
    auto* player = StructBuilder(fixture::GamePackage, STR("RacePlayer"))
                       .Add(STR("CharacterId"), Type::Struct(characterId))
                       .Add(STR("PlayerName"), Type::String())
                       .Add(STR("Rank"), Type::Int32())
                       .Add(STR("Laps"), Type::Int32())
                       .Add(STR("BestLapTime"), Type::Float())
                       .Add(STR("bFinished"), Type::Bool())
                       .Add(STR("LapTimes"), Type::Array(Type::Float()))
                       .Build();
    auto* transform = StructBuilder(fixture::GamePackage, STR("Transform"))
                          .Add(STR("Rotation"), Type::Quat())
                          .Add(STR("Translation"), Type::Vector())
                          .Add(STR("Scale3D"), Type::Vector())
                          .Build();
    auto* route = StructBuilder(fixture::GamePackage, STR("RaceRoute"))
                      .Add(STR("RouteName"), Type::String())
                      .Add(STR("Waypoints"), Type::Array(Type::Struct(transform)))
                      .Build();
    auto* setup = StructBuilder(fixture::GamePackage, STR("RaceSetup"))
                      .Add(STR("NumLaps"), Type::Int32())
                      .Add(STR("Route"), Type::Struct(route))
                      .Build();
    auto* event = StructBuilder(fixture::GamePackage, STR("RaceEvent"))
                      .Add(STR("EventGuid"), Type::Guid())
                      .Add(STR("EventName"), Type::String())
                      .Add(STR("Players"), Type::Array(Type::Struct(player)))
                      .Add(STR("RaceSetup"), Type::Struct(setup))
                      .Build();
    const auto game = fixture::BuildPlayerController({{STR("ServerAddEvent"), {{STR("Event"), Type::Struct(event)}}}});
    ParamBlock params(game.Function(STR("ServerAddEvent")));
    auto value = params[STR("Event")];
    value[STR("EventName")].Set(STR("Harbour Sprint"));
    // The player count is 1, 8 or 32, and each player gets a name and three zero lap times. This
    // is the part of the event that grows with the argument.
    value[STR("Players")].SetNum(static_cast<int32_t>(state.range(0)));
    for (int32_t i = 0; i < state.range(0); ++i)
    {
        value[STR("Players")][i][STR("PlayerName")].Set(STR("Driver"));
        value[STR("Players")][i][STR("LapTimes")].SetNum(3);
    }
    // The 20 default waypoints are the same for every argument, a fixed share of each call's cost.
    value[STR("RaceSetup")][STR("Route")][STR("Waypoints")].SetNum(20);
    // This controller comes from the fixture's own factory, unlike the NewObject controller in the
    // contract search.
    TimeHookedCalls(state, game, game.NewController(GuidValue{1, 2, 3, 4}), STR("ServerAddEvent"), ExtractAddEvent,
                    params.Data());
}
BENCHMARK(BM_AddRaceEvent)->ArgName("players")->Arg(1)->Arg(8)->Arg(32);
