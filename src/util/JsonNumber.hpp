#pragma once

#include <boost/json/value.hpp>

#include <cmath>

// A double as an event value. JSON has no token for NaN or the infinities, and the JSON
// library would write them bare, which no strict parser reads; they become null, as
// JSON.stringify makes them.
inline boost::json::value JsonNumber(double number)
{
    return std::isfinite(number) ? boost::json::value(number) : boost::json::value(nullptr);
}
