#pragma once

#include <RC/Platform.hpp>
#include <RC/String.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace RC::StandIn
{
    struct LogLine
    {
        int Level;
        StringType Text;
        bool operator==(const LogLine&) const = default;
    };

    // Records every line sent to the platform's output while it exists. Thread-safe.
    class RC_API LogCapture
    {
    public:
        LogCapture();
        ~LogCapture();
        LogCapture(const LogCapture&) = delete;
        LogCapture& operator=(const LogCapture&) = delete;

        std::vector<LogLine> Lines() const;
        std::vector<StringType> Texts() const;
        size_t Count(StringViewType text) const;
        bool Contains(StringViewType text) const { return Count(text) > 0; }
        // Lines that begin with the prefix, in order.
        std::vector<LogLine> StartingWith(StringViewType prefix) const;
        void Clear();

        // Waits until the predicate holds for the lines so far, or the time-out passes.
        bool WaitUntil(const std::function<bool(const std::vector<LogLine>&)>& predicate,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
        bool WaitFor(StringViewType text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    private:
        class Device;
        Device* Capture;
    };
} // namespace RC::StandIn
