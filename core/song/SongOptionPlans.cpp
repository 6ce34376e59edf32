/*
 * Compares a song's edited options with the stored ones and derives the work from what differs.
 * detectChanges turns the two sets into flags; buildApplyPlan calls it first, then combines those
 * flags with the song's place, current or next. Nothing is kept between calls, so a plan holds
 * just for the snapshot and edit it was built from.
 */
#include "core/song/SongOptionPlans.h"

#include <algorithm>
#include <cmath>

namespace corvantix::song_options
{
    namespace
    {
        /** More than 0.001 apart; a value that is not a number against one that is also counts,
            so a corrupt stored tempo is replaced instead of kept forever. */
        bool differs (double a, double b) noexcept
        {
            // Comparisons with NaN are false, so without this test a NaN tempo would look
            // unchanged. Two NaNs count as equal.
            if (std::isnan (a) || std::isnan (b))
                return std::isnan (a) != std::isnan (b);
            return std::abs (a - b) > 0.001;
        }

        bool allIn (const std::vector<std::string>& ids, const std::vector<std::string>& in)
        {
            return std::all_of (ids.begin(), ids.end(), [&] (const std::string& id)
                                { return std::find (in.begin(), in.end(), id) != in.end(); });
        }

        /** Equal lengths compared as sets, both ways: [a, a] against [a, b] drops b, and a
            one-way test would miss that the edit brings track b back. */
        bool sameIds (const std::vector<std::string>& stored, const std::vector<std::string>& edited)
        {
            // Order does not matter: [a, b] against [b, a] is no change.
            return stored.size() == edited.size() && allIn (edited, stored) && allIn (stored, edited);
        }
    }

    ChangeFlags detectChanges (const OptionsSnapshot& snapshot, const OptionsLocalState& local, const SongContext& context)
    {
        ChangeFlags f;
        f.versionChanged = local.versionId != snapshot.activeVersionId;
        f.bpmChanged = differs (local.bpm, snapshot.bpm);
        f.pitchChanged = differs (local.pitch, snapshot.pitch);
        f.stretchChanged = f.bpmChanged || f.pitchChanged;
        f.keyChanged = local.songKey != snapshot.songKey;
        f.clickChanged = local.clickSource != snapshot.clickSource;
        f.guideChanged = local.guideSource != snapshot.guideSource;

        // An unset stored end stands for the full length: with maxDuration 180 an edited end of
        // 180 is no change, while 179.5 is. Times are compared exactly, without the tolerance that
        // bpm and pitch get.
        const double storedEnd = snapshot.endTime.value_or (context.maxDuration);
        f.timeChanged = local.startTime != snapshot.startTime || local.endTime != storedEnd
                        || local.fadeEnabled != snapshot.fadeOutEnabled;

        f.tracksChanged = ! sameIds (snapshot.excludedTrackIds, local.excludedTrackIds);
        f.entriesChanged = local.entriesOverridePresent;
        f.mixChanged = local.restoreMix;
        f.anyChange = f.versionChanged || f.bpmChanged || f.pitchChanged || f.stretchChanged || f.keyChanged
                      || f.clickChanged || f.guideChanged || f.timeChanged || f.tracksChanged || f.entriesChanged
                      || f.mixChanged;
        return f;
    }

    ApplyPlan buildApplyPlan (const OptionsSnapshot& snapshot, const OptionsLocalState& local, const SongContext& context)
    {
        ApplyPlan plan;
        plan.changes = detectChanges (snapshot, local, context);
        const auto& c = plan.changes;
        const bool sourcesOrTracks = c.clickChanged || c.guideChanged || c.tracksChanged;

        // A tempo or pitch edit renders the current song again without a reload; a changed source
        // or track set asks for both.
        plan.willReprocessAudio = context.isCurrentSong && (c.stretchChanged || sourcesOrTracks);
        plan.willReloadCurrentSong = context.isCurrentSong && sourcesOrTracks;
        // A new start, end or fade counts here, whereas for the current song timeChanged alone
        // leaves all three decisions false.
        plan.shouldRePreloadNextSong = ! context.isCurrentSong && context.isNextSong
                                       && (c.versionChanged || sourcesOrTracks || c.timeChanged);
        return plan;
    }
}
