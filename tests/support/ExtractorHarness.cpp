/*
 * Registers a hook on the function's path name whose callback runs the extractor on the hooked
 * call's context and the run's payload. It then drives one ProcessEvent through that hook and
 * unregisters it, so the extractor sees the frame exactly as the hooked call builds it.
 */
#include "support/ExtractorHarness.hpp"

#include "hooks/EventQueue.hpp"

#include <RC/StandIn/Text.hpp>

#include <exception>

namespace RC::StandIn
{
    void PrintTo(const LogLine& line, std::ostream* out)
    {
        *out << "{" << line.Level << ", \"" << ToUtf8(line.Text) << "\"}";
    }
} // namespace RC::StandIn

namespace fixture
{
    ExtractorRun RunExtractor(const HookDataExtractor& extractor, RC::Unreal::UObject* object,
                              RC::Unreal::UFunction* function, const RC::StandIn::ParamBlock& params,
                              RC::StandIn::FrameShape shape, boost::json::object data)
    {
        ExtractorRun run{false, std::move(data)};
        std::exception_ptr failure;
        // Exceptions are caught inside the callback and kept, so none crosses ProcessEvent. They
        // are rethrown only after UnregisterHook, so a throwing extractor never leaves its hook
        // registered for the next test.
        auto call = [&](RC::Unreal::UnrealScriptFunctionCallableContext& context, void*) {
            try
            {
                run.result = extractor(context, run.data);
            }
            catch (...)
            {
                failure = std::current_exception();
            }
        };
        const auto path = function->GetPathName();
        const auto ids = RC::Unreal::UObjectGlobals::RegisterHook(path, call, {}, nullptr);
        RC::StandIn::ProcessEvent(object, function, params.Data(), shape);
        RC::Unreal::UObjectGlobals::UnregisterHook(path, ids);
        if (failure)
        {
            std::rethrow_exception(failure);
        }
        return run;
    }

    boost::json::array QueuedEvents() { return EventQueue::Instance().GetAllEvents(); }
} // namespace fixture
