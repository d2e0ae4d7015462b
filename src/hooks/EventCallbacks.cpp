/*
 * Builds the queued event for each hooked player-controller call. The pre and post callbacks share
 * one routine and differ only in the log texts they pass to it. The routine first needs the hooked
 * player's character GUID and then lets the extractor add its payload. Only when both succeed does
 * it push an object holding hook, timestamp and data to the EventQueue singleton.
 */
#include "hooks/EventCallbacks.hpp"

#include "extractors/GameDataReading.hpp"
#include "hooks/EventQueue.hpp"
#include "util/TextConversion.hpp"
#include "util/UnixTime.hpp"

#include <RC/Output.hpp>

namespace
{
    // Format strings for one hook phase. Each takes the event name, and extractorThrew also takes
    // the exception text.
    struct CallbackTexts
    {
        const RC::CharType* start;
        const RC::CharType* noGuid;
        const RC::CharType* extractionFailed;
        const RC::CharType* extractorThrew;
    };

    constexpr CallbackTexts PreHookTexts{
        STR("Start of hook {}"),
        STR("Could not get CharacterGuid for hook {}"),
        STR("Data extraction failed or was aborted for hook {}"),
        STR("Exception in data extractor for hook {}: {}"),
    };

    constexpr CallbackTexts PostHookTexts{
        STR("Start of post-hook {}"),
        STR("Could not get CharacterGuid for post-hook {}"),
        STR("Data extraction failed or was aborted for post-hook {}"),
        STR("Exception in data extractor for post-hook {}: {}"),
    };

    void RunEventCallback(const CallbackTexts& texts, const std::string& eventName, const HookDataExtractor& extractor,
                          RC::Unreal::UnrealScriptFunctionCallableContext& context)
    {
        RC::Output::send(2, texts.start, Utf8ToWide(eventName));

        // Without a GUID nothing is queued, and the extractor is never called.
        auto guid = GetPlayerCharacterGuid(context);
        if (!guid)
        {
            RC::Output::send(3, texts.noGuid, Utf8ToWide(eventName));
            return;
        }

        boost::json::object data;
        data.emplace("CharacterGuid", std::move(*guid));

        boost::json::object event;
        // Four keys: hook, timestamp, data, and the _seq that EventQueue::Push adds.
        event.reserve(4);
        event.emplace("hook", eventName);
        // The timestamp is taken before the extractor runs, so a slow extractor does not move it.
        event.emplace("timestamp", CurrentUnixTime());

        // An empty extractor skips straight to the push, leaving data holding only CharacterGuid.
        if (extractor)
        {
            try
            {
                // A false result or a std::exception drops the whole event. Only std::exception is
                // caught here, so any other throw leaves this function.
                if (!extractor(context, data))
                {
                    RC::Output::send(2, texts.extractionFailed, Utf8ToWide(eventName));
                    return;
                }
            }
            catch (const std::exception& error)
            {
                RC::Output::send(4, texts.extractorThrew, Utf8ToWide(eventName), Utf8ToWide(error.what()));
                return;
            }
        }

        event.emplace("data", std::move(data));
        EventQueue::Instance().Push(std::move(event));
    }
} // namespace

void PlayerEventCallback(const std::string& eventName, const HookDataExtractor& extractor,
                         RC::Unreal::UnrealScriptFunctionCallableContext& context, void*)
{
    RunEventCallback(PreHookTexts, eventName, extractor, context);
}

void PlayerEventPostCallback(const std::string& eventName, const HookDataExtractor& extractor,
                             RC::Unreal::UnrealScriptFunctionCallableContext& context, void*)
{
    RunEventCallback(PostHookTexts, eventName, extractor, context);
}

std::optional<std::string> GetPlayerCharacterGuid(const RC::Unreal::UnrealScriptFunctionCallableContext& context)
{
    // The hooked controller's player is found as every payload finds a player by GUID.
    return reading::PlayerGuidOf(context.Context);
}
