#pragma once

#include <optional>
#include <string>
#include <vector>

/** What an edit of a song's options changed, and the work it costs: rendering the audio
    again, reloading the current song, or preloading the next song again. Pure functions.
*/
namespace corvantix::song_options
{
    /** The options as stored. */
    struct OptionsSnapshot
    {
        std::string activeVersionId;
        double bpm = 0.0, pitch = 0.0;
        std::optional<std::string> songKey;
        std::string clickSource, guideSource;
        double startTime = 0.0;
        std::optional<double> endTime;
        bool fadeOutEnabled = false;
        std::vector<std::string> excludedTrackIds;
    };

    /** The options as edited. */
    struct OptionsLocalState
    {
        std::string versionId;
        double bpm = 0.0, pitch = 0.0;
        std::optional<std::string> songKey;
        std::string clickSource, guideSource;
        double startTime = 0.0, endTime = 0.0;
        bool fadeEnabled = false;
        std::vector<std::string> excludedTrackIds;
        bool entriesOverridePresent = false;   // the edit carries its own song-map entries
        bool restoreMix = false;
    };

    struct SongContext
    {
        bool isCurrentSong = false, isNextSong = false;
        double maxDuration = 0.0;   // s, the song's full length
    };

    struct ChangeFlags
    {
        bool versionChanged = false, bpmChanged = false, pitchChanged = false, stretchChanged = false,
             keyChanged = false, clickChanged = false, guideChanged = false, timeChanged = false,
             tracksChanged = false, entriesChanged = false, mixChanged = false, anyChange = false;

        bool operator== (const ChangeFlags&) const = default;
    };

    struct ApplyPlan
    {
        ChangeFlags changes;
        bool willReprocessAudio = false, willReloadCurrentSong = false, shouldRePreloadNextSong = false;

        bool operator== (const ApplyPlan&) const = default;
    };

    ChangeFlags detectChanges (const OptionsSnapshot& snapshot, const OptionsLocalState& local, const SongContext& context);

    /** A key change never asks for work; a song both current and next counts as current. */
    ApplyPlan buildApplyPlan (const OptionsSnapshot& snapshot, const OptionsLocalState& local, const SongContext& context);
}
