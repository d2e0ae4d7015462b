#pragma once

#include <RC/Platform.hpp>
#include <RC/String.hpp>

#include <fmt/xchar.h>

#include <memory>
#include <mutex>
#include <vector>

namespace RC::Output
{
    // A receiver of log lines: the console, a file, a test's capture.
    class RC_API OutputDevice
    {
    public:
        virtual ~OutputDevice();
        virtual void receive(StringViewType text, int level) = 0;
    };

    namespace DefaultTargets
    {
        using DeviceList = std::vector<std::unique_ptr<OutputDevice>>;

        // The devices that every line goes to. Change the list only through add_device and
        // remove_device while other threads may log; the reference is for inspection.
        RC_API DeviceList& get_default_devices_ref();
        RC_API OutputDevice& add_device(std::unique_ptr<OutputDevice> device);
        RC_API void remove_device(const OutputDevice& device);
    } // namespace DefaultTargets

    namespace Detail
    {
        RC_API void deliver(int level, StringViewType text);
    }

    // Sends one line with its level to every default device. A line without arguments goes
    // out exactly as given; otherwise "{}" placeholders are filled in order.
    template <typename... Args>
    void send(int level, StringViewType format, const Args&... args)
    {
        if constexpr (sizeof...(Args) == 0)
        {
            Detail::deliver(level, format);
        }
        else
        {
            auto text = fmt::vformat(fmt::basic_string_view<CharType>(format.data(), format.size()),
                                     fmt::make_format_args<fmt::buffer_context<CharType>>(args...));
            Detail::deliver(level, text);
        }
    }
} // namespace RC::Output
