#pragma once

// Events shaped like the game's cargo events, for benchmarks that fill the queue.

#include <boost/json.hpp>

// A cargo-arrived event carrying `cargos` cargos; one cargo makes about 380 bytes of JSON.
inline boost::json::object CargoLikeEvent(int n, int cargos = 2)
{
    namespace json = boost::json;
    json::object location{{"X", 1000 + n}, {"Y", -2000}, {"Z", 30}};
    json::object cargo{{"Net_CargoKey", "cargo_wood_planks"}, {"Net_DeliveryId", n},     {"Net_Payment", 125000},
                       {"Net_Damage", 0.125},                 {"Net_Weight", 1250.5},    {"Net_TimeLeftSeconds", 600.0},
                       {"Net_DestinationLocation", location}, {"Net_SenderAbsoluteLocation", location}};
    json::array list;
    for (int i = 0; i < cargos; ++i)
    {
        list.push_back(cargo);
    }
    return json::object{{"hook", "ServerCargoArrived"},
                        {"timestamp", 1765000000},
                        {"data", json::object{{"CharacterGuid", "0000000100000002000000030000000A"}, {"Cargos", std::move(list)}}}};
}
