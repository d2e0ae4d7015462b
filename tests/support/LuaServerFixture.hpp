#pragma once

#include "lua/LuaHttpServer.hpp"

#include "support/LuaState.hpp"
#include "support/RawConnection.hpp"

#include <RC/StandIn/Engine.hpp>
#include <RC/StandIn/LogCapture.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <string_view>

namespace fixture
{
    // Runs the client on another thread while this thread plays the game thread, ticking the
    // engine until the client is done; answers what the client answers.
    inline std::string WhileTicking(std::function<std::string()> client)
    {
        auto answer = std::async(std::launch::async, std::move(client));
        while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        {
            RC::StandIn::RunEngineTick();
        }
        return answer.get();
    }

    // Sends the request while ticking the engine until the server has closed the connection;
    // answers every byte it wrote.
    inline std::string AskWhileTicking(uint16_t port, std::string request,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        return WhileTicking([port, request, timeout] { return Exchange(port, request, timeout); });
    }

    // The Lua HTTP server started on a free port, with a Lua state for its dispatcher. The test
    // plays the game thread: Ask ticks the engine until the answer has arrived.
    class LuaServerTest : public testing::Test
    {
    protected:
        void SetUp() override
        {
            port = PickFreePort();
            server->Start(port);
        }

        void TearDown() override { server->SetLuaState(nullptr); }

        // Runs the script in the dispatch state and hands that state to the server.
        void UseDispatcher(std::string_view script)
        {
            lua.Run(script);
            server->SetLuaState(lua.get());
            server->RegisterEngineTickHook();
        }

        std::string Ask(std::string request, std::chrono::milliseconds timeout = std::chrono::seconds(10))
        {
            return AskWhileTicking(port, std::move(request), timeout);
        }

        // Waits for the access line that begins with status, method and path ("200 GET /x").
        bool WaitForAccessLine(const std::string& start) const
        {
            const RC::StringType prefix = u"[LuaHttpServer] " + RC::StringType(start.begin(), start.end()) + u" (";
            return log.WaitUntil([&](const std::vector<RC::StandIn::LogLine>& lines) {
                for (const auto& line : lines)
                {
                    if (line.Level == 2 && line.Text.starts_with(prefix) && line.Text.ends_with(u" ms)\n"))
                    {
                        return true;
                    }
                }
                return false;
            });
        }

        LuaHttpServer* const server = LuaHttpServer::Instance();
        uint16_t port = 0;
        LuaState lua;
        RC::StandIn::LogCapture log;
    };

    // An answer of the Lua HTTP server as it goes on the wire.
    inline std::string LuaAnswer(std::string_view statusLine, std::string_view contentType, std::string_view body,
                                 bool withLength = true)
    {
        std::string answer = "HTTP/1.1 " + std::string(statusLine) + "\r\nContent-Type: " + std::string(contentType) +
                             "\r\nServer: CindervaleMods LuaHTTP/1.0\r\nConnection: close\r\n";
        if (withLength)
        {
            answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        }
        return answer + "\r\n" + std::string(body);
    }
} // namespace fixture
