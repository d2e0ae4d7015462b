#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace host
{
    struct Options
    {
        std::string ModPath;
        std::vector<std::string> Scripts;
        std::optional<std::string> ScenarioPath; // none: play no scenario
        int EngineMajor = 5;
        int EngineMinor = 1;
        int TickHz = 60;
        std::optional<double> DurationSeconds; // none: run until a signal
        bool Help = false;
    };

    // A command line that cannot be run, with a one-line reason.
    class OptionError : public std::runtime_error
    {
    public:
        using std::runtime_error::runtime_error;
    };

    // Reads the arguments after the program name over the defaults.
    Options ParseOptions(const std::vector<std::string>& arguments, Options defaults);

    extern const char* const Usage;
} // namespace host
