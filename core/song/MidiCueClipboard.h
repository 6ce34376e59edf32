#pragma once

#include "core/song/ClickShape.h"
#include "core/song/TimeMaps.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** Copy, paste and delete of MIDI cues between sections and click boxes. A copied cue is
    detached from its place as a musical distance (beats, and seconds as a fallback) from
    the start of that place, so that it lands on the same musical position elsewhere even
    when tempo or length differ. The front end applies the answers to its own list.
    Pure functions, any thread.
*/
namespace corvantix::midi_cues
{
    enum class MessageType : std::int32_t
    {
        noteOn = 0,    // "NOTE_ON"
        cc = 1,        // "CC"
        pc = 2,        // "PC"
        noteOff = 3    // "NOTE_OFF"
    };

    enum class AnchorKind : std::int32_t
    {
        section = 0,
        clickEntry = 1   // "clickEntry"
    };

    struct MidiCue
    {
        std::string id;
        double time = 0.0;       // s, meaningful only with hasTime
        bool hasTime = false;
        std::string busId;
        MessageType messageType = MessageType::noteOn;
        int value = 0;
        std::optional<int> velocity;
        std::optional<std::string> name, description;
        AnchorKind anchorKind = AnchorKind::section;
        std::string clickEntryId;
        int offsetBars = 0, offsetBeats = 0;
        double offsetSubBeat = 0.0;
        bool disableOnLoop = false;
        bool isEnabled = true;

        bool operator== (const MidiCue&) const = default;
    };

    struct ClipboardCueEntry
    {
        std::optional<double> beatOffset;   // beats from the start of the source place
        std::optional<double> segundos;     // seconds from the start of the source place
        std::optional<std::string> name;
        std::string busId;
        MessageType messageType = MessageType::noteOn;
        int value = 0;
        std::optional<int> velocity;
        std::optional<std::string> description;
        bool disableOnLoop = false;
        bool isEnabled = true;

        bool operator== (const ClipboardCueEntry&) const = default;
    };

    struct MidiCueClipboard
    {
        int count = 0;
        std::string sourceSectionName;
        std::optional<std::string> sourceBusFilter;
        std::string copiedAt;   // stamped by the caller
        std::vector<ClipboardCueEntry> entries;

        bool operator== (const MidiCueClipboard&) const = default;
    };

    struct SectionRef
    {
        std::string id, name;
        double startTime = 0.0, duration = 0.0;
    };

    struct RecuadroRef
    {
        std::string id;   // the click entry's id
        std::string name;
        state::FormaDeClick forma;
    };

    enum class TipoDeLugar : std::int32_t
    {
        seccion = 0,
        recuadro = 1
    };

    /** Where a copy comes from or a paste goes: a section or a click box. */
    struct LugarDeMarcadores
    {
        TipoDeLugar tipo = TipoDeLugar::seccion;
        SectionRef seccion;     // for tipo seccion
        RecuadroRef recuadro;   // for tipo recuadro

        static LugarDeMarcadores deSeccion (SectionRef s) { return { TipoDeLugar::seccion, std::move (s), {} }; }
        static LugarDeMarcadores deRecuadro (RecuadroRef r) { return { TipoDeLugar::recuadro, {}, std::move (r) }; }
    };

    enum class PasteMode : std::int32_t
    {
        append = 0,   // "append"
        replace = 1   // "replace"
    };

    struct PasteResult
    {
        std::vector<MidiCue> toInsert;
        int skipped = 0;
        int outOfRange = 0;
        std::vector<std::string> toDelete;
    };

    using Cues = std::vector<MidiCue>;

    /** Fractional beat index of a time in the beat map (extrapolated outside it); none for an
        empty map or a time that is not a number. */
    std::optional<double> timeToBeatPosition (double time, const timing::Beatmap& beatmap);

    /** Time of a fractional beat index; none for an empty map or a beat that is not a number. */
    std::optional<double> beatPositionToTime (double beat, const timing::Beatmap& beatmap);

    /** Whether a cue belongs to the place (a box by its click entry, a section by its time). */
    bool perteneceAlLugar (const MidiCue& cue, const LugarDeMarcadores& place);

    Cues extractCuesInSection (const Cues& cues, const LugarDeMarcadores& place, const std::optional<std::string>& busFilter);

    MidiCueClipboard buildClipboardSnapshot (const Cues& cues, const LugarDeMarcadores& place,
                                             const std::optional<std::string>& busFilter, const timing::Beatmap& beatmap);

    std::optional<MidiCue> entryToCueForSection (const ClipboardCueEntry& entry, const SectionRef& section,
                                                 const timing::Beatmap& beatmap, const std::string& id);

    PasteResult computePasteForSection (const MidiCueClipboard& clipboard, const LugarDeMarcadores& place,
                                        const Cues& existingCues, const timing::Beatmap& beatmap, PasteMode mode,
                                        const std::vector<std::string>& generatedIds);

    bool destinationHasExistingCues (const MidiCueClipboard& clipboard, const LugarDeMarcadores& place, const Cues& existingCues);

    std::vector<std::string> computeDeleteForSection (const Cues& cues, const LugarDeMarcadores& place,
                                                      const std::optional<std::string>& busFilter);

    /** A clipboard entry carrying every data field of the cue. */
    ClipboardCueEntry entradaDe (const MidiCue& cue, std::optional<double> beatOffset, std::optional<double> segundos);

    /** Copies the entry's data fields back into a cue. */
    void copiarDatos (const ClipboardCueEntry& entry, MidiCue& cue);
}
