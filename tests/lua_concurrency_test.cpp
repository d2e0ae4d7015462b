#include "hooks/EventQueue.hpp"
#include "lua/LuaFunctions.hpp"
#include "lua/LuaHttpServer.hpp"

#include "support/LuaServerFixture.hpp"
#include "support/LuaState.hpp"

#include <RC/StandIn/Engine.hpp>
#include <RC/StandIn/LogCapture.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using fixture::LuaAnswer;

    // A global, because the function registered with lua_register below must be a plain function
    // without captures.
    std::atomic<bool> ClientsDone{false};

    // A script thread feeds the event queue through the first Lua state while this thread,
    // playing the game thread, dispatches HTTP requests into the second one.
    TEST(LuaConcurrency, ScriptEventsWhileTheGameThreadDispatches)
    {
        RC::StandIn::LogCapture log;
        const uint16_t port = fixture::PickFreePort();
        auto* server = LuaHttpServer::Instance();
        server->Start(port);
        fixture::LuaState scripts;
        fixture::LuaState game;
        RegisterLuaFunctions(scripts.lua());
        // Answers with the path, a space and the query; for example "/c1?r=3" is answered with the
        // body /c1 {"r":"3"}.
        game.Run("function __CppDispatchRequest(_, path, query) return 200, path .. ' ' .. query end");
        server->SetLuaState(game.get());
        server->RegisterEngineTickHook();

        // The script keeps queueing until every client has its answers, so the two overlap.
        lua_register(scripts.get(), "ClientsDone", [](lua_State* state) {
            lua_pushboolean(state, ClientsDone.load() ? 1 : 0);
            return 1;
        });
        std::string scriptError;
        std::thread script([&] {
            try
            {
                // Queues at least 1000 events and goes on until every client is done, so that
                // queueing overlaps every dispatch; the test later expects the queue to be full.
                scripts.Run(R"(count = 0
                    repeat
                        count = count + 1
                        assert(EnqueueWebhookEvent('tick', {i = count}))
                    until ClientsDone() and count >= 1000)");
            }
            catch (const std::exception& error)
            {
                scriptError = error.what();
            }
        });

        constexpr int Clients = 4;
        constexpr int RequestsEach = 25;
        std::vector<std::future<std::vector<std::string>>> clients;
        for (int client = 0; client < Clients; ++client)
        {
            clients.push_back(std::async(std::launch::async, [client, port] {
                std::vector<std::string> answers;
                for (int request = 0; request < RequestsEach; ++request)
                {
                    const std::string target = "/c" + std::to_string(client) + "?r=" + std::to_string(request);
                    answers.push_back(fixture::Exchange(port, "GET " + target + " HTTP/1.1\r\n\r\n"));
                }
                return answers;
            }));
        }
        for (auto& client : clients)
        {
            // Requests are dispatched only when a tick runs, so this thread must keep ticking
            // until each client has all of its answers.
            while (client.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
            {
                RC::StandIn::RunEngineTick();
            }
        }
        ClientsDone.store(true);
        script.join();
        // The game state is detached from the server before the script state is read back.
        server->SetLuaState(nullptr);
        const int events = std::stoi(scripts.Eval("count"));

        EXPECT_EQ(scriptError, "");
        for (int client = 0; client < Clients; ++client)
        {
            const auto answers = clients[client].get();
            for (int request = 0; request < RequestsEach; ++request)
            {
                const std::string body = "/c" + std::to_string(client) + R"( {"r":")" + std::to_string(request) + R"("})";
                EXPECT_EQ(answers[request], LuaAnswer("200 OK", "application/json", body));
            }
        }
        const auto queued = EventQueue::Instance().GetAllEvents();
        // Only the newest Capacity events remain, and the last of them carries the final count in
        // both its data and its _seq.
        ASSERT_EQ(queued.size(), EventQueue::Capacity);
        EXPECT_EQ(queued.back().at("data").at("i"), events);
        EXPECT_EQ(queued.back().at("_seq"), events);
        // Log lines can arrive after the answers, so this waits until one has been logged for each
        // of the 100 requests.
        EXPECT_TRUE(log.WaitUntil([](const auto& lines) {
            return std::count_if(lines.begin(), lines.end(), [](const auto& line) {
                       return line.Text.starts_with(STR("[LuaHttpServer] 200 GET "));
                   }) == Clients * RequestsEach;
        }));
    }
} // namespace
