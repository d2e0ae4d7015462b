#pragma once

#include "webserver/Route.hpp"

// "/events": the queued events, all of them or those numbered above "?since=".
class EventsRoute : public Route
{
public:
    // "/events" itself or anything that begins with "/events?"; any method.
    bool Matches(HttpRequest request) const override;

    // GET: {"events":[...]}, oldest first. Any other method: 405. The answer lives in memory
    // of the calling thread and stays valid until that thread's next call.
    boost::json::object Handle(HttpRequest request, int32_t& status) const override;
};
