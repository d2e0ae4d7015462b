#include "webserver/EventsRoute.hpp"

#include "hooks/EventQueue.hpp"
#include "webserver/UnsignedDecimal.hpp"

#include <boost/json.hpp>

#include <fmt/format.h>

#include <string_view>

namespace
{
    constexpr std::string_view SinceMarker = "?since=";

    // The first block of an answer's memory; a full queue of typical events takes a few.
    constexpr size_t FirstBlockBytes = 64 * 1024;
} // namespace

bool EventsRoute::Matches(HttpRequest request) const
{
    const std::string_view target = request.target();
    return target == "/events" || target.starts_with("/events?");
}

boost::json::object EventsRoute::Handle(HttpRequest request, int32_t& status) const
{
    if (request.method() != boost::beast::http::verb::get)
    {
        status = 405;
        return {{"error", fmt::format("Method {} not allowed for /events", std::string_view(request.method_string()))}};
    }

    uint64_t since = 0;
    const std::string_view target = request.target();
    if (const auto marker = target.find(SinceMarker); marker != std::string_view::npos)
    {
        since = ReadUnsignedDecimal(target.substr(marker + SinceMarker.size())).value_or(0);
    }

    // The copies are made under the queue's lock, so they must be cheap: they go in one run
    // into a memory resource of this answer, which every value of the answer keeps alive,
    // and are freed all at once with it.
    const auto storage = boost::json::make_shared_resource<boost::json::monotonic_resource>(FirstBlockBytes);
    boost::json::object body(storage);
    auto& queue = EventQueue::Instance();
    if (since == 0)
    {
        body.emplace("events", queue.GetAllEvents(storage));
    }
    else
    {
        auto copies = queue.GetEventsSince(since, storage);
        boost::json::array events(storage);
        events.reserve(copies.size());
        for (auto& copy : copies)
        {
            events.emplace_back(std::move(copy.event));
        }
        body.emplace("events", std::move(events));
    }
    status = 200;
    return body;
}
