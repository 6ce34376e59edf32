/*
 * Converts JSON requests into the automation types and the resolved state back into JSON.
 * resolveAutomationAtTimeJson parses each part of the request, passes them to
 * resolveAutomationAtTime and serialises the resulting map. Parsers that check the JSON kind
 * themselves return an empty or default result when it does not fit, and single fields are read
 * with an explicit fallback.
 */
#include "core/song/AutomationJson.h"

#include "core/song/JsonReaders.h"

#include <limits>

namespace corvantix::automation
{
    namespace
    {
        using nlohmann::json;
        using cloud::getDouble;
        using cloud::getString;

        Action parseAction (const json& j)
        {
            Action a;
            a.targetId = getString (j, "targetId", {});
            a.control = getString (j, "control", {});
            // An action without a value sets the number 0, the same as parseValue gives for null.
            a.value = 0.0;
            if (j.is_object())
                if (const auto it = j.find ("value"); it != j.end())
                    a.value = parseValue (*it);
            return a;
        }

        Entry parseEntry (const json& j)
        {
            Entry e;
            e.sectionId = getString (j, "sectionId", {});
            e.trimStart = getDouble (j, "trimStart", 0.0);
            e.trimEnd = getDouble (j, "trimEnd", 0.0);
            e.id = getString (j, "id", {});
            // The flag sits one level down, as in {"propias": {"automatizacion": true}}.
            e.automatizacionPropia = cloud::getBool (cloud::getObject (j, "propias"), "automatizacion", false);
            return e;
        }

        Section parseSection (const json& j)
        {
            // The values follow the declaration order of Section; swapping its two doubles there
            // would still compile but exchange start and duration here.
            return { getString (j, "id", {}), getDouble (j, "startTime", 0.0), getDouble (j, "duration", 0.0) };
        }

        // Tells an absent or non-numeric member from a real number, which a read with a fallback
        // value cannot do.
        bool isNumberMember (const json& j, const char* key)
        {
            const auto it = j.find (key);
            return it != j.end() && it->is_number();
        }
    }

    AutomationValue parseValue (const json& j)
    {
        if (j.is_string())
            return j.get<std::string>();
        if (j.is_boolean())
            return j.get<bool>();
        // Integers match too and become doubles, so 3 is held as 3.0 and can be ramped.
        if (j.is_number())
            return j.get<double>();
        // Reached for null, arrays and objects.
        return 0.0;
    }

    json valueToJson (const AutomationValue& value)
    {
        if (const auto* d = std::get_if<double> (&value))
            return json (*d);
        if (const auto* b = std::get_if<bool> (&value))
            return json (*b);
        // Only text is left at this point. A new alternative in AutomationValue needs its own
        // branch above, or std::get would throw for it.
        return json (std::get<std::string> (value));
    }

    // Cues keep the order of the array and are not sorted here, yet the plain timeline stops at
    // the first cue later than the playhead, so the input must already be in time order.
    std::vector<Cue> parseCues (const json& j)
    {
        std::vector<Cue> cues;
        if (! j.is_array())
            return cues;

        cues.reserve (j.size());
        for (const auto& element : j)
        {
            Cue c;
            c.id = getString (element, "id", {});
            c.time = getDouble (element, "time", 0.0);
            c.transitionBeats = getDouble (element, "transitionBeats", 0.0);
            c.aparicionId = getString (element, "aparicionId", {});
            for (const auto& action : cloud::getArray (element, "actions"))
                c.actions.push_back (parseAction (action));
            cues.push_back (std::move (c));
        }
        return cues;
    }

    StateMap parseStateMap (const json& j)
    {
        StateMap state;
        if (! j.is_object())
            return state;
        // Keys are taken as they come; they must have the "target:control" form of keyOf for cues
        // and overrides to reach them.
        for (const auto& [key, value] : j.items())
            state[key] = parseValue (value);
        return state;
    }

    std::vector<Override> parseOverrides (const json& j)
    {
        std::vector<Override> overrides;
        if (! j.is_array())
            return overrides;
        for (const auto& element : j)
            overrides.push_back ({ getString (element, "targetId", {}), getString (element, "control", {}) });
        return overrides;
    }

    SongMapContext parseSongMapContext (const json& j)
    {
        SongMapContext context;
        // The default context is inactive, so the cues are then read as a plain timeline.
        if (! j.is_object())
            return context;

        context.active = cloud::getBool (j, "active", false);
        context.index = cloud::getInt (j, "index", -1);
        for (const auto& e : cloud::getArray (j, "entries"))
            context.entries.push_back (parseEntry (e));
        for (const auto& s : cloud::getArray (j, "sections"))
            context.sections.push_back (parseSection (s));

        for (const auto& t : cloud::getArray (j, "sinSeccion"))
        {
            // Both members are required: with only the fallback of -1, a stretch lacking its entry
            // would be taken for audio before the first one.
            if (! t.is_object() || ! isNumberMember (t, "entrada") || ! isNumberMember (t, "inicio"))
                continue;
            TramoSinSeccion tramo;
            tramo.entrada = cloud::getInt (t, "entrada", -1);
            tramo.inicio = getDouble (t, "inicio", 0.0);
            tramo.fin = getDouble (t, "fin", std::numeric_limits<double>::infinity());
            // Drops empty and reversed stretches, such as one from 12 to 12; a missing end is
            // infinite and passes.
            if (tramo.fin > tramo.inicio)
                context.sinSeccion.push_back (tramo);
        }
        return context;
    }

    json stateMapToJson (const StateMap& state)
    {
        // Starting from an object makes an empty state come out as {} and not as null.
        json out = json::object();
        for (const auto& [key, value] : state)
            out[key] = valueToJson (value);
        return out;
    }

    json resolveAutomationAtTimeJson (const json& request)
    {
        // The bpm falls back to 0, at which the resolver hands back the base state with no cue
        // applied and no override removed.
        const auto state = resolveAutomationAtTime (parseCues (cloud::getArray (request, "cues")),
                                                    getDouble (request, "time", 0.0),
                                                    getDouble (request, "bpm", 0.0),
                                                    parseStateMap (cloud::getObject (request, "baseState")),
                                                    parseOverrides (cloud::getArray (request, "overrides")),
                                                    parseSongMapContext (cloud::getObject (request, "songMap")));
        return stateMapToJson (state);
    }
}
