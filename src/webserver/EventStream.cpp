// "/events/stream": server-sent events with replay and resume through Last-Event-ID.

#include "webserver/Webserver.hpp"

#include "hooks/EventQueue.hpp"
#include "util/ConnectionDraining.hpp"
#include "util/SocketWrite.hpp"
#include "webserver/UnsignedDecimal.hpp"

#include <RC/Output.hpp>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace
{
    constexpr std::string_view MissedEventsComment = ": missed_events\n\n";
    constexpr std::string_view HeartbeatComment = ": heartbeat\n\n";

    // Room on the stack for the copies of a typical live wait, which brings one event or a few.
    constexpr size_t LiveCopyBytes = 16 * 1024;

    // How often a quiet stream looks whether its client has closed the connection.
    constexpr int64_t ProbeSeconds = 1;

    // What a Last-Event-ID value says: "{epoch}:{seq}", or "{seq}" alone for epoch 0.
    struct LastEventId
    {
        // 0 also when the epoch part does not read.
        uint64_t clientEpoch = 0;
        // Nothing when a part does not read; the stream then replays everything.
        std::optional<uint64_t> sequence;
    };

    LastEventId ReadLastEventId(std::string_view value)
    {
        const auto colon = value.find(':');
        if (colon == std::string_view::npos)
        {
            return {0, ReadUnsignedDecimal(value)};
        }
        const auto epoch = ReadUnsignedDecimal(value.substr(0, colon));
        if (!epoch)
        {
            return {};
        }
        return {*epoch, ReadUnsignedDecimal(value.substr(colon + 1))};
    }

    std::string BuildFrame(uint64_t epoch, const QueuedEvent& queued)
    {
        return fmt::format("id: {}:{}\ndata: {}\n\n", epoch, queued.seq, boost::json::serialize(queued.event));
    }

    // Hands the socket every byte, at most MaxSendBytes per send call; false once a send fails,
    // also when the client takes no byte for the stall limit.
    bool WriteAll(tcp::socket& socket, std::string_view bytes, std::chrono::milliseconds stallLimit)
    {
        while (!bytes.empty())
        {
            boost::system::error_code error;
            const auto sent = SendSome(
                socket, boost::asio::buffer(bytes.data(), std::min(bytes.size(), Webserver::MaxSendBytes)), stallLimit,
                error);
            if (error)
            {
                return false;
            }
            bytes.remove_prefix(sent);
        }
        return true;
    }

    // Waits up to `seconds` for events after `last`, a second at a time: after each quiet second
    // it looks whether the client has closed or reset the connection, so that a stream frees its
    // slot within about a second and not only when a later write fails. Empty when no event came
    // in time or when the client is gone, which `clientGone` tells.
    std::vector<QueuedEvent> WaitForEvents(EventQueue& queue, tcp::socket& socket, uint64_t last, int64_t seconds,
                                           boost::json::monotonic_resource& memory, bool& clientGone)
    {
        int64_t waited = 0;
        for (;;)
        {
            const int64_t step = std::min(ProbeSeconds, seconds - waited);
            auto events = queue.WaitForEventsSince(last, step, &memory);
            waited += step;
            clientGone = events.empty() && PeerHasGone(socket);
            if (!events.empty() || clientGone || waited >= seconds)
            {
                return events;
            }
        }
    }

    // One frame per event, oldest first, each built and written whole before the next; `last`
    // follows the events written. False once a write fails.
    bool WriteFrames(tcp::socket& socket, uint64_t epoch, const std::vector<QueuedEvent>& events, uint64_t& last,
                     std::chrono::milliseconds stallLimit)
    {
        for (const auto& queued : events)
        {
            if (!WriteAll(socket, BuildFrame(epoch, queued), stallLimit))
            {
                return false;
            }
            last = queued.seq;
        }
        return true;
    }
} // namespace

void Webserver::HandleEventStream(tcp::socket& socket, const HttpRequest& request, int64_t heartbeatSeconds)
{
    RC::Output::send(2, STR("[{}] SSE client connected\n"), name);

    http::response<http::empty_body> header{http::status::ok, 11};
    header.set(http::field::content_type, "text/event-stream");
    header.set(http::field::cache_control, "no-cache");
    header.set(http::field::connection, "keep-alive");
    header.set("X-Accel-Buffering", "no");
    // For HTTP/1.1 this takes "keep-alive" out of Connection again, so no Connection field goes out.
    header.keep_alive(true);
    http::response_serializer<http::empty_body> serializer{header};
    const std::chrono::milliseconds stallLimit(sendStallLimitMs.load());
    StallLimitedStream stream(socket, stallLimit);
    http::write_header(stream, serializer);

    auto& queue = EventQueue::Instance();
    const auto epoch = static_cast<uint64_t>(queue.epoch);

    uint64_t resumePoint = 0;
    if (const auto field = request.find("Last-Event-ID"); field != request.end())
    {
        const auto id = ReadLastEventId(field->value());
        if (id.sequence)
        {
            RC::Output::send(2, STR("[{}] SSE client reconnecting from seq {}\n"), name, *id.sequence);
            resumePoint = *id.sequence;
        }
        if (id.clientEpoch != 0 && id.clientEpoch != epoch)
        {
            RC::Output::send(2, STR("[{}] SSE client epoch mismatch. Expected {}, got {}. Resetting sequence to 0.\n"),
                             name, epoch, id.clientEpoch);
            resumePoint = 0;
        }
    }

    uint64_t last = resumePoint;
    {
        boost::json::monotonic_resource memory;
        const auto snapshot = queue.GetEventsSince(resumePoint, &memory);
        // Events between the resume point and the oldest one still held are lost to this client.
        if (resumePoint != 0 && !snapshot.empty() && snapshot.front().seq - resumePoint > 1 &&
            !WriteAll(socket, MissedEventsComment, stallLimit))
        {
            return;
        }
        if (!WriteFrames(socket, epoch, snapshot, last, stallLimit))
        {
            RC::Output::send(2, STR("[{}] SSE client disconnected during replay\n"), name);
            return;
        }
    }

    for (;;)
    {
        unsigned char room[LiveCopyBytes];
        boost::json::monotonic_resource memory(room, sizeof(room));
        bool clientGone = false;
        const auto events = WaitForEvents(queue, socket, last, heartbeatSeconds, memory, clientGone);
        if (events.empty())
        {
            if (clientGone || !WriteAll(socket, HeartbeatComment, stallLimit))
            {
                RC::Output::send(2, STR("[{}] SSE client disconnected during heartbeat\n"), name);
                return;
            }
            continue;
        }
        if (!WriteFrames(socket, epoch, events, last, stallLimit))
        {
            RC::Output::send(2, STR("[{}] SSE client disconnected\n"), name);
            return;
        }
    }
}
