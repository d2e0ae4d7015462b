#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fixture
{
    using namespace std::chrono_literals;

    // A program run as a separate process, its standard output read line by line and its
    // standard error as text, both through pipes with deadlines.
    class ChildProcess
    {
    public:
        using Lines = std::vector<std::string>;

        // command[0] is the program's path. The environment is this process's with `environment` added.
        static ChildProcess Start(const std::vector<std::string>& command,
                                  const std::vector<std::pair<std::string, std::string>>& environment = {});

        ChildProcess(ChildProcess&& other) noexcept;
        ChildProcess& operator=(ChildProcess&&) = delete;
        ChildProcess(const ChildProcess&) = delete;
        ChildProcess& operator=(const ChildProcess&) = delete;
        // Kills the process if it still runs.
        ~ChildProcess();

        // Reads until the lines of standard output so far satisfy the predicate; false when
        // the time runs out or the output ends first.
        bool WaitUntil(const std::function<bool(const Lines&)>& predicate, std::chrono::milliseconds timeout = 20s);
        bool WaitForLine(std::string_view line, std::chrono::milliseconds timeout = 20s);
        void Signal(int number) const;
        // Reads everything until the process ends; answers its exit code, 128 + the signal's
        // number when a signal ended it, or -1 when the time ran out (the process is then killed).
        int WaitForExit(std::chrono::milliseconds timeout = 30s);

        const Lines& Output() const { return OutputLines; }
        const std::string& Errors() const { return ErrorText; }

    private:
        ChildProcess(int pid, int output, int errors) : Pid(pid), OutputPipe(output), ErrorPipe(errors) {}
        // Reads what is there, waiting at most until the deadline; false once both pipes ended.
        bool ReadSome(std::chrono::steady_clock::time_point deadline);

        int Pid = -1;
        int OutputPipe = -1;
        int ErrorPipe = -1;
        std::string PartialLine;
        Lines OutputLines;
        std::string ErrorText;
        int ExitCode = -1;
    };
} // namespace fixture
