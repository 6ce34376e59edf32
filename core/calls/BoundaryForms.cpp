/*
 * Turns a JSON payload into a boundary snapshot and a dispatch, runs state::decideBoundaryAction
 * on the two, and writes the decision back as JSON. decideBoundaryActionFromJson is the whole
 * path; the other public functions are its single steps and can be called alone. The readers pull
 * one key at a time with a default beside it, while the writers spell out absent parts as null.
 * Nothing is remembered between calls, so the earlier dispatch has to arrive with the payload.
 */
#include "core/calls/BoundaryForms.h"

#include "core/calls/FieldReaders.h"

namespace corvantix::cloud
{
    namespace
    {
        // Returns a reference, not a copy: either the member itself or one static empty object
        // shared by all calls. The payload must therefore outlive the result. A member of the
        // wrong type is passed on as it stands and left to the reader.
        const nlohmann::json& memberOrEmptyObject (const nlohmann::json& payload, const char* key)
        {
            static const nlohmann::json empty = nlohmann::json::object();
            const auto* m = findMember (payload, key);
            return m != nullptr ? *m : empty;
        }

        // Null covers both a missing key and a value of another type, such as the null that
        // dispatchToJson writes for an unset part, so callers test a single pointer.
        const nlohmann::json* objectMember (const nlohmann::json& value, const char* key)
        {
            const auto* m = findMember (value, key);
            return m != nullptr && m->is_object() ? m : nullptr;
        }

        // Matching is exact, case included: "Jump" or an empty text falls through to Contiguous
        // just as "contiguous" does.
        state::BoundaryTransitionKind transitionKind (const std::string& text)
        {
            if (text == "linear-gap") return state::BoundaryTransitionKind::LinearGap;
            if (text == "jump") return state::BoundaryTransitionKind::Jump;
            return state::BoundaryTransitionKind::Contiguous;
        }

        // The test is on presence, not on value: an index of 0 is written as 0 and only an unset
        // one becomes null.
        nlohmann::json optionalInt (const std::optional<std::int32_t>& v) { return v ? nlohmann::json (*v) : nlohmann::json (nullptr); }
    }

    state::BoundarySnapshot snapshotFromJson (const nlohmann::json& value)
    {
        // A value that is not an object gives the record as default-constructed, so the defaults
        // listed below never come into play for it.
        state::BoundarySnapshot s;
        if (! value.is_object())
            return s;

        s.isPlaying = getBool (value, "isPlaying", false);
        s.hasCurrentSong = getBool (value, "hasCurrentSong", false);
        // Minus one rather than 0, so that a missing index is not taken for the first position.
        s.songMapIndex = getInt (value, "songMapIndex", -1);
        s.editModeIsSections = getBool (value, "editModeIsSections", false);
        s.currentSectionId = getString (value, "currentSectionId", "");
        s.currentSectionIsLooping = getBool (value, "currentSectionIsLooping", false);
        s.currentSectionIsRepeating = getBool (value, "currentSectionIsRepeating", false);
        s.nextSectionId = getString (value, "nextSectionId", "");
        // Stays optional, which keeps a missing index apart from index 0.
        s.nextEntryIndex = getOptionalInt (value, "nextEntryIndex");
        s.isInfiniteLoop = getBool (value, "isInfiniteLoop", false);

        // The braces fill the entry by member order. Here id and sectionId are both strings and
        // the trims both doubles, so swapping such members in the record would still compile and
        // mix them up.
        for (const auto& e : getArray (value, "entries"))
            s.entries.push_back ({ getString (e, "id", ""), getString (e, "sectionId", ""), getDouble (e, "trimStart", 0.0),
                                   getDouble (e, "trimEnd", 0.0), getBool (e, "isClick", false), getString (e, "clickMode", "") });

        // The second number is a length, not an end time: a section from 10 to 15 seconds arrives
        // as startTime 10 and duration 5.
        for (const auto& e : getArray (value, "sections"))
            s.sections.push_back ({ getString (e, "id", ""), getDouble (e, "startTime", 0.0), getDouble (e, "duration", 0.0) });

        // An empty object still adds a record: a contiguous transition from entry 0 to entry 0
        // with both times at 0.
        for (const auto& e : getArray (value, "transitions"))
            s.transitions.push_back ({ getInt (e, "fromEntryIndex", 0), getInt (e, "toEntryIndex", 0),
                                       transitionKind (getString (e, "kind", "contiguous")), getDouble (e, "triggerTime", 0.0),
                                       getDouble (e, "targetPosition", 0.0) });

        // The object's own keys become the map's ids. An id that is not listed gets no map entry
        // at all, rather than one with both flags false.
        for (const auto& [id, flags] : getObject (value, "entryLoopRepeat").items())
            s.entryLoopRepeat[id] = { getBool (flags, "isLooping", false), getBool (flags, "isRepeating", false) };

        return s;
    }

