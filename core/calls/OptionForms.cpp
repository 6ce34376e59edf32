/*
 * Copies option records between JSON and the song_options structs, field by field, with a fixed
 * fallback handed over for most keys. The stored record and the edited one are read apart and meet
 * only in the rules that compare them, while the change flags travel the other way. No field is
 * checked against another here and nothing is kept between calls.
 */
#include "core/calls/OptionForms.h"

#include "core/calls/FieldReaders.h"

namespace corvantix::cloud
{
    namespace
    {
        // Shared by both record readers, so a missing list means the same on either side: no track
        // is excluded.
        std::vector<std::string> excludedTracks (const nlohmann::json& value)
        {
            const auto* m = findMember (value, "excludedTrackIds");
            return m != nullptr ? parseStringArrayDirect (*m) : std::vector<std::string> {};
        }
    }

    song_options::OptionsSnapshot parseOptionsSnapshot (const nlohmann::json& value)
    {
        song_options::OptionsSnapshot s;
        s.activeVersionId = getString (value, "activeVersionId", "");
        s.bpm = getDouble (value, "bpm", 0.0);
        s.pitch = getDouble (value, "pitch", 0.0);
        s.songKey = parseOptionalString (value, "songKey");
        s.clickSource = getString (value, "clickSource", "");
        s.guideSource = getString (value, "guideSource", "");
        s.startTime = getDouble (value, "startTime", 0.0);
        // Stays optional, so a record without an end differs from one that ends at 0; the edited
        // record has a plain number instead.
        s.endTime = getOptionalDouble (value, "endTime");
        s.fadeOutEnabled = getBool (value, "fadeOutEnabled", false);
        s.excludedTrackIds = excludedTracks (value);
        return s;
    }

    song_options::OptionsLocalState parseOptionsLocalState (const nlohmann::json& value)
    {
        song_options::OptionsLocalState l;
        l.versionId = getString (value, "versionId", "");
        l.bpm = getDouble (value, "bpm", 0.0);
        l.pitch = getDouble (value, "pitch", 0.0);
        l.songKey = parseOptionalString (value, "songKey");
        l.clickSource = getString (value, "clickSource", "");
        l.guideSource = getString (value, "guideSource", "");
        l.startTime = getDouble (value, "startTime", 0.0);
        l.endTime = getDouble (value, "endTime", 0.0);
        l.fadeEnabled = getBool (value, "fadeEnabled", false);
        l.excludedTrackIds = excludedTracks (value);
        // This flag and the next have no counterpart in the stored snapshot; they come from the
        // edit alone.
        l.entriesOverridePresent = getBool (value, "entriesOverridePresent", false);
        l.restoreMix = getBool (value, "restoreMix", false);
        return l;
    }

    song_options::SongContext parseSongContext (const nlohmann::json& value)
    {
        // Filled by position: the two booleans could be swapped without an error from the
        // compiler.
        return { getBool (value, "isCurrentSong", false), getBool (value, "isNextSong", false), getDouble (value, "maxDuration", 0.0) };
    }

    nlohmann::json changeFlagsToJson (const song_options::ChangeFlags& f)
    {
        // anyChange is copied like the rest, not worked out from the other flags.
        return { { "versionChanged", f.versionChanged }, { "bpmChanged", f.bpmChanged },     { "pitchChanged", f.pitchChanged },
                 { "stretchChanged", f.stretchChanged }, { "keyChanged", f.keyChanged },     { "clickChanged", f.clickChanged },
                 { "guideChanged", f.guideChanged },     { "timeChanged", f.timeChanged },   { "tracksChanged", f.tracksChanged },
                 { "entriesChanged", f.entriesChanged }, { "mixChanged", f.mixChanged },     { "anyChange", f.anyChange } };
    }
}
