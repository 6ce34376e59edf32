#pragma once

#include "core/song/Automation.h"

#include <nlohmann/json.hpp>

#include <vector>

/** The JSON forms of the automation records, as the front end writes them, and of the
    resolved state that goes back. Readers never throw: a missing key or a value of another
    kind takes the documented default (a number where a text is expected counts as missing).
*/
namespace corvantix::automation
{
    /** text -> text, boolean -> boolean, number -> number, anything else -> the number 0. */
    AutomationValue parseValue (const nlohmann::json& json);

    /** A number as a floating JSON number (1 is written 1.0), a boolean, a text. */
    nlohmann::json valueToJson (const AutomationValue& value);

    /** Every array element becomes a cue in order, whatever its kind; nothing is sorted. */
    std::vector<Cue> parseCues (const nlohmann::json& json);

    StateMap parseStateMap (const nlohmann::json& json);
    std::vector<Override> parseOverrides (const nlohmann::json& json);

    /** Stretches need numeric "entrada" and "inicio"; "fin" defaults to +infinity, and a
        stretch that does not end after it starts is dropped. */
    SongMapContext parseSongMapContext (const nlohmann::json& json);

    /** One member per state entry, in key order. */
    nlohmann::json stateMapToJson (const StateMap& state);

    /** {"cues", "time", "bpm", "baseState", "overrides", "songMap"} -> the resolved state. */
    nlohmann::json resolveAutomationAtTimeJson (const nlohmann::json& request);
}
