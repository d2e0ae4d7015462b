// A soak of the event feed through the host: the host plays the demo scenario's calls as fast as
// it lets them go (all waits 0 but one of 1 ms per batch, ticking at 1000 Hz) until a given
// number of events has passed, while two clients read "/events/stream" and one polls
// "/events". Passes when each stream's ids strictly increase (gaps counted apart), every
// "/events" answer holds consecutive numbers that never go back, the host logs no failure,
// and its resident memory at the end is within 10 % of that after the warm-up.
//
// Usage: event_soak HOST SCENARIO [EVENTS]   (EVENTS: 1000000 when left out)

#include "EventStreamClient.hpp"
#include "LoopbackClient.hpp"

#include <boost/json.hpp>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace
{
    // This is a cap on the calls in one batch: only whole copies of the scenario's steps are
    // added, so a scenario of 7 steps gives 142 copies, which is 994 calls.
    constexpr int CallsPerBatch = 1000;
    // Both streams must reach this id before the timing and the first memory reading start, so
    // start-up allocations do not count as growth.
    constexpr uint64_t WarmUpEvents = 50000;
    // This is counted from when the host was started, so it also covers the wait for /status.
    constexpr auto Timeout = 600s;

    // The scenario's players and world with its steps repeated to a batch of about
    // CallsPerBatch calls without waits, and a wait of 1 ms after each batch.
    std::string SoakScenario(const std::string& path, size_t& batchSize)
    {
        std::ifstream file(path);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The throwing overloads of parse and as_object end the soak on a scenario that is not a
        // JSON object, before any host is started.
        json::object scenario = json::parse(text).as_object();
        const json::array steps = scenario.at("steps").as_array();
        json::array batch;
        while (batch.size() + steps.size() <= CallsPerBatch)
        {
            // Each step is taken by copy, so setting its wait leaves steps untouched for the next
            // pass.
            for (auto step : steps)
            {
                step.as_object()["wait_ms"] = 0;
                batch.push_back(std::move(step));
            }
        }
        // Only the last call of a batch waits, which gives one 1 ms pause per batch.
        batch.back().as_object()["wait_ms"] = 1;
        batchSize = batch.size();
        scenario["steps"] = std::move(batch);
        // The soak ends on the number of events the streams have seen, so the scenario is set to
        // repeat.
        scenario["repeat"] = true;
        return json::serialize(scenario);
    }

    // Reads the VmRSS line of the process's status file under /proc; strtoull skips the spaces, so
    // "VmRSS:   12345 kB" gives 12345. It returns 0 when the file or the line is missing.
    uint64_t ResidentKilobytes(pid_t pid)
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
        {
            if (line.starts_with("VmRSS:"))
            {
                return std::strtoull(line.c_str() + 6, nullptr, 10);
            }
        }
        return 0;
    }

    // Counts the host's log lines by level and keeps the first failures (levels 3 and 4).
    class LogReader
    {
    public:
        // Thread is declared last because it starts Read at once, and Read uses Pipe, Counts,
        // Mutex and FirstFailures, which must already be initialized.
        explicit LogReader(int pipe) : Pipe(pipe), Thread([this] { Read(); }) {}
        ~LogReader()
        {
            // read returns 0 only once every write end of the pipe is closed, and the host holds
            // one as its standard output, so this join waits for the host to end.
            Thread.join();
            ::close(Pipe);
        }
        // Level 0 counts the lines that carry no level from 1 to 4.
        uint64_t Lines(int level) const { return Counts[level].load(); }
        std::vector<std::string> Failures() const
        {
            std::lock_guard lock(Mutex);
            return FirstFailures;
        }

    private:
        void Read()
        {
            std::string pending;
            char chunk[65536];
            for (ssize_t count; (count = ::read(Pipe, chunk, sizeof(chunk))) > 0;)
            {
                pending.append(chunk, static_cast<size_t>(count));
                size_t begin = 0;
                for (size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1)
                {
                    // "[level] text"
                    const int level = end - begin >= 3 && pending[begin] == '[' ? pending[begin + 1] - '0' : 0;
                    Counts[level >= 1 && level <= 4 ? level : 0].fetch_add(1, std::memory_order_relaxed);
                    if (level == 3 || level == 4)
                    {
                        std::lock_guard lock(Mutex);
                        // Only the first five failures are kept for the report, while Counts keeps
                        // counting all of them.
                        if (FirstFailures.size() < 5)
                        {
                            FirstFailures.push_back(pending.substr(begin, end - begin));
                        }
                    }
                }
                // Only whole lines are dropped; a partial last line stays in pending until a later
                // read completes it.
                pending.erase(0, begin);
            }
        }

        int Pipe;
        std::atomic<uint64_t> Counts[5]{};
        mutable std::mutex Mutex;
        std::vector<std::string> FirstFailures;
        std::thread Thread;
    };

    // A client of "/events/stream" that checks the order of the ids it receives.
    class StreamChecker
    {
    public:
        // Any comment other than "missed_events" is counted as a heartbeat.
        explicit StreamChecker(uint16_t port)
            : Client(
                  port, [this](uint64_t epoch, uint64_t seq) { Check(epoch, seq); },
                  [this](std::string_view comment) { (comment == "missed_events" ? MissedComments : Heartbeats).fetch_add(1); })
        {
        }
        void Stop() { Client.Stop(); }
        bool Ended() const { return Client.Ended.load(); }

        // Last is 0 until the first frame arrives; main reads it from its own thread to see how
        // far the stream has got.
        std::atomic<uint64_t> Last{0};
        std::atomic<uint64_t> First{0};
        std::atomic<uint64_t> Frames{0};
        std::atomic<uint64_t> Gaps{0};
        std::atomic<uint64_t> Skipped{0};
        std::atomic<uint64_t> Repeats{0};
        std::atomic<uint64_t> EpochChanges{0};
        std::atomic<uint64_t> MissedComments{0};
        std::atomic<uint64_t> Heartbeats{0};

    private:
        // With Last at 10, an id of 11 just advances it; 14 counts one gap with 3 events skipped;
        // 10 or 9 counts a repeat and leaves Last unchanged. An id that does not parse arrives as
        // 0 and is therefore always a repeat.
        void Check(uint64_t epoch, uint64_t seq)
        {
            const uint64_t last = Last.load(std::memory_order_relaxed);
            // The first frame sets the epoch and the first id. Later frames in another epoch are
            // counted as epoch changes but still go through the seq checks.
            if (Frames.fetch_add(1, std::memory_order_relaxed) == 0)
            {
                Epoch = epoch;
                First.store(seq);
            }
            else if (epoch != Epoch)
            {
                EpochChanges.fetch_add(1);
            }
            if (seq <= last)
            {
                Repeats.fetch_add(1);
                return;
            }
            // The check on last skips the gap test for the first frame, whose id can be anything
            // when the queue has already been running.
            if (last != 0 && seq != last + 1)
            {
                Gaps.fetch_add(1);
                Skipped.fetch_add(seq - last - 1);
            }
            Last.store(seq, std::memory_order_release);
        }

        // Epoch is used only on the reader thread, inside Check, so it is not atomic.
        uint64_t Epoch = 0;
        // Last: its thread uses the members above.
        EventStreamClient Client;
    };

    // Asks for "/events" again and again; every answer must hold consecutive numbers, at most
    // the queue's 256, and its newest never older than the answer before.
    class Poller
    {
    public:
        // Thread is declared after Stopping and the counters, so all of them exist before its loop
        // starts.
        explicit Poller(uint16_t port)
            : Thread([this, port] {
                  uint64_t newest = 0;
                  while (!Stopping.load())
                  {
                      // A failed connection gives an empty answer, which fails the status check;
                      // the loop then tries again at once, with no pause.
                      const auto answer = loopback::Exchange(port, "GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
                      const auto body = answer.find("\r\n\r\n");
                      boost::system::error_code error;
                      // The error-code overload keeps a bad body from throwing on this thread; an
                      // answer without an end of header is parsed as empty text.
                      const auto value = json::parse(body == std::string::npos ? "" : answer.substr(body + 4), error);
                      const auto* object = value.if_object();
                      const auto* events = object ? object->if_contains("events") : nullptr;
                      if (!answer.starts_with("HTTP/1.1 200 OK\r\n") || error || !events || !events->is_array())
                      {
                          Failures.fetch_add(1);
                          continue;
                      }
                      const auto& list = events->get_array();
                      // A list of 41, 42, 43 is in order, and 41, 43 is not. An empty list leaves
                      // previous at 0, which counts as a disorder once an earlier answer held
                      // events.
                      bool ordered = list.size() <= 256;
                      uint64_t previous = 0;
                      for (const auto& event : list)
                      {
                          const auto seq = event.at("_seq").to_number<uint64_t>();
                          ordered = ordered && (previous == 0 || seq == previous + 1);
                          previous = seq;
                      }
                      if (!ordered || previous < newest)
                      {
                          Disorders.fetch_add(1);
                      }
                      // newest only grows, so one answer that goes back is counted once and does
                      // not lower the bar for the next answer.
                      newest = std::max(newest, previous);
                      Newest.store(newest);
                      Polls.fetch_add(1);
                  }
              })
        {
        }
        ~Poller() { Stop(); }
        void Stop()
        {
            Stopping.store(true);
            if (Thread.joinable())
            {
                Thread.join();
            }
        }

        std::atomic<uint64_t> Polls{0};
        std::atomic<uint64_t> Failures{0};
        std::atomic<uint64_t> Disorders{0};
        std::atomic<uint64_t> Newest{0};

    private:
        std::atomic<bool> Stopping{false};
        std::thread Thread;
    };

    // With WNOHANG, waitpid returns 0 while the child runs. Once the child has ended, the call
    // reaps it and fills status for the report; later calls fail, so the result stays false.
    bool HostAlive(pid_t pid, int& status) { return ::waitpid(pid, &status, WNOHANG) == 0; }
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4)
    {
        std::fprintf(stderr, "usage: %s HOST SCENARIO [EVENTS]\n", argv[0]);
        return 2;
    }
    // strtoull gives 0 for text that is not a number, and a target of 0 ends the soak in the same
    // pass that finds the warm-up done.
    const uint64_t target = argc == 4 ? std::strtoull(argv[3], nullptr, 10) : 1000000;
    // With SIGPIPE ignored, a write to a peer that has gone returns an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    // mkdtemp replaces the XXXXXX in place, so folder then holds the name it created.
    char folder[] = "/tmp/event-soak.XXXXXX";
    if (!::mkdtemp(folder))
    {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string scenarioPath = std::string(folder) + "/soak.json";
    size_t batchSize = 0;
    // The scenario file is written before the fork so that the host can read it when it starts.
    std::ofstream(scenarioPath) << SoakScenario(argv[2], batchSize);

    const uint16_t managementPort = loopback::FreePort();
    const uint16_t luaPort = loopback::FreePort();
    int logPipe[2];
    // O_CLOEXEC keeps both original ends out of the host after exec; dup2 gives the host a copy of
    // the write end as its standard output, without the flag.
    if (::pipe2(logPipe, O_CLOEXEC) != 0)
    {
        std::perror("pipe");
        return 2;
    }
    const pid_t host = ::fork();
    if (host == 0)
    {
        ::dup2(logPipe[1], STDOUT_FILENO);
        // The chosen ports reach the host through its environment.
        setenv("MOD_MANAGEMENT_PORT", std::to_string(managementPort).c_str(), 1);
        setenv("MOD_SERVER_PORT", std::to_string(luaPort).c_str(), 1);
        ::execl(argv[1], argv[1], "--scenario", scenarioPath.c_str(), "--tick-hz", "1000", static_cast<char*>(nullptr));
        std::perror("exec");
        // _Exit leaves the forked copy without running the parent's exit handlers or flushing its
        // stdio buffers; 127 marks the failed exec.
        std::_Exit(127);
    }
    ::close(logPipe[1]);
    // The parent's write end was closed just above, so the host is the only writer and the reader
    // sees end of file when the host exits.
    LogReader log(logPipe[0]);
    std::printf("soak: host %d, management port %u, scenario %s: batches of %zu calls, 1 ms apart, at 1000 Hz\n", host,
                managementPort, scenarioPath.c_str(), batchSize);

    int status = 0;
    bool failed = false;
    const auto started = Clock::now();
    // Polls /status every 10 ms until the host answers 200. It gives up after 30 s, or as soon as
    // the host has exited.
    while (!loopback::Exchange(managementPort, "GET /status HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"))
    {
        if (!HostAlive(host, status) || Clock::now() - started > 30s)
        {
            std::printf("soak: FAIL: the host did not serve /status\n");
            return 1;
        }
        std::this_thread::sleep_for(10ms);
    }

    const auto serving = Clock::now();
    double totalSeconds = 0;
    uint64_t rssStart = 0;
    uint64_t rssEnd = 0;
    uint64_t rssMax = 0;
    uint64_t seqStart = 0;
    uint64_t seqEnd = 0;
    double seconds = 0;
    std::vector<std::string> problems;
    {
        StreamChecker streams[2]{StreamChecker(managementPort), StreamChecker(managementPort)};
        Poller poller(managementPort);
        // This is the highest id seen by any reader, used for the event counts in the report.
        const auto newest = [&] { return std::max({streams[0].Last.load(), streams[1].Last.load(), poller.Newest.load()}); };
        // The warm-up and the end both wait for the slower of the two streams.
        const auto both = [&](uint64_t seq) { return streams[0].Last.load() >= seq && streams[1].Last.load() >= seq; };

        Clock::time_point timingStart;
        auto nextSample = Clock::now();
        bool warm = false;
        while (true)
        {
            if (!HostAlive(host, status))
            {
                problems.push_back("the host ended early");
                break;
            }
            if (streams[0].Ended() || streams[1].Ended())
            {
                problems.push_back("a stream was refused or ended");
                break;
            }
            if (Clock::now() - started > Timeout)
            {
                problems.push_back("time-out before the last event");
                break;
            }
            if (!warm && both(WarmUpEvents))
            {
                warm = true;
                timingStart = Clock::now();
                seqStart = newest();
                // Memory growth is measured from this reading, not from the host's start.
                rssStart = ResidentKilobytes(host);
                std::printf("soak: warm after %llu events, resident %llu kB\n", static_cast<unsigned long long>(seqStart),
                            static_cast<unsigned long long>(rssStart));
                std::fflush(stdout);
            }
            if (Clock::now() >= nextSample)
            {
                rssMax = std::max(rssMax, ResidentKilobytes(host));
                // Adding to nextSample keeps the 500 ms sampling on a fixed schedule even when a
                // pass runs late.
                nextSample += 500ms;
            }
            // seconds is set only here, so a loop that breaks on a problem skips the throughput
            // and memory report below.
            if (warm && both(target))
            {
                seconds = std::chrono::duration<double>(Clock::now() - timingStart).count();
                totalSeconds = std::chrono::duration<double>(Clock::now() - serving).count();
                seqEnd = newest();
                rssEnd = ResidentKilobytes(host);
                rssMax = std::max(rssMax, rssEnd);
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
        // The poller stops first, so that no request meets a host that is going.
        poller.Stop();
        ::kill(host, SIGTERM);
        // The streams see the end of the connection when the host is gone.
        ::waitpid(host, &status, 0);

        for (int i = 0; i < 2; ++i)
        {
            auto& stream = streams[i];
            // Stop joins the reader, which has seen the connection end, since the host has already
            // been reaped.
            stream.Stop();
            std::printf("soak: stream %d: %llu frames, ids %llu to %llu, %llu gaps (%llu events skipped), %llu repeats or "
                        "reversals, %llu epoch changes, %llu \": missed_events\", %llu heartbeats\n",
                        i + 1, static_cast<unsigned long long>(stream.Frames.load()),
                        static_cast<unsigned long long>(stream.First.load()),
                        static_cast<unsigned long long>(stream.Last.load()),
                        static_cast<unsigned long long>(stream.Gaps.load()),
                        static_cast<unsigned long long>(stream.Skipped.load()),
                        static_cast<unsigned long long>(stream.Repeats.load()),
                        static_cast<unsigned long long>(stream.EpochChanges.load()),
                        static_cast<unsigned long long>(stream.MissedComments.load()),
                        static_cast<unsigned long long>(stream.Heartbeats.load()));
            // Gaps alone do not fail the soak; only repeats, reversals and epoch changes do.
            if (stream.Repeats || stream.EpochChanges)
            {
                problems.push_back("stream " + std::to_string(i + 1) + "'s ids did not strictly increase");
            }
        }
        std::printf("soak: poller: %llu answers of /events, %llu failed, %llu out of order, newest %llu\n",
                    static_cast<unsigned long long>(poller.Polls.load()), static_cast<unsigned long long>(poller.Failures.load()),
                    static_cast<unsigned long long>(poller.Disorders.load()),
                    static_cast<unsigned long long>(poller.Newest.load()));
        // A poller that never got a good answer also fails the soak.
        if (poller.Disorders || poller.Failures || poller.Polls == 0)
        {
            problems.push_back("the /events answers were not all complete and in order");
        }
    }

    std::printf("soak: host exit %s %d; log lines by level: 1: %llu, 2: %llu, 3: %llu, 4: %llu\n",
                WIFEXITED(status) ? "code" : "signal", WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status),
                static_cast<unsigned long long>(log.Lines(1)), static_cast<unsigned long long>(log.Lines(2)),
                static_cast<unsigned long long>(log.Lines(3)), static_cast<unsigned long long>(log.Lines(4)));
    for (const auto& line : log.Failures())
    {
        std::printf("soak: host logged: %s\n", line.c_str());
    }
    // The host must exit with 0 after the SIGTERM sent to it.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        problems.push_back("the host did not exit with 0");
    }
    if (log.Lines(3) + log.Lines(4) != 0)
    {
        problems.push_back("the host logged failures");
    }
    // For example, 200000 kB after the warm-up and 215000 kB at the end gives 0.075, which passes;
    // 222000 kB gives 0.11, which fails. A start reading of 0 makes the growth 0.
    const double growth = rssStart ? (static_cast<double>(rssEnd) - static_cast<double>(rssStart)) / static_cast<double>(rssStart) : 0;
    if (seconds > 0)
    {
        std::printf("soak: events 1 to %llu in %.1f s from the host's start; %llu events in %.1f s after the warm-up, "
                    "%.0f events/s; resident %llu kB after the warm-up, %llu kB at the end (%+.1f %%), at most %llu kB\n",
                    static_cast<unsigned long long>(seqEnd), totalSeconds,
                    static_cast<unsigned long long>(seqEnd - seqStart), seconds,
                    static_cast<double>(seqEnd - seqStart) / seconds, static_cast<unsigned long long>(rssStart),
                    static_cast<unsigned long long>(rssEnd), growth * 100, static_cast<unsigned long long>(rssMax));
        if (growth > 0.10)
        {
            problems.push_back("resident memory grew more than 10 %");
        }
    }
    ::unlink(scenarioPath.c_str());
    ::rmdir(folder);
    // The line reads "soak: PASS" or "soak: FAIL:" followed by the problems, separated by
    // semicolons.
    failed = !problems.empty();
    std::printf("soak: %s", failed ? "FAIL:" : "PASS");
    for (size_t i = 0; i < problems.size(); ++i)
    {
        std::printf("%s %s", i ? ";" : "", problems[i].c_str());
    }
    std::printf("\n");
    return failed ? 1 : 0;
}
