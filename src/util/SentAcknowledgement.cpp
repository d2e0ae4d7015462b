#if defined(_WIN32) && !defined(NTDDI_VERSION)
// SIO_TCP_INFO and its record are declared from Windows 10 version 1703 on.
#define NTDDI_VERSION 0x0A000003
#endif

#include "util/SentAcknowledgement.hpp"

#if defined(_WIN32)
#include <winsock2.h>
#include <mstcpip.h>
#elif defined(__linux__)
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

bool IsSentAcknowledged(boost::asio::ip::tcp::socket& socket)
{
#if defined(_WIN32)
    DWORD version = 0;
    TCP_INFO_v0 info{};
    DWORD size = 0;
    if (::WSAIoctl(socket.native_handle(), SIO_TCP_INFO, &version, sizeof(version), &info, sizeof(info), &size,
                   nullptr, nullptr) != 0)
    {
        return false;
    }
    // Past FIN_WAIT_1 the peer has acknowledged the end of the stream, and with it every byte before.
    return info.State == TCPSTATE_FIN_WAIT_2 || info.State == TCPSTATE_TIME_WAIT || info.State == TCPSTATE_CLOSED;
#elif defined(__linux__)
    int unacknowledged = 0;
    return ::ioctl(socket.native_handle(), SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
#else
    (void)socket;
    return false;
#endif
}
