#pragma once

#include "lua/LuaHttpServer.hpp"

#include "support/LuaServerFixture.hpp"
#include "support/RawConnection.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <string>

namespace fixture
{
    // Sends a GET for each path to the Lua HTTP server, whose workers give up waiting at once:
    // each request is answered 504 and stays queued for the next tick, in the order sent.
    inline void QueueRequests(uint16_t port, std::initializer_list<const char*> paths)
    {
        LuaHttpServer::Instance()->SetResponseTimeout(std::chrono::milliseconds(0));
        for (const char* path : paths)
        {
            ASSERT_EQ(Exchange(port, std::string("GET ") + path + " HTTP/1.1\r\n\r\n"),
                      LuaAnswer("504 Gateway Timeout", "application/json", R"({"error":"Gateway timeout"})"));
        }
    }
} // namespace fixture
