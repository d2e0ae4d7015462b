#pragma once

// Splits what an event stream sends, header first, into frames ("id: {epoch}:{seq}\ndata:
// ...\n\n") and comments (": text\n\n").

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class SseFrameSplitter
{
public:
    // Takes the received bytes and calls onFrame(epoch, seq) for each complete frame (0 and 0
    // for an id that does not read) and onComment(text) for each complete comment, in order.
    // False when the header says anything but 200.
    template <typename OnFrame, typename OnComment>
    bool Feed(std::string_view bytes, OnFrame&& onFrame, OnComment&& onComment)
    {
        Buffer.append(bytes);
        size_t parsed = 0;
        if (!HeaderSeen)
        {
            const auto end = Buffer.find("\r\n\r\n");
            if (end == std::string::npos)
            {
                return true;
            }
            if (!Buffer.starts_with("HTTP/1.1 200 "))
            {
                return false;
            }
            parsed = end + 4;
            HeaderSeen = true;
        }
        for (size_t end; (end = Buffer.find("\n\n", parsed)) != std::string::npos; parsed = end + 2)
        {
            const std::string_view block(Buffer.data() + parsed, end - parsed);
            if (block.starts_with(": "))
            {
                onComment(block.substr(2));
            }
            else if (block.starts_with("id: "))
            {
                const auto lineEnd = std::min(block.find('\n'), block.size());
                const auto colon = std::min(block.find(':', 4), lineEnd);
                uint64_t epoch = 0;
                uint64_t seq = 0;
                const char* line = block.data();
                if (std::from_chars(line + 4, line + colon, epoch).ptr != line + colon ||
                    colon == lineEnd || std::from_chars(line + colon + 1, line + lineEnd, seq).ptr != line + lineEnd)
                {
                    epoch = seq = 0;
                }
                onFrame(epoch, seq);
            }
        }
        Buffer.erase(0, parsed);
        return true;
    }

private:
    std::string Buffer;
    bool HeaderSeen = false;
};
