/*
 * Captures every line sent to the default output devices while a LogCapture lives, so the lines
 * can be inspected or waited for. The constructor adds a Device to the output list and keeps a raw
 * pointer to it. The destructor removes that device, which destroys it. Device appends each
 * received line under its mutex and wakes any waiters. Every query either copies the lines under
 * that same mutex or scans them while holding it.
 */
#include <RC/Output.hpp>
#include <RC/StandIn/LogCapture.hpp>

#include <condition_variable>
#include <mutex>

namespace RC::StandIn
{
    class LogCapture::Device : public Output::OutputDevice
    {
    public:
        void receive(StringViewType text, int level) override
        {
            {
                std::lock_guard lock(Mutex);
                Lines.push_back({level, StringType(text)});
            }
            // Notifying after the lock is released lets a woken waiter take the mutex at once.
            Changed.notify_all();
        }

        mutable std::mutex Mutex;
        mutable std::condition_variable Changed;
        std::vector<LogLine> Lines;
    };

    LogCapture::LogCapture()
        : Capture(&static_cast<Device&>(Output::DefaultTargets::add_device(std::make_unique<Device>())))
    {
    }

    LogCapture::~LogCapture() { Output::DefaultTargets::remove_device(*Capture); }

    std::vector<LogLine> LogCapture::Lines() const
    {
        std::lock_guard lock(Capture->Mutex);
        return Capture->Lines;
    }

    std::vector<StringType> LogCapture::Texts() const
    {
        std::vector<StringType> texts;
        for (auto& line : Lines())
        {
            // The lines are a private copy, so their text can be moved out.
            texts.push_back(std::move(line.Text));
        }
        return texts;
    }

    size_t LogCapture::Count(StringViewType text) const
    {
        std::lock_guard lock(Capture->Mutex);
        size_t count = 0;
        for (const auto& line : Capture->Lines)
        {
            count += line.Text == text ? 1 : 0;
        }
        return count;
    }

    std::vector<LogLine> LogCapture::StartingWith(StringViewType prefix) const
    {
        std::vector<LogLine> found;
        for (auto& line : Lines())
        {
            if (StringViewType(line.Text).starts_with(prefix))
            {
                found.push_back(std::move(line));
            }
        }
        return found;
    }

    void LogCapture::Clear()
    {
        std::lock_guard lock(Capture->Mutex);
        Capture->Lines.clear();
    }

    // Returns true as soon as the predicate holds, checking once at the start and again after each
    // new line. Returns false if the timeout passes first. The predicate runs with the capture
    // mutex held, so it must not call other methods of this capture.
    bool LogCapture::WaitUntil(const std::function<bool(const std::vector<LogLine>&)>& predicate,
                               std::chrono::milliseconds timeout) const
    {
        std::unique_lock lock(Capture->Mutex);
        return Capture->Changed.wait_for(lock, timeout, [&] { return predicate(Capture->Lines); });
    }

    bool LogCapture::WaitFor(StringViewType text, std::chrono::milliseconds timeout) const
    {
        return WaitUntil(
            [&](const std::vector<LogLine>& lines) {
                for (const auto& line : lines)
                {
                    if (line.Text == text)
                    {
                        return true;
                    }
                }
                return false;
            },
            timeout);
    }
} // namespace RC::StandIn
