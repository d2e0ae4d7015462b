// cindervale-host: plays the platform and the game for the mod. It loads the mod library,
// starts it as the platform does, runs Lua scripts, and ticks a simulated game whose scenario
// makes the hooked calls, until a signal or the end of --duration. SIGHUP restarts Lua as the
// platform restarts its mods.

#include "ConsoleDevice.hpp"
#include "GameThread.hpp"
#include "LuaStates.hpp"
#include "ModLibrary.hpp"
#include "Options.hpp"
#include "SignalWatcher.hpp"
#include "game/GameModel.hpp"
#include "game/Scenario.hpp"
#include "game/ScenarioPlayer.hpp"

#include <RC/Output.hpp>
#include <RC/StandIn/Text.hpp>
#include <RC/Unreal/Version.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{
    using RC::StandIn::FromUtf8;

    int Fail(const std::string& message)
    {
        std::fprintf(stderr, "cindervale-host: %s\n", message.c_str());
        return 2;
    }

    std::string ReadFile(const std::string& what, const std::string& path)
    {
        const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
        {
            throw std::runtime_error("cannot read " + what + " " + path + ": " + std::strerror(errno));
        }
        struct stat status{};
        int error = fstat(file, &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : 0;
        std::string text;
        char buffer[65536];
        while (!error)
        {
            const ssize_t count = read(file, buffer, sizeof(buffer));
            if (count > 0)
            {
                text.append(buffer, static_cast<size_t>(count));
            }
            else if (count == 0)
            {
                break;
            }
            else if (errno != EINTR)
            {
                error = errno;
            }
        }
        close(file);
        if (error)
        {
            throw std::runtime_error("cannot read " + what + " " + path + ": " + std::strerror(error));
        }
        return text;
    }

    // What the platform does around every call into a mod: a failure is logged, never fatal.
    template <typename Call>
    bool CallMod(const char* name, Call&& call)
    {
        try
        {
            call();
            return true;
        }
        catch (const std::exception& error)
        {
            RC::Output::send(4, STR("[Host] {} failed: {}"), FromUtf8(name), FromUtf8(error.what()));
        }
        catch (...)
        {
            RC::Output::send(4, STR("[Host] {} failed"), FromUtf8(name));
        }
        return false;
    }

    // What the platform does when Lua starts: the mod's on_lua_start, then every script on the
    // mod's state, each to its end.
    void StartLua(RC::CppUserModBase* mod, host::LuaStates& lua, const std::vector<std::string>& scripts)
    {
        CallMod("on_lua_start", [&] { mod->on_lua_start(lua.Main(), lua.Async(), lua.Hook(), lua.Extra()); });
        for (const auto& script : scripts)
        {
            lua.RunScript(script);
        }
    }

    // The platform's mod restart: Lua stops, its state is closed, and a new one starts and
    // runs the scripts again. The game thread ticks on while the old state goes: once
    // on_lua_stop has returned, the mod must no longer call into it.
    void RestartLua(RC::CppUserModBase* mod, std::optional<host::LuaStates>& lua, host::GameThread& gameThread,
                    const std::vector<std::string>& scripts)
    {
        RC::Output::send(2, STR("[Host] Restarting Lua on SIGHUP"));
        if (lua)
        {
            CallMod("on_lua_stop", [&] { mod->on_lua_stop(lua->Main(), lua->Async(), lua->Hook(), lua->Extra()); });
            lua.reset();
        }
        if (!CallMod("A new Lua state", [&] { lua.emplace(); }))
        {
            return;
        }
        {
            // As at start-up, the scripts run to their end before the game ticks again, so no
            // two threads run Lua at once.
            const auto held = gameThread.Hold();
            StartLua(mod, *lua, scripts);
        }
        RC::Output::send(2, STR("[Host] Lua restarted"));
    }
} // namespace

