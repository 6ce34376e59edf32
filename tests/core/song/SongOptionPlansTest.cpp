/*
 * Checks how edited song options are compared with the stored ones and what work the differences
 * call for. A row edits a copy of unchanged(), which matches stored(), so the flags that come back
 * belong to that edit alone. detectChanges turns the two states into flags, and buildApplyPlan
 * adds what to do about them, depending on whether the song is the current one, the next one, both
 * or neither. The two base states must be kept in step: a difference between them would show up in
 * nearly all the rows.
 */
#include "core/song/SongOptionPlans.h"

#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace corvantix::song_options;

namespace
{
    OptionsSnapshot stored()
    {
        // No endTime is set here, so the comparison falls back to the song length from the
        // context.
        OptionsSnapshot s;
        s.activeVersionId = "v1";
        s.bpm = 120;
        s.pitch = 0;
        s.songKey = "C";
        s.clickSource = "auto";
        s.guideSource = "auto";
        s.startTime = 0;
        s.fadeOutEnabled = false;
        s.excludedTrackIds = { "a", "b" };
        return s;
    }

    /** The edit that changes nothing against stored() in a song of 200 s. */
    OptionsLocalState unchanged()
    {
        OptionsLocalState l;
        l.versionId = "v1";
        l.bpm = 120;
        l.pitch = 0;
        l.songKey = "C";
        l.clickSource = "auto";
        l.guideSource = "auto";
        l.startTime = 0;
        // Equals the 200 s in the contexts below, which is what an absent stored end stands for.
        // Changing one without the other would raise timeChanged in rows that expect no change.
        l.endTime = 200;
        l.fadeEnabled = false;
        l.excludedTrackIds = { "a", "b" };
        return l;
    }

    // The values are: is the current song, is the next song, length in seconds. The length is the
    // same in all four, so rows that differ in context differ only in the song's role.
    constexpr SongContext kCurrent { true, false, 200 };
    constexpr SongContext kNext { false, true, 200 };
    constexpr SongContext kOther { false, false, 200 };
    constexpr SongContext kBoth { true, true, 200 };

    // Builds an expected value for a row with at least one change. Rows that expect none use a
    // plain ChangeFlags {} instead, because anyChange is set here whatever the callback does.
    ChangeFlags flags (std::function<void (ChangeFlags&)> set)
    {
        ChangeFlags f;
        set (f);
        f.anyChange = true;
        return f;
    }
}

//==============================================================================
struct ChangeRow { const char* name; std::function<void (OptionsLocalState&)> edit; ChangeFlags expected; };
class DetectChanges : public ::testing::TestWithParam<ChangeRow> {};

TEST_P (DetectChanges, FlagsWhatTheEditChanged)
{
    const auto& r = GetParam();
    auto local = unchanged();
    r.edit (local);
    // Compares the complete flag set, so a flag raised by mistake fails the row just as a missing
    // one does.
    EXPECT_EQ (detectChanges (stored(), local, kCurrent), r.expected) << r.name;
}

// Tempo has a tolerance: 120.0005 differs from 120 by 0.0005 and counts as equal, while a start
// moved by 0.0001 s already counts as a change. Tempo and pitch also raise stretchChanged.
// Excluded tracks compare without regard to order, but { "a", "a" } against { "a", "b" } must
// differ; equal length plus a check that the edited ids are all stored would miss it.
INSTANTIATE_TEST_SUITE_P (Rows, DetectChanges, ::testing::Values (
    ChangeRow { "nothing", [] (OptionsLocalState&) {}, ChangeFlags {} },
    ChangeRow { "tempo within a thousandth", [] (OptionsLocalState& l) { l.bpm = 120.0005; }, ChangeFlags {} },
    ChangeRow { "tempo", [] (OptionsLocalState& l) { l.bpm = 121; }, flags ([] (ChangeFlags& f) { f.bpmChanged = f.stretchChanged = true; }) },
    ChangeRow { "tempo not a number", [] (OptionsLocalState& l) { l.bpm = std::numeric_limits<double>::quiet_NaN(); },
                flags ([] (ChangeFlags& f) { f.bpmChanged = f.stretchChanged = true; }) },
    ChangeRow { "pitch", [] (OptionsLocalState& l) { l.pitch = -2; }, flags ([] (ChangeFlags& f) { f.pitchChanged = f.stretchChanged = true; }) },
    ChangeRow { "version", [] (OptionsLocalState& l) { l.versionId = "v2"; }, flags ([] (ChangeFlags& f) { f.versionChanged = true; }) },
    ChangeRow { "key removed", [] (OptionsLocalState& l) { l.songKey.reset(); }, flags ([] (ChangeFlags& f) { f.keyChanged = true; }) },
    ChangeRow { "key text", [] (OptionsLocalState& l) { l.songKey = "c"; }, flags ([] (ChangeFlags& f) { f.keyChanged = true; }) },
    ChangeRow { "click source", [] (OptionsLocalState& l) { l.clickSource = "track"; }, flags ([] (ChangeFlags& f) { f.clickChanged = true; }) },
    ChangeRow { "guide source", [] (OptionsLocalState& l) { l.guideSource = "off"; }, flags ([] (ChangeFlags& f) { f.guideChanged = true; }) },
    ChangeRow { "end a millisecond shorter", [] (OptionsLocalState& l) { l.endTime = 199.999; }, flags ([] (ChangeFlags& f) { f.timeChanged = true; }) },
    ChangeRow { "start", [] (OptionsLocalState& l) { l.startTime = 0.0001; }, flags ([] (ChangeFlags& f) { f.timeChanged = true; }) },
    ChangeRow { "fade", [] (OptionsLocalState& l) { l.fadeEnabled = true; }, flags ([] (ChangeFlags& f) { f.timeChanged = true; }) },
    ChangeRow { "excluded tracks reordered", [] (OptionsLocalState& l) { l.excludedTrackIds = { "b", "a" }; }, ChangeFlags {} },
    ChangeRow { "an excluded track fewer", [] (OptionsLocalState& l) { l.excludedTrackIds = { "a" }; }, flags ([] (ChangeFlags& f) { f.tracksChanged = true; }) },
    ChangeRow { "same length, other ids", [] (OptionsLocalState& l) { l.excludedTrackIds = { "a", "a" }; }, flags ([] (ChangeFlags& f) { f.tracksChanged = true; }) },
    ChangeRow { "own entries", [] (OptionsLocalState& l) { l.entriesOverridePresent = true; }, flags ([] (ChangeFlags& f) { f.entriesChanged = true; }) },
    ChangeRow { "restore mix", [] (OptionsLocalState& l) { l.restoreMix = true; }, flags ([] (ChangeFlags& f) { f.mixChanged = true; }) }),
    corvantix::testing::RowName {});

