/*
 * Renders a count-in source offline with one-sample impulses as voices and strokes, and checks on
 * which samples the beats sound and the music is handed over. A typical test builds a CountRig,
 * sets options such as the lead or the loops, starts the count, reads its length from totalSamples
 * and renders past it. Cuts come after the start, because they shorten a total that the start has
 * worked out. While rendering, the rig takes the hand-off offset after each block and keeps the
 * first one as an absolute sample in handoffAt, which the tests compare with the total.
 */
#include "CountRig.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

namespace countin
{

namespace
{
    // An impulse's first sample is its whole level. A key without a voice, such as the empty key
    // of an unspoken beat, gives 0, so the caller can add the result to the stroke without a
    // special case.
    float voiceValue (const CountRig& rig, const juce::String& key)
    {
        auto it = rig.voices.find (key);
        return it == rig.voices.end() ? 0.0f : it->second.getSample (0, 0);
    }
    // Rounds to the nearest sample for times from zero up, as the cast alone would drop the
    // fraction: 60/97 s at 44100 is 27278.35 and gives 27278.
    juce::int64 toSamples (double s, double rate) { return (juce::int64) (s * rate + 0.5); }
}

// The schedule plays on its own samples and the music starts on the sample after the count's last,
// at any metre, rate and block size.
struct CountRow { const char* name; double rate; int block; double bpm; int num, den, bars; };
class CountInPlays : public ::testing::TestWithParam<CountRow> {};

TEST_P (CountInPlays, ScheduleAndHandOffOnTheirSamples)
{
    const auto& row = GetParam();
    CountRig rig (row.rate, row.bpm, row.num, row.den, row.bars);
    rig.count.startCountIn ("intro", true, nullptr, 0.0);
    ASSERT_TRUE (rig.count.active.load());
    const auto schedule = corvantix::state::buildCountInSchedule (row.bpm, row.num, row.den, "intro", row.bars);
    const auto total = toSamples (schedule.totalDuration, row.rate);
    EXPECT_EQ (rig.count.totalSamples.load(), total);

    // The three extra blocks leave room for the hand-off, which falls on the sample after the
    // count's last, and for the active flag to drop.
    const auto out = rig.render ((int) total + 3 * row.block, row.block);
    EXPECT_EQ (rig.handoffAt, total) << row.name;
    EXPECT_FALSE (rig.handoff.holdsMusic.load());
    EXPECT_FALSE (rig.count.active.load());

    std::vector<juce::int64> expectedAt;
    for (const auto& b : schedule.beats)
    {
        const auto at = toSamples (b.time, row.rate);
        expectedAt.push_back (at);
        // A beat is its voice plus its stroke: 1.0 on a downbeat, otherwise the low stroke at
        // 0.708, that is 0.354. A spoken "2" off the downbeat therefore reads 0.02 + 0.354 =
        // 0.374.
        const float want = voiceValue (rig, juce::String (b.key)) + (b.isDownbeat ? 1.0f : 0.5f * 0.708f);
        EXPECT_NEAR (out[(size_t) at], want, 1e-6) << row.name << " beat at " << at << " key " << b.key;
    }
    // The loop above looks at the beats' own samples only; comparing the positions of all non-zero
    // samples also catches a sound that is doubled or out of place.
    EXPECT_EQ (CountRig::nonZero (out), expectedAt) << row.name;
}

// Tempos such as 97 and 133 give beats that are not whole samples, so rounding is tested too, and
// blocks of 441 and 1000 put beats at changing offsets within a block.
INSTANTIATE_TEST_SUITE_P (Rows, CountInPlays, ::testing::Values (
    CountRow { "two bars 4/4 48k 512", 48000, 512, 120, 4, 4, 2 }, CountRow { "one bar 4/4 48k 32", 48000, 32, 120, 4, 4, 1 },
    CountRow { "two bars 3/4 44.1k 4096", 44100, 4096, 97, 3, 4, 2 }, CountRow { "6/8 44.1k 441", 44100, 441, 140, 6, 8, 2 },
    CountRow { "7/8 48k 1000", 48000, 1000, 133, 7, 8, 2 }, CountRow { "5/4 48k 64", 48000, 64, 88.5, 5, 4, 1 },
    CountRow { "12/8 44.1k 2048", 44100, 2048, 60, 12, 8, 2 }),
                          corvantix::testing::RowName {});

TEST (CountIn, MusicLeadHandsOverEarlyAndTheCountFinishes)
{
    CountRig rig (48000);
    rig.count.musicLeadRequestSec = 0.25;   // capped at 0.1 s
    rig.count.startCountIn ("intro", true, nullptr, 0.0);
    EXPECT_EQ (rig.count.getMusicLeadSamples(), 4800);
    const auto total = rig.count.totalSamples.load();
    rig.render ((int) total + 1024, 512);
    // The lead moves the hand-off only: the music may start 4800 samples before the end, yet the
    // count still renders its full total.
    EXPECT_EQ (rig.handoffAt, total - 4800);
    EXPECT_EQ (rig.count.getRendered(), total);
    EXPECT_FALSE (rig.count.active.load());

    CountRig none;
    none.count.startCountIn ("intro", true, nullptr, 0.0);
    EXPECT_EQ (none.count.getMusicLeadSamples(), 0);   // no request, no early hand-off
}

// Two remaining loops mean three turns: two wraps, then a hand-off at the end of the third.
TEST (CountIn, LoopsRepeatTheCountBeforeHandingOver)
{
    CountRig rig (48000);
    rig.count.loopsRemaining = 2;
    rig.count.startCountIn ("intro", true, nullptr, 0.0);
    const auto total = rig.count.totalSamples.load();
    // The 4096 spare samples cover the silence after the two wraps, at most 511 samples each.
    rig.render ((int) (3 * total) + 4096, 512);
    EXPECT_EQ (rig.wraps, 2);
    // each wrap leaves the rest of its block silent: the turns start on block boundaries
    const auto turn = (total + 511) / 512 * 512;
    EXPECT_EQ (rig.handoffAt, 2 * turn + total);

    CountRig endless (48000);
    // With -1 the count repeats without end: after five lengths there is still no hand-off and
    // loopWrapped has not been raised, so wraps cannot be used to follow an endless count.
    // Cancelling is what ends it and lets go of the music.
    endless.count.loopsRemaining = -1;
    endless.count.startCountIn ("intro", true, nullptr, 0.0);
    endless.render ((int) total * 5, 512);
    EXPECT_EQ (endless.wraps, 0);
    EXPECT_LT (endless.handoffAt, 0);
    endless.count.cancelCountIn();
    EXPECT_FALSE (endless.count.active.load());
    EXPECT_FALSE (endless.handoff.holdsMusic.load());
}

TEST (CountIn, TruncatedCountSkipsItsLastBeatsAndRingsOn)
{
    CountRig rig (48000, 60, 4, 4, 2);   // beats of 1 s: "1", "", "2", "" then the full bar
    rig.count.startCountIn ("intro", true, nullptr, 0.0);
    rig.count.truncateTotalToSeconds (1.5);
    EXPECT_EQ (rig.count.totalSamples.load(), 72000);
    // The end mark lies 50 ms before the cut: 72000 - 2400 = 69600. A beat between the mark and
    // the cut is not started.
    EXPECT_EQ (rig.count.endMark(), 69600);

    CountRig cut (48000, 60, 4, 4, 2);
    // A voice of 2.5 s at a constant 0.01 outlasts the cut at 97440, so the output shows whether
    // it is chopped there.
    juce::AudioBuffer<float> ringing (1, 120000);
    for (int i = 0; i < ringing.getNumSamples(); ++i) ringing.setSample (0, i, 0.01f);
    cut.voices["1"] = ringing;
    cut.count.startCountIn ("intro", true, nullptr, 0.0);
    cut.count.truncateTotalToSeconds (2.03);   // ends at 97,440; the beat "2" at 96,000 lies in the last 50 ms
    const auto out = cut.render (110000, 512);
    EXPECT_EQ (cut.handoffAt, 97440);
    // The end mark is 97440 - 2400 = 95040, so the beat at 96000 is dropped; had it played, its
    // voice and stroke would have come on top of the 0.01.
    EXPECT_NEAR (out[96000], 0.01f, 1e-6);   // only the ringing first voice, no new beat
    EXPECT_TRUE (std::any_of (cut.diags.begin(), cut.diags.end(), [] (const EventoDeDiag& e) {
        return e.formatter == textosDeDiag::countVoiceSkip && e.text == "2";
    }));
    EXPECT_NEAR (out[105000], 0.01f, 1e-6);   // the voice rings on after the hand-off
    EXPECT_FALSE (cut.count.active.load());
    // The count is over while its voice still sounds, so the two flags differ. The render stops at
    // 110000, before the voice ends at 120000, and the tail is therefore still ringing here.
    EXPECT_TRUE (cut.count.tailRinging.load());
}

TEST (CountIn, ExtendedCountHandsOverAtTheCutAndKeepsCounting)
{
    CountRig rig (48000, 60, 4, 4, 2);
    rig.count.startCountIn ("intro", true, nullptr, 0.0);
    // Taken before the cut, since totalSamples drops to 72000 afterwards while the extended count
    // must still reach this length.
    const auto full = rig.count.totalSamples.load();
    rig.count.truncateTotalToSeconds (1.5);
    // Set after the cut: the cut then decides when the music enters, and no longer where the count
    // stops.
    rig.count.extendAtEnd = true;
    const auto out = rig.render ((int) full + 2048, 512);
    EXPECT_EQ (rig.handoffAt, 72000);
    EXPECT_EQ (rig.count.getRendered(), full);
    // the beats after the cut still sound over the music, on their samples
    const auto schedule = corvantix::state::buildCountInSchedule (60, 4, 4, "intro", 2);
    for (const auto& b : schedule.beats)
        if (b.time > 1.5)
        {
            EXPECT_NE (out[(size_t) toSamples (b.time, 48000)], 0.0f) << b.time;
        }
}

// An offset of 100 s leaves nothing to count, so the hand-off comes on sample 0 of the first
// block; the music must not be left waiting.
TEST (CountIn, StartOffsetPastTheEndHandsOverAtOnce)
{
    CountRig rig;
    rig.count.startCountIn ("intro", true, nullptr, 100.0);
    rig.render (512, 512);
    EXPECT_EQ (rig.handoffAt, 0);
    EXPECT_FALSE (rig.count.active.load());
}

TEST (CountIn, PreludeSpeaksBeforeTheCount)
{
    CountRig rig;
    auto a = std::make_shared<juce::AudioBuffer<float>> (CountRig::impulse (0.2f, 1000));
    auto b = std::make_shared<juce::AudioBuffer<float>> (CountRig::impulse (0.3f, 1500));
    rig.count.armPrelude ({ a, b }, 0.5, "m1|m2");
    const auto prelude = rig.count.getPreludeTotalSamples();
    // Each phrase is followed by its own 0.5 s gap, the last one included: the second phrase
    // starts at 25000 and the count at 50500.
    EXPECT_EQ (prelude, 1000 + 24000 + 1500 + 24000);
    rig.count.startCountIn ("intro", true, nullptr, 0.0);
    const auto total = rig.count.totalSamples.load();
    // Blocks of 480 put the joins inside a block: 25000 is 40 samples into one and 50500 is 100
    // samples into another.
    const auto out = rig.render ((int) (prelude + total) + 1024, 480);
    EXPECT_FLOAT_EQ (out[0], 0.2f);
    EXPECT_FLOAT_EQ (out[25000], 0.3f);
    EXPECT_EQ (rig.handoffAt, prelude + total);
    const auto first = CountRig::nonZero (out);
    ASSERT_GE (first.size(), 3u);
    // The first two sounds are the phrases, at 0 and 25000, so the third is the count's first
    // beat.
    EXPECT_EQ (first[2], prelude);   // the count's first beat follows the last gap
    EXPECT_EQ (rig.count.takeMarkers().count, 2);
}

// Without a levels array the beat list holds no subdivisions. With one, a beat's level is its
// index into the array: index 2 holds 0.5, so those ticks sound at 0.5 x 0.5 = 0.25.
TEST (CountIn, SubdivisionTicksOnlyWithLevels)
{
    CountRig plain;
    plain.count.startCountIn ("intro", true, nullptr, 0.0);
    const auto beats = plain.count.getBeats().size();
    const float levels[4] = { 1.0f, 0.708f, 0.5f, 0.0f };
    CountRig eighths;
    eighths.count.startCountIn ("intro", true, levels, 0.0);
    EXPECT_GT (eighths.count.getBeats().size(), beats);
    const auto out = eighths.render (48000 * 5, 512);
    for (const auto& b : eighths.count.getBeats())
        if (b.level == 2)
        {
            EXPECT_FLOAT_EQ (out[(size_t) b.trigger], 0.5f * 0.5f) << b.trigger;   // low stroke at the eighth level, no voice
        }
}

// Reads the beat list without rendering. The step follows the metre at 120 bpm: 6/8 counts eighths
// of 0.25 s (12000 samples), 9/8 dotted quarters of 0.75 s (36000) and 4/4 quarters of 0.5 s
// (24000). The section's name takes the place of "1".
TEST (CountIn, PreRollSpeaksTheSectionAndTheBeatNumbers)
{
    struct Row { int num, den; std::vector<juce::String> keys; juce::int64 step; };
    for (const Row& row : { Row { 6, 8, { "intro", "2", "3", "4", "5", "6" }, 12000 }, Row { 9, 8, { "intro", "2", "3" }, 36000 },
                            Row { 4, 4, { "intro", "2", "3", "4" }, 24000 } })
    {
        CountRig rig (48000, 120, row.num, row.den);
        rig.count.startCountInPreRoll ("intro");
        const auto& beats = rig.count.getBeats();
        ASSERT_EQ (beats.size(), row.keys.size());
        for (size_t i = 0; i < beats.size(); ++i)
        {
            EXPECT_EQ (beats[i].key, row.keys[i]);
            EXPECT_EQ (beats[i].trigger, (juce::int64) i * row.step);
            EXPECT_EQ (beats[i].downbeat, i == 0);
        }
        // A pre-roll does not repeat: a request for two loops leaves the counter at 0.
        rig.count.setCountInLoopRemaining (2);
        EXPECT_EQ (rig.count.loopsRemaining.load(), 0);
    }
}

TEST (CountIn, RepeatingCountSaysInitialCountOnItsLaterDownbeat)
{
    CountRig rig (48000, 120, 4, 4, 2, true);
    // One remaining loop makes this a repeating count, and it has to be set before the start. The
    // beats checked below are those of the first turn.
    rig.count.loopsRemaining = 1;
    rig.count.startCountIn ("intro", true, nullptr, 0.0);
    const auto out = rig.render (48000 * 5, 512);
    const auto schedule = corvantix::state::buildCountInSchedule (120, 4, 4, "intro", 2);
    bool sawLaterDownbeat = false;
    for (size_t i = 0; i < schedule.beats.size(); ++i)
    {
        const auto& b = schedule.beats[i];
        const auto at = toSamples (b.time, 48000);
        if (b.isDownbeat && i > 0)
        {
            // The downbeat of the second bar speaks the 0.007 voice instead of its scheduled key,
            // while the first beat keeps its own.
            EXPECT_NEAR (out[(size_t) at], 0.007f + 1.0f, 1e-6);
            sawLaterDownbeat = true;
        }
        else if (i == 0)
        {
            EXPECT_NEAR (out[(size_t) at], voiceValue (rig, juce::String (b.key)) + (b.isDownbeat ? 1.0f : 0.354f), 1e-6);
        }
    }
    // Without this check the test would pass on a schedule that holds no later downbeat.
    EXPECT_TRUE (sawLaterDownbeat);
}

// A swap is refused for a key without a voice and once the downbeat has begun. The 1.09 on sample
// 0 also shows that the refused "missing" left the accepted swap in place; the original "intro"
// would give 1.003.
TEST (CountIn, SectionVoiceSwapBeforeTheDownbeatOnly)
{
    CountRig rig (48000, 120, 4, 4, 1);   // one bar: the first beat speaks the section
    rig.voices["coro"] = CountRig::impulse (0.09f);
    rig.count.startCountIn ("intro", true, nullptr, 0.0);
    EXPECT_TRUE (rig.count.requestSectionVoiceSwap ("coro"));
    EXPECT_FALSE (rig.count.requestSectionVoiceSwap ("missing"));
    const auto out = rig.render (4096, 512);
    EXPECT_NEAR (out[0], 0.09f + 1.0f, 1e-6);
    EXPECT_FALSE (rig.count.requestSectionVoiceSwap ("coro"));   // the downbeat voice has started
}

TEST (CountIn, VoiceOverlayRules)
{
    CountRig rig;
    std::atomic<bool> valid { false };
    rig.count.announceValidFlag = &valid;
    rig.voices["coro"] = CountRig::impulse (0.09f);
    // The valid flag is false, so the name at 0 is dropped and overlaySilenced is raised, while
    // the number at 24000 still sounds.
    rig.count.startVoiceOverlay ({ { "coro", 0 }, { "2", 24000 } }, 48000, true);
    auto out = rig.render (48000, 500);
    EXPECT_TRUE (rig.count.overlaySilenced.load());
    EXPECT_EQ (CountRig::nonZero (out), (std::vector<juce::int64> { 24000 }));
    EXPECT_FALSE (rig.count.regionVoiceActive.load() && rig.count.holdsRegionVoice());

    // armed after the count: starts with the block after its end
    CountRig armed;
    armed.count.startCountIn ("intro", true, nullptr, 0.0);
    armed.count.startVoiceOverlay ({ { "5", 0 } }, 1000, false);
    EXPECT_TRUE (armed.count.regionVoiceArmed.load());
    const auto total = armed.count.totalSamples.load();
    out = armed.render ((int) total + 1024, 512);
    // The overlay does not follow on the sample after the count: the total is rounded up to the
    // next block boundary, and is itself the start only when it is a whole number of blocks.
    const auto blockAfter = (total + 511) / 512 * 512;
    EXPECT_FLOAT_EQ (out[(size_t) blockAfter], 0.05f);

    CountRig empty;
    // A length of zero plays nothing, even though a voice is due on sample 0.
    empty.count.startVoiceOverlay ({ { "5", 0 } }, 0, true);
    out = empty.render (512, 512);
    EXPECT_TRUE (CountRig::nonZero (out).empty());
    EXPECT_FALSE (empty.count.regionVoiceActive.load());
}

// A tempo of 0 makes the second start give up before it touches the running count: the total and
// the active flag stay as the first start left them, and a log line tells of the abort.
TEST (CountIn, InvalidStateAbortsAndKeepsTheRunningCount)
{
    CountRig rig;
    rig.count.startCountIn ("intro", true, nullptr, 0.0);
    const auto total = rig.count.totalSamples.load();
    rig.count.bpm = 0;
    rig.count.startCountIn ("intro", true, nullptr, 0.0);
    EXPECT_TRUE (rig.logs.back().startsWith ("[COUNT-IN] ABORTED: outputSR="));
    EXPECT_EQ (rig.count.totalSamples.load(), total);
    EXPECT_TRUE (rig.count.active.load());
}

} // namespace countin
