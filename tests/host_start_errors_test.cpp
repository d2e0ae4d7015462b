// What ends the host at start: a command line it cannot run, a file it cannot read, or a
// scenario that does not fit the game. Each gives one line on standard error, naming the
// file and the place, and exit code 2, before the mod is loaded.

#include "support/ChildProcess.hpp"
#include "support/TempDirectory.hpp"

#include <gtest/gtest.h>

namespace
{
    // One case of the parameterised test: the expected error line, what goes on the command line
    // to cause it, and optionally a scenario file to write first.
    struct StartError
    {
        // Serves as the test's name suffix through the name generator of the instantiation below,
        // so each case needs its own name made only of letters, digits and underscores.
        const char* name;
        std::vector<std::string> arguments; // "{dir}" stands for a fresh directory
        const char* scenario;               // written to {dir}/scenario.json when given
        const char* error;                  // the line on standard error, with "{dir}" too
        // googletest prints a case this way when a run of it fails, so the report shows the case's
        // name and not its fields.
        friend void PrintTo(const StartError& value, std::ostream* out) { *out << value.name; }
    };

    // Replaces every "{dir}" in the text with the directory path; for example "{dir}/missing.lua"
    // with "/tmp/a" gives "/tmp/a/missing.lua".
    std::string WithDirectory(std::string text, const std::string& directory)
    {
        for (size_t at; (at = text.find("{dir}")) != std::string::npos;)
        {
            // 5 is the length of "{dir}"; each pass then searches again from the start of the
            // text.
            text.replace(at, 5, directory);
        }
        return text;
    }

    class HostStartError : public testing::TestWithParam<StartError>
    {
    };

    TEST_P(HostStartError, EndsTheHostWithOneLineAndExitCode2)
    {
        const auto& error = GetParam();
        fixture::TempDirectory directory;
        std::vector<std::string> command = {CINDERVALE_HOST_PATH};
        // The scenario file is written into the temporary directory, so its path is the
        // "{dir}/scenario.json" named in the expected errors, and "--scenario" comes before the
        // case's own arguments.
        if (error.scenario)
        {
            command.insert(command.end(), {"--scenario", directory.Write("scenario.json", error.scenario)});
        }
        for (const auto& argument : error.arguments)
        {
            command.push_back(WithDirectory(argument, directory.Path()));
        }

        // Started without extra environment, unlike hosts that run a script, since each case is
        // expected to fail before the mod is loaded.
        auto host = fixture::ChildProcess::Start(command);
        EXPECT_EQ(host.WaitForExit(), 2);
        // An exact match: the program-name prefix, one line of text and a single newline, so the
        // case fails if the host writes anything more to standard error.
        EXPECT_EQ(host.Errors(), "cindervale-host: " + WithDirectory(error.error, directory.Path()) + "\n");
        // Standard output must stay empty: the host prints nothing, not even its start-up lines,
        // before it gives up.
        EXPECT_TRUE(host.Output().empty());
    }

    // One player whose guid is the 32 hexadecimal digits that the BadGuid case asks for, so that
    // every case built with Step fails only because of its step.
    constexpr const char* Players = R"("players": [{"name": "ada", "guid": "0000000100000002000000030000000A"}])";

    // Wraps one step into a whole scenario, such as Step("{}") giving {"players": [...], "steps":
    // [{}]}, so any error lies at steps[0].
    std::string Step(const std::string& step) { return std::string("{") + Players + R"(, "steps": [)" + step + "]}"; }

    // Kept at namespace scope, so the pointers that the cases below take with c_str() stay valid
    // for the whole run.
    const std::string UnknownCall = Step(R"({"player": "ada", "call": "ServerFly"})");
    const std::string UnknownParameter =
        Step(R"({"player": "ada", "call": "ServerTeleportVehicle", "params": {"bCharge": true}})");
    const std::string WrongKind =
        Step(R"({"player": "ada", "call": "ServerTeleportCharacter", "params": {"bCharge": "yes"}})");
    const std::string WrongVector =
        Step(R"({"player": "ada", "call": "ServerRespawnCharacter", "params": {"AbsoluteLocation": [1, 2, 3]}})");
    // This case has no steps; its players list is written out in full so that the guid is the only
    // thing wrong.
    const std::string BadGuid = R"({"players": [{"name": "ada", "guid": "00000001-0002-0003-000A"}]})";

    INSTANTIATE_TEST_SUITE_P(
        Mistakes, HostStartError,
        testing::Values(
            StartError{"UnknownOption", {"--bogus"}, nullptr, "unknown option \"--bogus\" (see --help)"},
            StartError{"OptionWithoutValue", {"--tick-hz"}, nullptr, "--tick-hz needs a value"},
            StartError{"BadTickRate", {"--tick-hz", "0"}, nullptr, "--tick-hz: expected a whole number from 1 to 1000, got \"0\""},
            StartError{"BadEngineVersion", {"--engine-version=5"}, nullptr,
                       "--engine-version: expected MAJOR.MINOR such as 4.27 or 5.1, got \"5\""},
            StartError{"BadDuration", {"--duration", "-1"}, nullptr, "--duration: expected a number of seconds above 0, got \"-1\""},
            StartError{"MissingScript", {"--script", "{dir}/missing.lua"}, nullptr,
                       "cannot read script {dir}/missing.lua: No such file or directory"},
            StartError{"MissingScenario", {"--scenario", "{dir}/missing.json"}, nullptr,
                       "cannot read scenario {dir}/missing.json: No such file or directory"},
            StartError{"ScenarioIsADirectory", {"--scenario", "{dir}"}, nullptr, "cannot read scenario {dir}: Is a directory"},
            StartError{"MissingMod", {"--no-scenario", "--mod", "{dir}/missing.so"}, nullptr,
                       "cannot load the mod library: {dir}/missing.so: cannot open shared object file: No such file or directory"},
            StartError{"BadJson", {}, "{\n  \"players\": [\n    {\"name\": \"ada\",}\n  ]\n}",
                       "{dir}/scenario.json: line 3, column 20: syntax error"},
            StartError{"UnknownCall", {}, UnknownCall.c_str(),
                       "{dir}/scenario.json: steps[0].call: CindervalePlayerController has no function \"ServerFly\""},
            StartError{"UnknownParameter", {}, UnknownParameter.c_str(),
                       "{dir}/scenario.json: steps[0].params.bCharge: ServerTeleportVehicle has no parameter \"bCharge\""},
            StartError{"WrongKind", {}, WrongKind.c_str(),
                       "{dir}/scenario.json: steps[0].params.bCharge: expected a byte (true, false or a whole number from 0 "
                       "to 255), got \"yes\""},
            StartError{"WrongVector", {}, WrongVector.c_str(),
                       "{dir}/scenario.json: steps[0].params.AbsoluteLocation: expected a vector (an object with the numbers "
                       "\"X\", \"Y\" and \"Z\"), got an array"},
            StartError{"BadGuid", {}, BadGuid.c_str(),
                       "{dir}/scenario.json: players[0].guid: expected a GUID (32 hexadecimal digits), or null for none, got "
                       "\"00000001-0002-0003-000A\""}),
        [](const auto& info) { return std::string(info.param.name); });
} // namespace
