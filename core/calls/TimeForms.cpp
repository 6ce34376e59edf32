/*
 * Turns JSON into the timing structs for signatures, tempo and beats, and turns those structs and
 * song sections back into JSON. The map readers walk an array and give one entry per element, in
 * order; the map writers do the reverse. Signatures nest: parseTsMap relies on parseTs and
 * tsMapToJson on tsToJson. The functions share no state and can be called in any order.
 */
#include "core/calls/TimeForms.h"

#include "core/calls/FieldReaders.h"

namespace corvantix::cloud
{
    timing::TimeSignature parseTs (const nlohmann::json& value)
    {
        // A partial object mixes its own values with the defaults: {"numerator": 3} reads as 3/4.
        if (value.is_object())
            return { getInt (value, "numerator", 4), getInt (value, "denominator", 4) };
        // The size is tested before indexing because reading past the end of a const JSON array is
        // undefined. [6, 8] gives 6/8, while [6] falls through to the default.
        if (value.is_array() && value.size() == 2)
            return { strictInt (value[0]), strictInt (value[1]) };
        return {};
    }

    timing::TimeSignatureMap parseTsMap (const nlohmann::json& value)
    {
        timing::TimeSignatureMap out;
        // A value that is not an array gives an empty map, so callers can't tell it from an empty
        // array.
        if (! value.is_array())
            return out;
        out.reserve (value.size());
        for (const auto& e : value)
        {
            timing::TimeSignatureMapEntry entry;
            entry.time = getDouble (e, "time", 0.0);
            // Without this member the entry keeps its default signature and is still added, so its
            // time is not lost.
            if (const auto* ts = findMember (e, "timeSignature"))
                entry.timeSignature = parseTs (*ts);
            out.push_back (entry);
        }
        return out;
    }

    timing::TempoMap parseTempoMap (const nlohmann::json& value)
    {
        timing::TempoMap out;
        if (! value.is_array())
            return out;
        out.reserve (value.size());
        // An element without "bpm" is kept with tempo 0, so code that divides by bpm has to allow
        // for it.
        for (const auto& e : value)
            out.push_back ({ getDouble (e, "time", 0.0), getDouble (e, "bpm", 0.0) });
        return out;
    }

    timing::Beatmap parseBeatmap (const nlohmann::json& value)
    {
        timing::Beatmap out;
        if (! value.is_array())
            return out;
        out.reserve (value.size());
        for (const auto& e : value)
            out.push_back ({ getDouble (e, "time", 0.0), getInt (e, "beatNum", 1), getBool (e, "isPhantom", false) });
        return out;
    }

    nlohmann::json tsToJson (const timing::TimeSignature& signature)
    {
        // 4/4 is written as [4, 4], the form the array branch of parseTs reads back.
        return nlohmann::json::array ({ signature.numerator, signature.denominator });
    }

    nlohmann::json tsMapToJson (const timing::TimeSignatureMap& map)
    {
        // Starting from array() matters for an empty map: a default-constructed json would be
        // written as null instead of [].
        auto out = nlohmann::json::array();
        for (const auto& e : map)
            out.push_back ({ { "time", e.time }, { "timeSignature", tsToJson (e.timeSignature) } });
        return out;
    }

    nlohmann::json tempoMapToJson (const timing::TempoMap& map)
    {
        auto out = nlohmann::json::array();
        for (const auto& e : map)
            out.push_back ({ { "time", e.time }, { "bpm", e.bpm } });
        return out;
    }

    nlohmann::json beatmapEntryToJson (const timing::BeatmapEntry& beat)
    {
        nlohmann::json out { { "time", beat.time }, { "beatNum", beat.beatNum } };
        // Leaving the flag out loses nothing, since parseBeatmap reads a missing "isPhantom" as
        // false.
        if (beat.isPhantom)
            out["isPhantom"] = true;
        return out;
    }

    nlohmann::json beatmapToJson (const timing::Beatmap& map)
    {
        auto out = nlohmann::json::array();
        for (const auto& beat : map)
            out.push_back (beatmapEntryToJson (beat));
        return out;
    }

    nlohmann::json sectionsToJson (const song::ParsedSections& sections)
    {
        auto out = nlohmann::json::array();
        // The braces build an object, not an array, because each inner pair starts with a string.
        for (const auto& s : sections)
            out.push_back ({ { "name", s.name }, { "type", s.type }, { "startTime", s.startTime }, { "duration", s.duration } });
        return out;
    }
}