TEST (SongOptionPlans, StoredEndAbsentMeansTheFullLength)
{
    auto s = stored();
    // The edit still ends at 200, so against a stored end of 150 it is a change although 200 is
    // the full length.
    s.endTime = 150.0;
    EXPECT_TRUE (detectChanges (s, unchanged(), kCurrent).timeChanged) << "a stored end rules over the full length";
    auto l = unchanged();
    l.endTime = 150.0;
    // The reverse case: 150 matches the stored end and is no change, although it is shorter than
    // the song.
    EXPECT_FALSE (detectChanges (s, l, kCurrent).timeChanged);
}

// The three booleans are, in order, the expected willReprocessAudio, willReloadCurrentSong and
// shouldRePreloadNextSong.
struct PlanRow { const char* name; std::function<void (OptionsLocalState&)> edit; SongContext context; bool reprocess, reload, repreload; };
class ApplyPlans : public ::testing::TestWithParam<PlanRow> {};

TEST_P (ApplyPlans, AskForTheWorkTheChangeCosts)
{
    const auto& r = GetParam();
    auto local = unchanged();
    r.edit (local);
    const auto plan = buildApplyPlan (stored(), local, r.context);
    // The plan must carry the same flags a direct call gives, so callers can read them from the
    // plan without a second comparison.
    EXPECT_EQ (plan.changes, detectChanges (stored(), local, r.context)) << r.name;
    EXPECT_EQ (plan.willReprocessAudio, r.reprocess) << r.name;
    EXPECT_EQ (plan.willReloadCurrentSong, r.reload) << r.name;
    EXPECT_EQ (plan.shouldRePreloadNextSong, r.repreload) << r.name;
}

// Shared edits: the rows that use one of them differ only in context, which shows the effect of
// the song's role by itself.
const auto kClick = [] (OptionsLocalState& l) { l.clickSource = "track"; };
const auto kTempo = [] (OptionsLocalState& l) { l.bpm = 100; };

// For the current song, a new click source or track list costs both a re-render and a reload, a
// new tempo only the re-render, and a new key nothing. For the next song, click, version and end
// ask for a new preload, but tempo does not. A song that is both counts as current: it gives true,
// true, false and no preload.
INSTANTIATE_TEST_SUITE_P (Rows, ApplyPlans, ::testing::Values (
    PlanRow { "click of the current song", kClick, kCurrent, true, true, false },
    PlanRow { "click of the next song", kClick, kNext, false, false, true },
    PlanRow { "click of another song", kClick, kOther, false, false, false },
    PlanRow { "click of a song both current and next", kClick, kBoth, true, true, false },
    PlanRow { "tempo of the current song re-renders only", kTempo, kCurrent, true, false, false },
    PlanRow { "tempo of the next song asks nothing", kTempo, kNext, false, false, false },
    PlanRow { "key of the current song asks nothing", [] (OptionsLocalState& l) { l.songKey = "D"; }, kCurrent, false, false, false },
    PlanRow { "only restore mix asks nothing", [] (OptionsLocalState& l) { l.restoreMix = true; }, kCurrent, false, false, false },
    PlanRow { "version of the next song", [] (OptionsLocalState& l) { l.versionId = "v9"; }, kNext, false, false, true },
    PlanRow { "end of the next song", [] (OptionsLocalState& l) { l.endTime = 100; }, kNext, false, false, true },
    PlanRow { "tracks of the current song", [] (OptionsLocalState& l) { l.excludedTrackIds.clear(); }, kCurrent, true, true, false }),
    corvantix::testing::RowName {});
