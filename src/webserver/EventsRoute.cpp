#include "webserver/EventsRoute.hpp"

#include "hooks/EventQueue.hpp"
#include "webserver/AnswerArena.hpp"
#include "webserver/UnsignedDecimal.hpp"

#include <boost/json.hpp>

#include <fmt/format.h>

#include <string_view>

namespace
{
    constexpr std::string_view SinceMarker = "?since=";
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
    // into this thread's arena, where the whole answer lives until the thread's next one.
    const boost::json::storage_ptr storage = StartAnswerArena();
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
