#pragma once

#include "hooks/HookDataExtractor.hpp"

#include <RC/StandIn/Builder.hpp>
#include <RC/StandIn/LogCapture.hpp>
#include <RC/Unreal.hpp>

#include <boost/json.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace RC::StandIn
{
    // Readable failure messages for expected log lines.
    void PrintTo(const LogLine& line, std::ostream* out);
} // namespace RC::StandIn

namespace fixture
{
    // What the event wrapper hands every extractor: "data" with the player's GUID first.
    inline boost::json::object PayloadStart() { return {{"CharacterGuid", "PLAYER"}}; }

    struct ExtractorRun
    {
        bool result;
        boost::json::object data;

        std::string Json() const { return boost::json::serialize(data); }
    };

    // Runs the extractor inside a hooked call of `function` on `object`, with the script
    // frame shaped as given, and gives back its result and the payload. An exception from
    // the extractor is rethrown.
    ExtractorRun RunExtractor(const HookDataExtractor& extractor, RC::Unreal::UObject* object,
                              RC::Unreal::UFunction* function, const RC::StandIn::ParamBlock& params,
                              RC::StandIn::FrameShape shape = {}, boost::json::object data = PayloadStart());

    // The events in the queue, oldest first.
    boost::json::array QueuedEvents();
} // namespace fixture
