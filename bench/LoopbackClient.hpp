#pragma once

// Blocking TCP clients on loopback for the benchmarks and the soak, which meet the servers as
// their outside clients do.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace loopback
{
    // A socket connected to 127.0.0.1:port, or -1.
    inline int Connect(uint16_t port)
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket < 0)
        {
            return -1;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        {
            ::close(socket);
            return -1;
        }
        return socket;
    }

    inline bool SendAll(int socket, std::string_view bytes)
    {
        while (!bytes.empty())
        {
            const auto sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
            {
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // A port that was free a moment ago: bound with port 0, read back, closed.
    inline uint16_t FreePort()
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        uint16_t port = 0;
        if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        {
            port = ntohs(address.sin_port);
        }
        ::close(socket);
        return port;
    }

    // Sends one request and answers every byte until the server closes; empty when the
    // connection fails. The servers close each connection after its answer.
    inline std::string Exchange(uint16_t port, std::string_view request)
    {
        std::string answer;
        const int socket = Connect(port);
        if (socket < 0)
        {
            return answer;
        }
        if (SendAll(socket, request))
        {
            char chunk[65536];
            for (ssize_t received; (received = ::recv(socket, chunk, sizeof(chunk), 0)) > 0;)
            {
                answer.append(chunk, static_cast<size_t>(received));
            }
        }
        ::close(socket);
        return answer;
    }
} // namespace loopback
