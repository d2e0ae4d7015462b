// The management server with a full queue of 256 cargo-like events, for load tests with wrk
// (bench/management_api_wrk.sh). Usage: management_api_server PORT. Prints "ready" once it
// listens and serves until SIGTERM or SIGINT.

#include "SampleEvents.hpp"
#include "hooks/EventQueue.hpp"
#include "webserver/Webserver.hpp"

#include <RC/Output.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace
{
    // Log lines are formatted as always and then dropped, as no console is attached.
    class DiscardingDevice : public RC::Output::OutputDevice
    {
    public:
        void receive(RC::StringViewType, int) override {}
    };
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr); // the server's threads inherit the mask

    setenv("MOD_MANAGEMENT_PORT", argv[1], 1);
    RC::Output::DefaultTargets::add_device(std::make_unique<DiscardingDevice>());
    for (int i = 0; i < 256; ++i)
    {
        EventQueue::Instance().Push(CargoLikeEvent(i, 1));
    }
    StartWebserver();
    std::puts("ready");
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop, &received);
    // The server has no stop: end the process without running static destructors under it.
    std::_Exit(0);
}
