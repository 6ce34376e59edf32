/*
 * Converts MIDI cues, the cue clipboard and the targets of cue operations between JSON and their
 * structs. Cues and clipboard entries pass through the same pair, readCueData and writeCueData,
 * and add only their own position fields around it. The writers leave out some values that the
 * readers assume by default, so a default has to be changed on both sides together. Reading fails
 * as a whole when a strict field throws: no partial list is returned.
 */
#include "core/calls/CueForms.h"

#include "core/calls/FieldReaders.h"

namespace corvantix::cloud
{
    namespace
    {
        // Absent and null both mean no value. Anything else goes to strictInt, so true gives 1 and
        // the text "64" throws.
        std::optional<int> strictOptionalInt (const nlohmann::json& json, const char* key)
        {
            const auto* m = findMember (json, key);
            if (m == nullptr || m->is_null())
                return std::nullopt;
            return strictInt (*m);
        }

        /** The data members a cue and a clipboard entry share, read in the same way. */
        template <typename Record>
        void readCueData (const nlohmann::json& e, Record& r)
        {
            r.busId = getString (e, "busId", "");
            r.messageType = parseMessageType (getString (e, "messageType", "PC"));
            r.value = getInt (e, "value", 0);
            // This field and the two texts below are the ones that can throw on a wrong kind; the
            // other members fall back to a default.
            r.velocity = strictOptionalInt (e, "velocity");
            r.name = parseOptionalString (e, "name");
            r.description = parseOptionalString (e, "description");
            r.disableOnLoop = getBool (e, "disableOnLoop", false);
            r.isEnabled = getBool (e, "isEnabled", true);
        }

        // Counterpart of readCueData. It adds members to an object that may already hold the id
        // and position, so it must not replace it.
        template <typename Record>
        void writeCueData (const Record& r, nlohmann::json& out)
        {
            out["busId"] = r.busId;
            out["messageType"] = messageTypeText (r.messageType);
            out["value"] = r.value;
            if (r.velocity)
                out["velocity"] = *r.velocity;
            if (r.name)
                out["name"] = *r.name;
            if (r.description)
                out["description"] = *r.description;
            // Each flag is written only when it differs from the reader's default: true here,
            // false for isEnabled. If one side's default changed alone, cues saved without the
            // member would flip when read back.
            if (r.disableOnLoop)
                out["disableOnLoop"] = true;
            if (! r.isEnabled)
                out["isEnabled"] = false;
        }
    }

    // The match is exact and case-sensitive, so "cc" becomes pc, not cc.
    midi_cues::MessageType parseMessageType (const std::string& text)
    {
        if (text == "NOTE_ON") return midi_cues::MessageType::noteOn;
        if (text == "CC") return midi_cues::MessageType::cc;
        if (text == "NOTE_OFF") return midi_cues::MessageType::noteOff;
        return midi_cues::MessageType::pc;
    }

    std::string messageTypeText (midi_cues::MessageType type)
    {
        switch (type)
        {
            case midi_cues::MessageType::noteOn: return "NOTE_ON";
            case midi_cues::MessageType::cc: return "CC";
            case midi_cues::MessageType::noteOff: return "NOTE_OFF";
            // Leaves the switch for the final return, which also covers values outside the enum.
            case midi_cues::MessageType::pc: break;
        }
        return "PC";
    }

    // Anything but an array gives an empty list. Otherwise each element yields one cue in the same
    // order, and ids are not checked for duplicates.
    midi_cues::Cues parseMidiCueArray (const nlohmann::json& value)
    {
        midi_cues::Cues out;
        if (! value.is_array())
            return out;
        out.reserve (value.size());
        for (const auto& e : value)
        {
            midi_cues::MidiCue cue;
            cue.messageType = midi_cues::MessageType::pc;
            cue.id = getString (e, "id", "");
            // Any other anchorKind, or none, means a section anchor. A "time" sent with a click
            // entry is ignored.
            if (getString (e, "anchorKind", "") == "clickEntry")
            {
                cue.anchorKind = midi_cues::AnchorKind::clickEntry;
                cue.hasTime = false;
                cue.clickEntryId = getString (e, "clickEntryId", "");
                cue.offsetBars = getInt (e, "offsetBars", 0);
                cue.offsetBeats = getInt (e, "offsetBeats", 0);
                cue.offsetSubBeat = getDouble (e, "offsetSubBeat", 0.0);
            }
            else
            {
                cue.anchorKind = midi_cues::AnchorKind::section;
                const auto time = getOptionalDouble (e, "time");
                // hasTime separates a real time of 0 from no time at all, since both leave 0.0 in
                // the field. A time sent as the text "3" counts as none.
                cue.hasTime = time.has_value();
                cue.time = time.value_or (0.0);
            }
            readCueData (e, cue);
            out.push_back (std::move (cue));
        }
        return out;
    }

