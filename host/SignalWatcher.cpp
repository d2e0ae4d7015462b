#include "SignalWatcher.hpp"

#include <RC/Output.hpp>
#include <RC/StandIn/Text.hpp>

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

namespace host
{
    namespace
    {
        sigset_t WatchedSignals()
        {
            sigset_t signals;
            sigemptyset(&signals);
            sigaddset(&signals, SIGINT);
            sigaddset(&signals, SIGTERM);
            sigaddset(&signals, SIGHUP);
            return signals;
        }

        // A line that cannot be written must not end the watching.
        template <typename... Arguments>
        void Say(int level, RC::StringViewType format, const Arguments&... arguments) noexcept
        {
            try
            {
                RC::Output::send(level, format, arguments...);
            }
            catch (...)
            {
            }
        }
    } // namespace

    struct SignalWatcher::Shared
    {
        std::mutex Mutex;
        std::condition_variable Changed;
        bool RestartAsked = false;
        bool Stopping = false;
        std::chrono::steady_clock::time_point StopBegan;
        bool StopDone = false;

        // Answers false when the stop was already under way.
        bool BeginStop(std::string_view reason)
        {
            {
                // Said under the lock, so that the line comes before anything the stop does.
                std::lock_guard lock(Mutex);
                if (Stopping)
                {
                    return false;
                }
                Stopping = true;
                StopBegan = std::chrono::steady_clock::now();
                Say(2, STR("[Host] Stopping on {}"), RC::StandIn::FromUtf8(reason));
            }
            Changed.notify_all();
            return true;
        }

        void AskRestart()
        {
            {
                std::lock_guard lock(Mutex);
                RestartAsked = true;
            }
            Changed.notify_all();
        }

        // Runs on a thread of its own, as the stop may be held up on any other, and the watcher
        // must stay free to take the signal that cuts it short.
        void NoticeHeldUpStop()
        {
            std::unique_lock lock(Mutex);
            Changed.wait(lock, [this] { return Stopping; });
            if (!Changed.wait_until(lock, StopBegan + HeldUpStopNotice, [this] { return StopDone; }))
            {
                // Said under the lock, so that it never comes after the stop has done its waiting.
                Say(3, STR("[Host] Lua is holding up the stop; Ctrl+C (SIGINT) or SIGTERM now exits at once, "
                           "without unloading the mod"));
            }
        }

        [[noreturn]] void Watch()
        {
            const sigset_t signals = WatchedSignals();
            while (true)
            {
                const int number = sigwaitinfo(&signals, nullptr);
                if (number == SIGHUP)
                {
                    AskRestart();
                }
                else if (number == SIGINT || number == SIGTERM)
                {
                    const std::string_view name = number == SIGINT ? "SIGINT" : "SIGTERM";
                    if (!BeginStop(name))
                    {
                        // What holds up the stop (a script or a dispatch that never returns)
                        // cannot be waited for.
                        Say(3, STR("[Host] {} while stopping: exiting at once, the mod could not be unloaded"),
                            RC::StandIn::FromUtf8(name));
                        std::fflush(stdout);
                        std::_Exit(1);
                    }
                }
                // Anything else: the wait was interrupted; look again.
            }
        }
    };

    void SignalWatcher::BlockSignals()
    {
        const sigset_t signals = WatchedSignals();
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    }

    SignalWatcher::SignalWatcher() : State(std::make_shared<Shared>())
    {
        std::thread([shared = State] { shared->Watch(); }).detach();
        std::thread([shared = State] { shared->NoticeHeldUpStop(); }).detach();
    }

    void SignalWatcher::StopDone()
    {
        {
            std::lock_guard lock(State->Mutex);
            State->StopDone = true;
        }
        State->Changed.notify_all();
    }

    SignalWatcher::Request SignalWatcher::Wait(std::optional<std::chrono::steady_clock::time_point> deadline)
    {
        std::unique_lock lock(State->Mutex);
        while (true)
        {
            if (State->Stopping)
            {
                return Request::Stop;
            }
            if (State->RestartAsked)
            {
                State->RestartAsked = false;
                return Request::Restart;
            }
            if (!deadline)
            {
                State->Changed.wait(lock);
            }
            else if (State->Changed.wait_until(lock, *deadline) == std::cv_status::timeout)
            {
                lock.unlock();
                State->BeginStop("the end of --duration");
                return Request::Stop;
            }
        }
    }
} // namespace host
