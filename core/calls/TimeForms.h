#pragma once

#include "core/calls/ImportedSection.h"
#include "core/song/TimeMaps.h"

#include <nlohmann/json.hpp>

/** The gateway's JSON forms of musical time. Lenient on input: no element is ever dropped,
    a missing or mistyped member takes its default (time 0, bpm 0, beatNum 1, 4/4). Fixed on
    output: floating members are always floating JSON numbers. The song model's own
    readers (core/song/TimeMapsJson.h) keep other defaults for the engine's messages.
*/
namespace corvantix::cloud
{
    /** An object {"numerator", "denominator"} (each 4 by default) or a two-element array
        whose elements go through the JSON library's integer conversion (a text element
        raises its type error); anything else is 4/4. */
    timing::TimeSignature parseTs (const nlohmann::json& value);
    timing::TimeSignatureMap parseTsMap (const nlohmann::json& value);
    timing::TempoMap parseTempoMap (const nlohmann::json& value);
    timing::Beatmap parseBeatmap (const nlohmann::json& value);

    nlohmann::json tsToJson (const timing::TimeSignature& signature);
    nlohmann::json tsMapToJson (const timing::TimeSignatureMap& map);
    nlohmann::json tempoMapToJson (const timing::TempoMap& map);
    /** "isPhantom" only when true. */
    nlohmann::json beatmapEntryToJson (const timing::BeatmapEntry& beat);
    nlohmann::json beatmapToJson (const timing::Beatmap& map);
    nlohmann::json sectionsToJson (const song::ParsedSections& sections);
}