int main(int argc, char** argv)
{
    host::SignalWatcher::BlockSignals();
    // The game's own platform has no broken-pipe signal: a write to a closed socket or pipe
    // fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    host::Options defaults;
    defaults.ModPath = CINDERVALE_DEFAULT_MOD;
    defaults.Scripts = {CINDERVALE_EXAMPLES_DIR "/lua/routes.lua"};
    defaults.ScenarioPath = CINDERVALE_EXAMPLES_DIR "/scenarios/demo.json";
    host::Options options;
    try
    {
        options = host::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), defaults);
    }
    catch (const host::OptionError& error)
    {
        return Fail(error.what());
    }
    if (options.Help)
    {
        std::fputs(host::Usage, stdout);
        return 0;
    }

    std::string scenarioText = "{}";
    try
    {
        for (const auto& script : options.Scripts)
        {
            ReadFile("script", script);
        }
        if (options.ScenarioPath)
        {
            scenarioText = ReadFile("scenario", *options.ScenarioPath);
        }
    }
    catch (const std::runtime_error& error)
    {
        return Fail(error.what());
    }

    // The version fixes the vector layout of every type, so it is set before the game is declared.
    RC::Unreal::Version::Major = options.EngineMajor;
    RC::Unreal::Version::Minor = options.EngineMinor;
    const auto game = host::BuildGameModel();
    host::Scenario scenario;
    try
    {
        scenario = host::LoadScenario(game, scenarioText);
    }
    catch (const std::exception& error)
    {
        // A ScenarioError names the place; anything else the loader meets still ends the start.
        return Fail(options.ScenarioPath.value_or("scenario") + ": " + error.what());
    }

    std::optional<host::ModLibrary> library;
    try
    {
        library.emplace(options.ModPath);
    }
    catch (const std::runtime_error& error)
    {
        return Fail(error.what());
    }

    RC::Output::DefaultTargets::add_device(std::make_unique<host::ConsoleDevice>(stdout));
    if (options.ScenarioPath)
    {
        RC::Output::send(2, STR("[Host] Scenario {}: {} players, {} steps{}"), FromUtf8(*options.ScenarioPath),
                         scenario.Players.size(), scenario.Steps.size(),
                         RC::StringViewType(scenario.Repeat ? STR(", repeating") : STR("")));
    }
    else
    {
        RC::Output::send(2, STR("[Host] No scenario"));
    }

    // From here on a signal is seen at once, also while a script runs.
    host::SignalWatcher signals;
    RC::CppUserModBase* mod = nullptr;
    if (!CallMod("start_mod", [&] { mod = library->StartMod(); }) || !mod)
    {
        return Fail("the mod library " + options.ModPath + " made no mod");
    }
    CallMod("on_unreal_init", [&] { mod->on_unreal_init(); });
    std::optional<host::LuaStates> lua;
    lua.emplace();
    // Scripts run to their end before the game thread starts, so no two threads run Lua at once.
    StartLua(mod, *lua, options.Scripts);

    host::ScenarioPlayer player(scenario);
    host::GameThread gameThread(options.TickHz, &player);
    // Said before the thread starts, so that the line comes before anything the game does.
    RC::Output::send(2, STR("[Host] Game thread running at {} Hz, engine version {}.{}"), options.TickHz,
                     options.EngineMajor, options.EngineMinor);
    gameThread.Start();

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (options.DurationSeconds)
    {
        deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(*options.DurationSeconds));
    }
    while (signals.Wait(deadline) == host::SignalWatcher::Request::Restart)
    {
        RestartLua(mod, lua, gameThread, options.Scripts);
    }
    gameThread.Stop();
    CallMod("uninstall_mod", [&] { library->UninstallMod(mod); });
    signals.StopDone();
    RC::Output::send(2, STR("[Host] Stopped"));
    std::fflush(stdout);
    // The mod's servers keep their threads until the process ends, as in the game; ending here
    // spares them the static destructors that a normal exit would run beneath them.
    std::_Exit(0);
}
