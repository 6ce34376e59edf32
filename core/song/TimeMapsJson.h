#pragma once

#include "core/song/TimeMaps.h"

#include <nlohmann/json.hpp>

/** JSON forms of the musical-time maps, as the front end and the core-logic gateway send
    them. The readers never fail: a missing key or a value of the wrong kind gives the
    field's default (time 0, beatNum 1, isPhantom false, bpm 120, 4/4), a non-array gives an
    empty map, and an element that is not an object is skipped.
*/
namespace corvantix::timing
{
    Beatmap beatmapFromJson (const nlohmann::json& value);
    TempoMap tempoMapFromJson (const nlohmann::json& value);
    TimeSignature timeSignatureFromJson (const nlohmann::json& value);
    TimeSignatureMap timeSignatureMapFromJson (const nlohmann::json& value);

    nlohmann::json toJson (const Beatmap& map);
    nlohmann::json toJson (const TempoMap& map);
    nlohmann::json toJson (const TimeSignature& signature);
    nlohmann::json toJson (const TimeSignatureMap& map);
}
