/*
 * Detaches cues from a section or click box as offsets from its start, and works out which cues a
 * paste elsewhere would insert, delete or leave out. buildClipboardSnapshot stores beats and
 * seconds where they can be worked out. computePasteForSection turns the entries back into cues,
 * through the beat map for a section and through the box's own shape for a box. perteneceAlLugar
 * is the common test of what lies in a place. The caller's list is never changed here; the caller
 * applies the returned ids and cues.
 */
#include "core/song/MidiCueClipboard.h"

#include "core/song/MusicalPosition.h"
#include "core/song/NumberGuards.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace corvantix::midi_cues
{
    namespace
    {
        constexpr double kSectionCollision = 0.001;   // s
        // Much tighter than for sections: pasted box positions are already rounded to 1e-6 beat,
        // while section times come out of interpolation in the beat map.
        constexpr double kBoxCollision = 1e-6;        // beats

        double beatTime (const timing::Beatmap& map, std::size_t i) noexcept { return map[i].time; }

        // The buses found here limit what a replace may delete: cues on other buses stay, even
        // inside the destination.
        std::set<std::string> busesOf (const MidiCueClipboard& clipboard)
        {
            std::set<std::string> buses;
            for (const auto& e : clipboard.entries)
                buses.insert (e.busId);
            return buses;
        }

        // Ids go with entries by clipboard index, so an entry that is left out leaves its id
        // unused. A list that is too short gives empty ids.
        std::string idFor (const std::vector<std::string>& generatedIds, std::size_t i)
        {
            return i < generatedIds.size() ? generatedIds[i] : std::string {};
        }

        // A flat count makes two spellings of one position equal: in bars of 4, 0 bars and 4 beats
        // is the same 4.0 as 1 bar and 0 beats.
        double boxPosition (const MidiCue& c, std::int32_t n) noexcept
        {
            return state::golpesDeLaPosicion (c.offsetBars, c.offsetBeats, c.offsetSubBeat, n);
        }

        bool sectionAnchoredWithTime (const MidiCue& c) noexcept
        {
            return c.anchorKind == AnchorKind::section && c.hasTime;
        }

        // Each entry ends in exactly one of toInsert, skipped or outOfRange, so the three add up
        // to the number of entries.
        PasteResult pasteIntoSection (const MidiCueClipboard& clipboard, const SectionRef& section, const LugarDeMarcadores& place,
                                      const Cues& existing, const timing::Beatmap& beatmap, PasteMode mode,
                                      const std::vector<std::string>& generatedIds)
        {
            PasteResult result;
            const auto buses = busesOf (clipboard);

            // Holds section cues from the whole song, not just the destination, so a cue lying
            // just outside its edge can still collide.
            std::vector<const MidiCue*> kept;
            for (const auto& c : existing)
            {
                // Cues due for deletion must stay out of kept; otherwise a replace would collide
                // with the very cues it removes and skip its own entries.
                const bool deleted = mode == PasteMode::replace && perteneceAlLugar (c, place) && buses.count (c.busId) > 0;
                if (deleted)
                    result.toDelete.push_back (c.id);
                else if (sectionAnchoredWithTime (c))
                    kept.push_back (&c);
            }

            // Also looks at cues accepted earlier in this paste, so of two entries landing on one
            // spot only the first is inserted. Against a kept cue at 10.0 s, one at 10.0004 s on
            // the same bus is skipped; on another bus it goes in.
            const auto collides = [&] (const MidiCue& cue)
            {
                const auto near = [&] (const MidiCue& other)
                { return other.busId == cue.busId && std::abs (other.time - cue.time) < kSectionCollision; };
                return std::any_of (kept.begin(), kept.end(), [&] (const MidiCue* k) { return near (*k); })
                       || std::any_of (result.toInsert.begin(), result.toInsert.end(), near);
            };

            for (std::size_t i = 0; i < clipboard.entries.size(); ++i)
            {
                auto cue = entryToCueForSection (clipboard.entries[i], section, beatmap, idFor (generatedIds, i));
                // The negated test also sends a time that is not a number out of range.
                if (! cue || ! (cue->time >= section.startTime && cue->time < section.startTime + section.duration + kSectionCollision))
                    ++result.outOfRange;
                else if (collides (*cue))
                    ++result.skipped;
                else
                    result.toInsert.push_back (std::move (*cue));
            }
            return result;
        }

        // Works in beats alone, since box cues store bars, beats and a fraction but no time; the
        // beat map plays no part.
        PasteResult pasteIntoBox (const MidiCueClipboard& clipboard, const RecuadroRef& box, const LugarDeMarcadores& place,
                                  const Cues& existing, PasteMode mode, const std::vector<std::string>& generatedIds)
        {
            PasteResult result;
            const auto buses = busesOf (clipboard);
            const std::int32_t n = box.forma.numerador;

            std::vector<const MidiCue*> kept;
            for (const auto& c : existing)
            {
                if (! perteneceAlLugar (c, place))
                    continue;
                if (mode == PasteMode::replace && buses.count (c.busId) > 0)
                    result.toDelete.push_back (c.id);
                else
                    kept.push_back (&c);
            }

            for (std::size_t i = 0; i < clipboard.entries.size(); ++i)
            {
                const auto& entry = clipboard.entries[i];
                // The beat offset comes first, so the musical position survives a change of tempo.
                // Seconds serve only when it is missing.
                double b = 0.0;
                if (entry.beatOffset)
                    b = *entry.beatOffset;
                else if (entry.segundos && *entry.segundos >= 0.0)
                    b = state::golpesEnElSegundo (box.forma, *entry.segundos);
                else
                {
                    ++result.outOfRange;
                    continue;
                }

                // NaN fails the negated test, but infinity passes it and needs its own. A bar of
                // less than 1 beat is refused because posicionDesdeGolpes would count it as 1
                // while boxPosition would use it as it is, and the two would disagree.
                if (! (b >= 0.0) || ! std::isfinite (b) || n < 1)
                {
                    ++result.outOfRange;
                    continue;
                }

                // With b = 5.5 in bars of 4 this is bar 1, beat 1, fraction 0.5. The fit is judged
                // on this rounded position because it is the one stored.
                const auto pos = state::posicionDesdeGolpes (b, n);
                if (! state::entraEnElRecuadro (box.forma, pos))
                {
                    ++result.outOfRange;
                    continue;
                }

                MidiCue cue;
                cue.id = idFor (generatedIds, i);
                cue.anchorKind = AnchorKind::clickEntry;
                cue.clickEntryId = box.id;
                cue.hasTime = false;
                cue.offsetBars = pos.compas;
                cue.offsetBeats = pos.golpe;
                cue.offsetSubBeat = pos.fraccion;
                copiarDatos (entry, cue);

                // Rebuilt from the stored fields, not taken from b, so it carries the same
                // rounding as the cue that will be kept.
                const double p = boxPosition (cue, n);
                const auto near = [&] (const MidiCue& other)
                { return other.busId == cue.busId && std::abs (boxPosition (other, n) - p) < kBoxCollision; };
                if (std::any_of (kept.begin(), kept.end(), [&] (const MidiCue* k) { return near (*k); })
                    || std::any_of (result.toInsert.begin(), result.toInsert.end(), near))
                    ++result.skipped;
                else
                    result.toInsert.push_back (std::move (cue));
            }
            return result;
        }
    }

    // Interpolates between neighbouring beats: with beats at 0, 0.5 and 1.0 s, 0.75 s gives 1 +
    // 0.25 / 0.5 = 1.5. Beats sharing one time would divide by zero, so a gap that is not positive
    // gives the whole index.
    std::optional<double> timeToBeatPosition (double t, const timing::Beatmap& map)
    {
        if (map.empty() || std::isnan (t))
            return std::nullopt;
        if (map.size() == 1)
            return 0.0;

        const int found = timing::findBeatIndexAtTime (map, t);
        if (found < 0)
        {
            // Before the first beat its interval is carried backwards, so positions turn negative:
            // on the map above, -0.25 s is -0.5.
            const double gap = beatTime (map, 1) - beatTime (map, 0);
            return gap > 0.0 ? (t - beatTime (map, 0)) / gap : 0.0;
        }

        const auto i = static_cast<std::size_t> (found);
        // The last beat has no interval after it, so the one before is carried on: 1.25 s gives
        // 2.5.
        const double gap = i + 1 < map.size() ? beatTime (map, i + 1) - beatTime (map, i) : beatTime (map, i) - beatTime (map, i - 1);
        return gap > 0.0 ? static_cast<double> (i) + (t - beatTime (map, i)) / gap : static_cast<double> (i);
    }

    // Undoes timeToBeatPosition, up to rounding, on a map of two or more strictly rising beats,
    // because it uses the same intervals inside the map and beyond both ends.
    std::optional<double> beatPositionToTime (double b, const timing::Beatmap& map)
    {
        if (map.empty() || std::isnan (b))
            return std::nullopt;
        if (map.size() == 1)
            return beatTime (map, 0);

        const double last = static_cast<double> (map.size() - 1);
        const double i = std::floor (b);
        if (i < 0.0)
            return beatTime (map, 0) + b * (beatTime (map, 1) - beatTime (map, 0));
        if (i < last)
        {
            const auto k = static_cast<std::size_t> (i);
            return beatTime (map, k) + (b - i) * (beatTime (map, k + 1) - beatTime (map, k));
        }
        // From the last beat onward k + 1 would lie past the end, so the final interval is
        // extended instead.
        const auto n = map.size();
        return beatTime (map, n - 1) + (b - last) * (beatTime (map, n - 1) - beatTime (map, n - 2));
    }

    bool perteneceAlLugar (const MidiCue& cue, const LugarDeMarcadores& place)
    {
        if (place.tipo == TipoDeLugar::recuadro)
            return cue.anchorKind == AnchorKind::clickEntry && cue.clickEntryId == place.recuadro.id;

        // The start is included and the end is not, so a cue on the border of two adjoining
        // sections belongs to the later one alone.
        const auto& s = place.seccion;
        return sectionAnchoredWithTime (cue) && s.startTime <= cue.time && cue.time < s.startTime + s.duration;
    }

    Cues extractCuesInSection (const Cues& cues, const LugarDeMarcadores& place, const std::optional<std::string>& busFilter)
    {
        Cues out;
        for (const auto& c : cues)
            if (perteneceAlLugar (c, place) && (! busFilter || c.busId == *busFilter))
                out.push_back (c);
        return out;
    }

    std::vector<std::string> computeDeleteForSection (const Cues& cues, const LugarDeMarcadores& place,
                                                      const std::optional<std::string>& busFilter)
    {
        std::vector<std::string> ids;
        for (const auto& c : extractCuesInSection (cues, place, busFilter))
            ids.push_back (c.id);
        return ids;
    }

    MidiCueClipboard buildClipboardSnapshot (const Cues& cues, const LugarDeMarcadores& place,
                                             const std::optional<std::string>& busFilter, const timing::Beatmap& beatmap)
    {
        MidiCueClipboard clip;
        clip.sourceBusFilter = busFilter;

        if (place.tipo == TipoDeLugar::recuadro)
        {
            const auto& box = place.recuadro;
            clip.sourceSectionName = box.name;
            const std::int32_t n = box.forma.numerador;
            // Without at least one beat per iteration no seconds are computed, and the entries
            // carry beats only.
            const bool timed = state::golpesPorIteracion (box.forma) >= 1;
            for (const auto& c : cues)
            {
                if (! perteneceAlLugar (c, place))
                    continue;
                const double beat = boxPosition (c, n);
                const auto seconds = timed ? std::optional<double> (state::segundosHastaElGolpe (box.forma, beat)) : std::nullopt;
                clip.entries.push_back (entradaDe (c, beat, seconds));
            }
        }
        else
        {
            const auto& section = place.seccion;
            clip.sourceSectionName = section.name;
            // Every beat offset is measured from this position. On an empty beat map it has no
            // value, and the entries then carry seconds only.
            const auto b0 = timeToBeatPosition (section.startTime, beatmap);
            for (const auto& c : cues)
            {
                if (! sectionAnchoredWithTime (c))
                    continue;
                const auto b = timeToBeatPosition (c.time, beatmap);
                // A section starting at beat 8 with a cue at beat 10.5 gives an offset of 2.5.
                const auto beatOffset = (b && b0) ? std::optional<double> (*b - *b0) : std::nullopt;
                clip.entries.push_back (entradaDe (c, beatOffset, c.time - section.startTime));
            }
        }

        clip.count = static_cast<int> (std::min<std::size_t> (clip.entries.size(), static_cast<std::size_t> (INT32_MAX)));
        return clip;
    }

    // An offset of 2.5 into a section starting at beat 16 reads the time of beat 18.5, so the cue
    // follows the tempo found there. Seconds step in when the map or the beat offset is missing.
    // The range is not checked here; pasteIntoSection does that.
    std::optional<MidiCue> entryToCueForSection (const ClipboardCueEntry& entry, const SectionRef& section,
                                                 const timing::Beatmap& beatmap, const std::string& id)
    {
        std::optional<double> time;
        const auto b0 = timeToBeatPosition (section.startTime, beatmap);
        if (b0 && entry.beatOffset)
            time = beatPositionToTime (*b0 + *entry.beatOffset, beatmap);
        if (! time && entry.segundos)
            time = section.startTime + *entry.segundos;
        if (! time)
            return std::nullopt;

        MidiCue cue;
        cue.id = id;
        cue.time = *time;
        cue.hasTime = true;
        cue.anchorKind = AnchorKind::section;
        copiarDatos (entry, cue);
        return cue;
    }

    PasteResult computePasteForSection (const MidiCueClipboard& clipboard, const LugarDeMarcadores& place,
                                        const Cues& existingCues, const timing::Beatmap& beatmap, PasteMode mode,
                                        const std::vector<std::string>& generatedIds)
    {
        if (place.tipo == TipoDeLugar::recuadro)
            return pasteIntoBox (clipboard, place.recuadro, place, existingCues, mode, generatedIds);
        return pasteIntoSection (clipboard, place.seccion, place, existingCues, beatmap, mode, generatedIds);
    }

    // Applies the same test as the deletion in both paste routines, so it is true exactly when a
    // replace would remove something.
    bool destinationHasExistingCues (const MidiCueClipboard& clipboard, const LugarDeMarcadores& place, const Cues& existingCues)
    {
        const auto buses = busesOf (clipboard);
        return std::any_of (existingCues.begin(), existingCues.end(),
                            [&] (const MidiCue& c) { return perteneceAlLugar (c, place) && buses.count (c.busId) > 0; });
    }

    // The id, time and anchor are left out because they tie the cue to its source place.
    ClipboardCueEntry entradaDe (const MidiCue& cue, std::optional<double> beatOffset, std::optional<double> segundos)
    {
        ClipboardCueEntry e;
        e.beatOffset = beatOffset;
        e.segundos = segundos;
        e.name = cue.name;
        e.busId = cue.busId;
        e.messageType = cue.messageType;
        e.value = cue.value;
        e.velocity = cue.velocity;
        e.description = cue.description;
        e.disableOnLoop = cue.disableOnLoop;
        e.isEnabled = cue.isEnabled;
        return e;
    }

    // Mirror of entradaDe: a data field added to one must be added to the other, or it is lost on
    // the way through the clipboard.
    void copiarDatos (const ClipboardCueEntry& entry, MidiCue& cue)
    {
        cue.busId = entry.busId;
        cue.messageType = entry.messageType;
        cue.value = entry.value;
        cue.velocity = entry.velocity;
        cue.name = entry.name;
        cue.description = entry.description;
        cue.disableOnLoop = entry.disableOnLoop;
        cue.isEnabled = entry.isEnabled;
    }
}
