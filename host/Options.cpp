/*
 * Parses the host's command line over a given set of defaults and holds the usage text. Each
 * argument is matched by name, with its value taken after "=" or from the next argument. Numbers
 * go through strict whole-string parsing and range checks. Any argument that cannot be used throws
 * OptionError with a one-line reason naming the option.
 */
#include "Options.hpp"

#include <charconv>

namespace host
{
    const char* const Usage = R"(Usage: cindervale-host [OPTION]...
Loads the mod into a simulated game server and plays a scenario of game calls.

  --mod PATH                 the mod library (default: the one built beside the host)
  --script FILE              a Lua script to run after Lua start; repeatable
                             (default: examples/lua/routes.lua)
  --scenario FILE            the game calls to play (default: examples/scenarios/demo.json)
  --no-scenario              play no game calls
  --engine-version MAJOR.MINOR
                             the engine version the game reports (default: 5.1)
  --tick-hz N                engine ticks per second, 1 to 1000 (default: 60)
  --duration SECONDS         stop after this time (default: run until SIGINT or SIGTERM)
  --help                     show this text

The environment variables MOD_MANAGEMENT_PORT and MOD_SERVER_PORT pass through to the mod.
SIGHUP restarts Lua. A second SIGINT or SIGTERM ends a stop that Lua holds up, with exit code 1.
)";

    namespace
    {
        // Accepts only a string that from_chars reads completely, with the number in [min, max].
        // For example, with 1 to 1000, "60" gives 60, while "60x" fails because parsing stops at
        // the x. "", "0", "1001", "+5" and " 5" also fail.
        std::optional<int> WholeNumber(std::string_view text, int min, int max)
        {
            int number = 0;
            const auto* end = text.data() + text.size();
            const auto [stop, error] = std::from_chars(text.data(), end, number);
            if (text.empty() || error != std::errc() || stop != end || number < min || number > max)
            {
                return std::nullopt;
            }
            return number;
        }

        [[noreturn]] void BadValue(const std::string& option, const std::string& expected, const std::string& value)
        {
            throw OptionError(option + ": expected " + expected + ", got \"" + value + "\"");
        }
    } // namespace

    Options ParseOptions(const std::vector<std::string>& arguments, Options options)
    {
        bool scriptsGiven = false;
        bool scenarioGiven = false;
        bool noScenarioGiven = false;
        for (size_t index = 0; index < arguments.size(); ++index)
        {
            std::string option = arguments[index];
            std::optional<std::string> inlineValue;
            // Only an argument starting with "--" is split, and at its first "=". So
            // "--tick-hz=30" becomes "--tick-hz" with the value "30", and "--mod=a=b" gives the
            // path "a=b".
            if (const auto equals = option.find('='); option.starts_with("--") && equals != std::string::npos)
            {
                inlineValue = option.substr(equals + 1);
                option.resize(equals);
            }
            // Prefers the inline value; otherwise it consumes the next argument by advancing
            // index, so the loop skips it. That argument is taken as is, even if it starts with
            // "-": "--mod --help" sets the path "--help".
            auto value = [&]() -> std::string {
                if (inlineValue)
                {
                    return *inlineValue;
                }
                if (index + 1 == arguments.size())
                {
                    throw OptionError(option + " needs a value");
                }
                return arguments[++index];
            };
            // Lets options without a value reject a form such as "--help=yes" rather than silently
            // ignore its value.
            auto flag = [&] {
                if (inlineValue)
                {
                    throw OptionError(option + " takes no value");
                }
            };

            if (option == "--mod")
            {
                options.ModPath = value();
            }
            else if (option == "--script")
            {
                // The first --script replaces the default list and later ones append. So "--script
                // a --script b" yields exactly [a, b], not the defaults followed by both.
                if (!scriptsGiven)
                {
                    options.Scripts.clear();
                    scriptsGiven = true;
                }
                options.Scripts.push_back(value());
            }
            else if (option == "--scenario")
            {
                options.ScenarioPath = value();
                scenarioGiven = true;
            }
            else if (option == "--no-scenario")
            {
                flag();
                options.ScenarioPath.reset();
                noScenarioGiven = true;
            }
            else if (option == "--engine-version")
            {
                const auto text = value();
                const auto dot = text.find('.');
                // Both halves must be whole numbers from 0 to 999. "4.27" gives 4 and 27, while
                // "5" and "5." fail. "5.1.2" fails because the minor text "1.2" does not parse
                // whole.
                const auto major = dot == std::string::npos ? std::nullopt : WholeNumber(text.substr(0, dot), 0, 999);
                const auto minor = dot == std::string::npos ? std::nullopt : WholeNumber(text.substr(dot + 1), 0, 999);
                if (!major || !minor)
                {
                    BadValue(option, "MAJOR.MINOR such as 4.27 or 5.1", text);
                }
                options.EngineMajor = *major;
                options.EngineMinor = *minor;
            }
            else if (option == "--tick-hz")
            {
                const auto text = value();
                const auto hz = WholeNumber(text, 1, 1000);
                if (!hz)
                {
                    BadValue(option, "a whole number from 1 to 1000", text);
                }
                options.TickHz = *hz;
            }
            else if (option == "--duration")
            {
                const auto text = value();
                double seconds = 0;
                const auto* end = text.data() + text.size();
                // The negated range test also rejects the NaN that from_chars can read, since
                // every comparison with NaN is false; infinity fails the upper bound.
                const auto [stop, error] = std::from_chars(text.data(), end, seconds);
                // Up to about a year, so that the deadline stays far inside the clock's range.
                if (text.empty() || error != std::errc() || stop != end || !(seconds > 0 && seconds <= 3.2e7))
                {
                    BadValue(option, "a number of seconds above 0", text);
                }
                options.DurationSeconds = seconds;
            }
            else if (option == "--help")
            {
                flag();
                options.Help = true;
            }
            else if (option.starts_with("-"))
            {
                throw OptionError("unknown option \"" + option + "\" (see --help)");
            }
            else
            {
                throw OptionError("unexpected argument \"" + option + "\" (see --help)");
            }
        }
        // Checked only after every argument is read, so the order of the two options does not
        // matter.
        if (scenarioGiven && noScenarioGiven)
        {
            throw OptionError("--scenario and --no-scenario exclude each other");
        }
        return options;
    }
} // namespace host