    state::BoundaryDispatch dispatchFromJson (const nlohmann::json& value)
    {
        state::BoundaryDispatch d;
        // An empty object counts as present: {} gives a region from 0 to 0, while null leaves the
        // region unset. The seek and the click repeat follow the same rule.
        if (const auto* loop = objectMember (value, "activeLoopRegion"))
            d.activeLoopRegion = state::LoopRegion { getDouble (*loop, "start", 0.0), getDouble (*loop, "end", 0.0) };
        // Read on its own, whether or not a loop region was given.
        d.loopRegionIsOneShot = getBool (value, "loopRegionIsOneShot", false);
        if (const auto* seek = objectMember (value, "activeBoundarySeek"))
            d.activeBoundarySeek = state::BoundarySeek { getDouble (*seek, "triggerTime", 0.0), getDouble (*seek, "targetPosition", 0.0) };
        d.pendingSongMapIndex = getOptionalInt (value, "pendingSongMapIndex");
        if (const auto* repeat = objectMember (value, "activeClickRepeat"))
            d.activeClickRepeat = state::ClickRepeat { getString (*repeat, "entryId", ""), getBool (*repeat, "value", false) };
        return d;
    }

    // The key names must match those in dispatchFromJson. A key renamed on one side only raises no
    // error; the part would just read back as unset or as its default.
    nlohmann::json dispatchToJson (const state::BoundaryDispatch& d)
    {
        nlohmann::json out = nlohmann::json::object();
        // The inner pairs each begin with a string, which makes nlohmann build an object and not
        // an array. The explicit json (nullptr) gives both branches of the conditional the same
        // type.
        out["activeLoopRegion"] = d.activeLoopRegion ? nlohmann::json { { "start", d.activeLoopRegion->start }, { "end", d.activeLoopRegion->end } }
                                                     : nlohmann::json (nullptr);
        out["loopRegionIsOneShot"] = d.loopRegionIsOneShot;
        out["activeBoundarySeek"] = d.activeBoundarySeek ? nlohmann::json { { "triggerTime", d.activeBoundarySeek->triggerTime },
                                                                            { "targetPosition", d.activeBoundarySeek->targetPosition } }
                                                         : nlohmann::json (nullptr);
        out["pendingSongMapIndex"] = optionalInt (d.pendingSongMapIndex);
        out["activeClickRepeat"] = d.activeClickRepeat ? nlohmann::json { { "entryId", d.activeClickRepeat->entryId },
                                                                          { "value", d.activeClickRepeat->value } }
                                                       : nlohmann::json (nullptr);
        return out;
    }

    nlohmann::json decisionToJson (const state::BoundaryDecision& decision)
    {
        nlohmann::json out = nlohmann::json::object();
        out["priorityTag"] = decision.priorityTag;

        // Null means that the decision holds no such part. That differs from a part that is
        // present with a false value in it.
        if (decision.setClickSectionRepeat)
            out["setClickSectionRepeat"] = { { "entryId", decision.setClickSectionRepeat->entryId },
                                             { "repeat", decision.setClickSectionRepeat->repeat } };
        else
            out["setClickSectionRepeat"] = nullptr;

        if (decision.setLoopRegion)
        {
            nlohmann::json loop { { "active", decision.setLoopRegion->active } };
            // The bounds go out only with an active region: {"active": false} stands alone, while
            // a region from 4 to 8 gives active true, startSeconds 4 and endSeconds 8.
            if (decision.setLoopRegion->active)
            {
                loop["startSeconds"] = decision.setLoopRegion->startSeconds;
                loop["endSeconds"] = decision.setLoopRegion->endSeconds;
            }
            out["setLoopRegion"] = std::move (loop);
        }
        else
        {
            out["setLoopRegion"] = nullptr;
        }

        // Made an array up front, so that a decision without seeks is written as [] and not as
        // null. The seeks keep their order.
        auto seeks = nlohmann::json::array();
        for (const auto& seek : decision.setBoundarySeek)
        {
            nlohmann::json o { { "active", seek.active } };
            // Same shape rule as the loop region: an inactive seek carries no times.
            if (seek.active)
            {
                o["triggerTimeSeconds"] = seek.triggerTimeSeconds;
                o["targetPositionSeconds"] = seek.targetPositionSeconds;
            }
            seeks.push_back (std::move (o));
        }
        out["setBoundarySeek"] = std::move (seeks);
        out["newDispatch"] = dispatchToJson (decision.newDispatch);
        return out;
    }

    nlohmann::json decideBoundaryActionFromJson (const nlohmann::json& payload)
    {
        // Each half falls back separately. A payload without either key is still decided, on a
        // snapshot and a dispatch made of defaults.
        const auto snapshot = snapshotFromJson (memberOrEmptyObject (payload, "snapshot"));
        const auto dispatch = dispatchFromJson (memberOrEmptyObject (payload, "dispatch"));
        return decisionToJson (state::decideBoundaryAction (snapshot, dispatch));
    }
}
