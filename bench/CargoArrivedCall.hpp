#pragma once

// The game's ServerCargoArrived call with a number of wood-plank cargos, for benchmarks that
// time hooked calls through the real cargo extractor.

#include "support/GameFixture.hpp"

#include <RC/StandIn/Builder.hpp>

#include <cstdint>

struct CargoArrivedCall
{
    explicit CargoArrivedCall(int32_t cargos)
        : game(fixture::BuildPlayerController(
              {{STR("ServerCargoArrived"), {{STR("Cargos"), RC::StandIn::Type::Array(RC::StandIn::Type::Object())}}}})),
          function(game.Function(STR("ServerCargoArrived"))), params(function),
          controller(game.NewController(RC::StandIn::GuidValue{1, 2, 3, 4}))
    {
        using namespace RC::StandIn;
        auto* money = StructBuilder(fixture::GamePackage, STR("Money")).Add(STR("BaseValue"), Type::Int64()).Build();
        auto* cargoClass = ClassBuilder(fixture::GamePackage, STR("Cargo"))
                               .Add(STR("Net_CargoKey"), Type::Name())
                               .Add(STR("Net_DeliveryId"), Type::Int32())
                               .Add(STR("Net_Payment"), Type::Struct(money))
                               .Add(STR("Net_Damage"), Type::Float())
                               .Add(STR("Net_Weight"), Type::Float())
                               .Add(STR("Net_TimeLeftSeconds"), Type::Float())
                               .Add(STR("Net_DestinationLocation"), Type::Vector())
                               .Add(STR("Net_SenderAbsoluteLocation"), Type::Vector())
                               .Build();
        // The array is sized before the loop so that each index written below exists; with zero
        // cargos the call carries an empty list.
        params[STR("Cargos")].SetNum(cargos);
        for (int32_t i = 0; i < cargos; ++i)
        {
            // Only the key and the destination are set on each cargo; its other fields are left
            // unset here.
            auto* cargo = NewObject(cargoClass);
            ValueRef::Of(cargo)[STR("Net_CargoKey")].Set(STR("cargo_wood_planks"));
            ValueRef::Of(cargo)[STR("Net_DestinationLocation")].Set(VectorValue{1000.5, -2000.25, 30});
            params[STR("Cargos")][i].Set(cargo);
        }
    }

    // One call as the game makes it; the platform runs the hooks around it.
    void Play() const { controller->ProcessEvent(function, params.Data()); }

    // The members are declared in this order because the initializer list reads game for function
    // and controller and builds params from function, and members are initialized in declaration
    // order.
    fixture::PlayerControllerFixture game;
    RC::Unreal::UFunction* function;
    RC::StandIn::ParamBlock params;
    RC::Unreal::UObject* controller;
};
