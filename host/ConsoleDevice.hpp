#pragma once

#include <RC/Output.hpp>

#include <cstdio>

namespace host
{
    // Writes every log line to a stream as UTF-8, tagged with its level ("[2] text"), and
    // flushes it at once so that a reader of a pipe sees it as soon as it is logged. A text
    // of several lines gives several tagged lines; its trailing newline ends the last one.
    class ConsoleDevice : public RC::Output::OutputDevice
    {
    public:
        explicit ConsoleDevice(std::FILE* stream) : Stream(stream) {}
        void receive(RC::StringViewType text, int level) override;

    private:
        std::FILE* Stream;
    };
} // namespace host
