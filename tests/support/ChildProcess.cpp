/*
 * Runs a program as a separate process through posix_spawn, with its standard output and standard
 * error each coming back through its own pipe. Start sets up the pipes, the signal state and the
 * environment, then hands the read ends to a ChildProcess. ReadSome polls both pipes up to a
 * deadline, splitting standard output into lines and keeping standard error as plain text;
 * WaitUntil, WaitForLine and WaitForExit all loop over it. WaitForExit reaps the process only once
 * both pipes have ended, and the destructor kills and reaps a process that has not been reaped.
 */
#include "support/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace fixture
{
    namespace
    {
        [[noreturn]] void Fail(const std::string& what)
        {
            // Reads errno, so a caller whose error comes back as a return value must store it in
            // errno first, as the posix_spawn branch does.
            throw std::runtime_error(what + ": " + std::strerror(errno));
        }
    } // namespace

    ChildProcess ChildProcess::Start(const std::vector<std::string>& command,
                                     const std::vector<std::pair<std::string, std::string>>& environment)
    {
        int output[2];
        int errors[2];
        // O_CLOEXEC keeps these pipes out of the child after exec. The dup2 copies onto standard
        // output and standard error do not carry that flag, so only those copies of the write ends
        // survive in the child.
        if (pipe2(output, O_CLOEXEC) != 0 || pipe2(errors, O_CLOEXEC) != 0)
        {
            Fail("pipe2");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
        // The child starts with no signal blocked or ignored, whatever the test runner did.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<std::string> variables;
        for (char** variable = environ; *variable; ++variable)
        {
            const std::string_view text(*variable);
            // An inherited variable whose name is given in `environment` is dropped so the given
            // value replaces it rather than appearing twice. With {"HOME", "/t"}, "HOME=/root" is
            // skipped and "HOME=/t" is appended, while "HOMEDIR=x" stays because the match
            // includes the '='.
            const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const auto& entry) {
                return text.starts_with(entry.first + "=");
            });
            if (!replaced)
            {
                variables.emplace_back(text);
            }
        }
        for (const auto& [name, value] : environment)
        {
            variables.push_back(name + "=" + value);
        }
        std::vector<char*> argv;
        for (const auto& argument : command)
        {
            // posix_spawn takes non-const pointers. The strings in `command` outlive the call, so
            // the pointers stay valid.
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& variable : variables)
        {
            // These pointers point into `variables`, which is not changed again before the spawn.
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);

        pid_t pid = -1;
        // argv[0] is taken as a path; posix_spawn does not search PATH.
        const int result = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // The parent must drop its write ends, or the read ends would never reach end of file when
        // the child exits.
        close(output[1]);
        close(errors[1]);
        if (result != 0)
        {
            close(output[0]);
            close(errors[0]);
            errno = result;
            Fail("posix_spawn " + command.at(0));
        }
        return ChildProcess(pid, output[0], errors[0]);
    }

    // The moved-from object keeps Pid and both pipes at -1, so its destructor neither kills nor
    // closes anything.
    ChildProcess::ChildProcess(ChildProcess&& other) noexcept
        : Pid(std::exchange(other.Pid, -1)), OutputPipe(std::exchange(other.OutputPipe, -1)),
          ErrorPipe(std::exchange(other.ErrorPipe, -1)), PartialLine(std::move(other.PartialLine)),
          OutputLines(std::move(other.OutputLines)), ErrorText(std::move(other.ErrorText)), ExitCode(other.ExitCode)
    {
    }

    ChildProcess::~ChildProcess()
    {
        if (Pid > 0)
        {
            kill(Pid, SIGKILL);
            // Reaping right after the kill leaves no zombie behind.
            waitpid(Pid, nullptr, 0);
        }
        for (int pipe : {OutputPipe, ErrorPipe})
        {
            if (pipe >= 0)
            {
                close(pipe);
            }
        }
    }

    bool ChildProcess::ReadSome(std::chrono::steady_clock::time_point deadline)
    {
        // poll skips negative descriptors, so a pipe that has ended stays in the array and simply
        // reports no events.
        pollfd pipes[2] = {{OutputPipe, POLLIN, 0}, {ErrorPipe, POLLIN, 0}};
        if (OutputPipe < 0 && ErrorPipe < 0)
        {
            return false;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A deadline already passed becomes 0, so poll only checks and does not wait. An
        // interrupted poll leaves every revents at 0, so nothing is read this round.
        const int ready = poll(pipes, 2, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready < 0 && errno != EINTR)
        {
            Fail("poll");
        }
        for (auto& pipe : pipes)
        {
            // POLLHUP and POLLERR also lead to a read, which then returns 0 or less and ends that
            // pipe.
            if (pipe.fd < 0 || !(pipe.revents & (POLLIN | POLLHUP | POLLERR)))
            {
                continue;
            }
            char buffer[4096];
            const ssize_t count = read(pipe.fd, buffer, sizeof(buffer));
            const bool isOutput = pipe.fd == OutputPipe;
            if (count <= 0)
            {
                close(pipe.fd);
                (isOutput ? OutputPipe : ErrorPipe) = -1;
                // Output that ends without a final newline still becomes the last line.
                if (isOutput && !PartialLine.empty())
                {
                    OutputLines.push_back(std::move(PartialLine));
                    PartialLine.clear();
                }
                continue;
            }
            if (!isOutput)
            {
                ErrorText.append(buffer, static_cast<size_t>(count));
                continue;
            }
            PartialLine.append(buffer, static_cast<size_t>(count));
            // With "ab\ncd" buffered, "ab" becomes a line and "cd" waits for the next newline or
            // the end of the pipe.
            for (size_t end; (end = PartialLine.find('\n')) != std::string::npos;)
            {
                OutputLines.push_back(PartialLine.substr(0, end));
                PartialLine.erase(0, end + 1);
            }
        }
        return OutputPipe >= 0 || ErrorPipe >= 0;
    }

    bool ChildProcess::WaitUntil(const std::function<bool(const Lines&)>& predicate, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The predicate is checked before any read, so lines that are already there satisfy it at
        // once. When the time runs out or both pipes end, it is checked one last time.
        while (!predicate(OutputLines))
        {
            if (std::chrono::steady_clock::now() >= deadline || !ReadSome(deadline))
            {
                return predicate(OutputLines);
            }
        }
        return true;
    }

    bool ChildProcess::WaitForLine(std::string_view line, std::chrono::milliseconds timeout)
    {
        return WaitUntil([&](const Lines& lines) { return std::find(lines.begin(), lines.end(), line) != lines.end(); },
                         timeout);
    }

    void ChildProcess::Signal(int number) const
    {
        if (Pid > 0)
        {
            kill(Pid, number);
        }
    }

    int ChildProcess::WaitForExit(std::chrono::milliseconds timeout)
    {
        // A process that has already been reaped answers the stored code again.
        if (Pid <= 0)
        {
            return ExitCode;
        }
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The pipes end when the process does.
        while (std::chrono::steady_clock::now() < deadline && ReadSome(deadline))
        {
        }
        // When the time runs out with a pipe still open, this returns without reaping. Pid is left
        // set, so the destructor still kills the process.
        if (OutputPipe >= 0 || ErrorPipe >= 0)
        {
            return -1;
        }
        int status = 0;
        if (waitpid(Pid, &status, 0) != Pid)
        {
            Fail("waitpid");
        }
        Pid = -1;
        // A process killed by SIGKILL (9) gives 128 + 9 = 137.
        ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return ExitCode;
    }
} // namespace fixture