    nlohmann::json midiCueArrayToJson (const midi_cues::Cues& cues)
    {
        auto out = nlohmann::json::array();
        for (const auto& cue : cues)
        {
            nlohmann::json o { { "id", cue.id } };
            // Only click entries write anchorKind. A section cue goes out without it, which
            // parseMidiCueArray reads as a section again.
            if (cue.anchorKind == midi_cues::AnchorKind::clickEntry)
            {
                o["anchorKind"] = "clickEntry";
                o["clickEntryId"] = cue.clickEntryId;
                o["offsetBars"] = cue.offsetBars;
                o["offsetBeats"] = cue.offsetBeats;
                o["offsetSubBeat"] = cue.offsetSubBeat;
            }
            else if (cue.hasTime)
            {
                o["time"] = cue.time;
            }
            writeCueData (cue, o);
            out.push_back (std::move (o));
        }
        return out;
    }

    state::FormaDeClick parseFormaDeClick (const nlohmann::json& value)
    {
        state::FormaDeClick shape;
        shape.bpm = getDouble (value, "bpm", 0.0);
        shape.numerador = getInt (value, "numerador", 0);
        shape.denominador = getInt (value, "denominador", 0);
        shape.compases = getInt (value, "compases", 0);
        shape.enBucle = getBool (value, "enBucle", false);
        // A ramp in the JSON is dropped without an error, and its fields still get definite
        // values.
        shape.conRampa = false;
        shape.rampaDesdeBpm = 0.0;
        shape.rampaHastaBpm = 0.0;
        return shape;
    }

    midi_cues::LugarDeMarcadores parseLugarDeMarcadores (const nlohmann::json& value)
    {
        // The id and name come from the outer value and only the click shape from the box. A
        // "recuadro" that is null or a number does not fail; it falls through to the section form.
        if (const auto* box = findMember (value, "recuadro"); box != nullptr && box->is_object())
            return midi_cues::LugarDeMarcadores::deRecuadro ({ getString (value, "id", ""), getString (value, "name", ""), parseFormaDeClick (*box) });

        return midi_cues::LugarDeMarcadores::deSeccion ({ getString (value, "id", ""), getString (value, "name", ""),
                                                          getDouble (value, "startTime", 0.0), getDouble (value, "duration", 0.0) });
    }

    midi_cues::MidiCueClipboard parseClipboard (const nlohmann::json& value)
    {
        midi_cues::MidiCueClipboard clipboard;
        // The count is taken as sent and not checked against the entries: a count of 5 with an
        // empty list stays 5. clipboardToJson writes it back the same way.
        clipboard.count = getInt (value, "count", 0);
        clipboard.sourceSectionName = getString (value, "sourceSectionName", "");
        clipboard.sourceBusFilter = parseOptionalString (value, "sourceBusFilter");
        clipboard.copiedAt = getString (value, "copiedAt", "");
        for (const auto& e : getArray (value, "entries"))
        {
            midi_cues::ClipboardCueEntry entry;
            // The two offsets are independent, so an entry may have both, one or neither. A value
            // that is not a number counts as absent and does not throw.
            entry.beatOffset = getOptionalDouble (e, "beatOffset");
            entry.segundos = getOptionalDouble (e, "segundos");
            readCueData (e, entry);
            clipboard.entries.push_back (std::move (entry));
        }
        return clipboard;
    }

    nlohmann::json clipboardToJson (const midi_cues::MidiCueClipboard& clipboard)
    {
        auto entries = nlohmann::json::array();
        for (const auto& entry : clipboard.entries)
        {
            auto o = nlohmann::json::object();
            if (entry.beatOffset)
                o["beatOffset"] = *entry.beatOffset;
            if (entry.segundos)
                o["segundos"] = *entry.segundos;
            writeCueData (entry, o);
            entries.push_back (std::move (o));
        }

        nlohmann::json out;
        out["count"] = clipboard.count;
        out["sourceSectionName"] = clipboard.sourceSectionName;
        // An unset filter is written as null, while unset entry fields are left out.
        // parseClipboard accepts either form.
        out["sourceBusFilter"] = clipboard.sourceBusFilter ? nlohmann::json (*clipboard.sourceBusFilter) : nlohmann::json (nullptr);
        out["copiedAt"] = clipboard.copiedAt;
        out["entries"] = std::move (entries);
        return out;
    }
}
