// The count jumps on their own: a jump's count holds the music at its landing, lands it at the
// count's hand-off, and the count-end jump plays on from its target.
#include "../click/CountRig.h"
#include "MusicChainRig.h"
#include "engine/clicksections/CountJumps.h"
#include "engine/output/CountInHandoff.h"

#include <gtest/gtest.h>

#include <optional>

namespace countjumps
{

namespace
{
// Every dependency of the count jumps is a plain member the tests can set or read, and the
// callbacks record into vectors instead of driving an engine. The argument list is positional, and
// it binds references and captures this, so jumpsPart has to stay below the members it uses.
struct JumpCountRig : MusicChainRig
{
    CountRig countRig;
    RouterEngineFlags flags;
    std::atomic<int> transportState { 2 };
    std::atomic<bool> countingIn { false }, standalone { false }, countOverAudio { false }, sectionRunning { false };
    // Read through a callback each time it is asked for, so a test can flip it midway to stand for
    // the count's voices arriving.
    bool voices = false;
    std::vector<juce::var> events;
    // The tempo comes as a pointer that may be null, so it is copied into an optional: an empty
    // one means the music was started without a count-in.
    struct Played { double target; std::optional<CountJumps::Tempo> countIn; };
    std::vector<Played> played;
    CountJumps jumpsPart { {
        countRig.count, countRig.handoff, flags, loop, fader, jumps, songRate, songRate, nullptr, nullptr,
        transportState, countingIn, standalone, countOverAudio, sectionRunning,
        [this] { return voices; },
        [] (const juce::String&) { return juce::String ("1"); },
        [] (double, int, int, int) {},
        [this] (double target, const CountJumps::Tempo* t)
        { played.push_back ({ target, t != nullptr ? std::optional<CountJumps::Tempo> (*t) : std::nullopt }); },
        [this] (const juce::var& m) { events.push_back (m); },
        [this] (const juce::String& s) { lines.push_back (s); } } };

    explicit JumpCountRig (double r) : MusicChainRig (r), countRig (r) {}

    bool logged (const juce::String& part) const
    {
        // Matches any part of any line so far, so a check that a text is absent covers the whole
        // life of the rig.
        return std::any_of (lines.begin(), lines.end(), [&] (const juce::String& l) { return l.contains (part); });
    }
};
} // namespace

TEST (CountJumps, AnArmedJumpHoldsTheMusicAtItsLandingAndACountThatCannotBeBuiltLandsItAtOnce)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        JumpCountRig rig (rate);
        const auto landing = (juce::int64) (4.0 * rate);
        // Source sample of second 4: 176400 at 44.1 kHz, 192000 at 48 kHz.
        rig.jumpsPart.atBoundary (landing);   // not armed: nothing happens
        EXPECT_FALSE (rig.jumpsPart.soundingFlag().load());

        rig.jumpsPart.setBoundaryCountJump (true);
        rig.jumpsPart.atBoundary (landing);
        EXPECT_TRUE (rig.jumpsPart.soundingFlag().load());
        EXPECT_EQ (rig.jumpsPart.getCountJumpLanding(), landing);
        // Reaching the boundary spends the arming, so the same jump cannot start a second count.
        EXPECT_FALSE (rig.jumpsPart.isCountJumpArmed());
        EXPECT_FLOAT_EQ (rig.renderLevel(), 0.0f);   // the music waits silent

        // armed again while its count sounds: ignored
        rig.jumpsPart.setBoundaryCountJump (true);
        EXPECT_FALSE (rig.jumpsPart.isCountJumpArmed());
        EXPECT_TRUE (rig.logged ("[COUNT-JUMP] arme ignorado"));

        // nothing was primed and no voices are there: the tick lands the music at once
        rig.jumpsPart.tick();
        // The fallback restores the whole state in one tick: the sounding flag drops, the
        // transport stays at 2 and no count-in is left marked as running.
        EXPECT_TRUE (rig.logged ("[COUNT-JUMP] FALLBACK standalone"));
        EXPECT_FALSE (rig.jumpsPart.soundingFlag().load());
        EXPECT_EQ (rig.transportState.load(), 2);
        EXPECT_FALSE (rig.countingIn.load());
        // The landing is only requested by the tick; the loop source carries it out while
        // rendering, so one block must be pulled before the seek can be checked.
        rig.renderLevel (512);
        EXPECT_TRUE (rig.loop.immediateSeekDone.load());
        EXPECT_EQ (rig.loop.immediateSeekPosition.load(), landing);
        // These further 4096 samples give the fader time to finish its ramp back to full level.
        EXPECT_FLOAT_EQ (rig.renderLevel(), 1.0f);
    }
}

TEST (CountJumps, ACountEndJumpArmedWhileTheCountSoundsPlaysFromItsTargetOnceTheCountLands)
{
    for (const bool synthetic : { true, false })
    {
        SCOPED_TRACE (synthetic);
        JumpCountRig rig (48000);
        rig.jumpsPart.setCountJumpTempo ({ 96.0, 3, 4, 0.0, false, "  Coro ", 1 });
        // Refused because no count is sounding yet. It must leave nothing behind, or the single
        // start expected below would not hold.
        rig.jumpsPart.armCountEndJump (5.0, synthetic);
        EXPECT_TRUE (rig.logged ("[COUNT-END-JUMP] ignorado: no hay cuenta sonando"));

        rig.jumpsPart.setBoundaryCountJump (true);
        rig.jumpsPart.atBoundary (48000);
        // Accepted now, but it does not play at once: the target is kept until the count lands.
        rig.jumpsPart.armCountEndJump (5.0, synthetic);
        rig.jumpsPart.tick();   // the fallback lands the count
        ASSERT_EQ (rig.played.size(), 1u);
        EXPECT_EQ (rig.played[0].target, 5.0);
        // The synthetic flag decides whether the stored tempo goes along with the start; without
        // it the callback gets a null pointer.
        EXPECT_EQ (rig.played[0].countIn.has_value(), synthetic);
        if (synthetic)
        {
            EXPECT_EQ (rig.played[0].countIn->bpm, 96.0);
            // The key was given as "  Coro " and arrives with its outer blanks trimmed.
            EXPECT_EQ (rig.played[0].countIn->sectionKey, "Coro");
        }
        // The page is told once per jump, with the target as the new position.
        ASSERT_EQ (rig.events.size(), 1u);
        EXPECT_EQ (rig.events[0]["action"].toString(), "COUNT_END_JUMP_FIRED");
        EXPECT_EQ ((double) rig.events[0]["newPosition"], 5.0);
        EXPECT_EQ ((bool) rig.events[0]["synthetic"], synthetic);

        rig.jumpsPart.tick();   // fired once
        EXPECT_EQ (rig.played.size(), 1u);
    }
}

TEST (CountJumps, AStopClearsWhatAJumpsCountLeft)
{
    JumpCountRig rig (48000);
    rig.jumpsPart.setBoundaryCountJump (true);
    rig.jumpsPart.atBoundary (1000);
    // Set by hand to show that clear() also resets the flag shared with the router, not just the
    // part's own state.
    rig.flags.jumpCountSounding = true;
    rig.jumpsPart.clear();
    EXPECT_FALSE (rig.jumpsPart.soundingFlag().load());
    EXPECT_FALSE (rig.flags.jumpCountSounding.load());
    // -1 stands for no landing, since 0 is a valid song sample.
    EXPECT_EQ (rig.jumpsPart.getCountJumpLanding(), -1);
    EXPECT_FALSE (rig.jumpsPart.land());   // no jump's count to land
    // With the count cleared there is nothing pending, so a late tick must not run the fallback
    // and move the music after a stop.
    rig.jumpsPart.tick();
    EXPECT_FALSE (rig.logged ("FALLBACK"));
}

TEST (CountJumps, ACountAskedForBeforeTheVoicesAreInIsBuiltWhenTheyArriveSoTheJumpIsNotLate)
{
    // Both orders are covered: voices arriving while the request still waits, and voices arriving
    // after a stop has dropped it.
    for (const bool stoppedFirst : { false, true })
    {
        SCOPED_TRACE (stoppedFirst);
        JumpCountRig rig (48000);
        const CountJumps::Tempo t { 120.0, 4, 4, 0.0, false, "Coro", 1 };
        rig.jumpsPart.setCountJumpTempo (t);
        // With no voices the count cannot be built, so the request is kept with its tempo instead
        // of being lost.
        rig.jumpsPart.primeCountJump (t.bpm, t.numerator, t.denominator, t.truncateSec, t.sectionKey, t.bars);
        EXPECT_FALSE (rig.jumpsPart.isCountJumpPrimed());
        EXPECT_TRUE (rig.logged ("[COUNT-JUMP] prime waits for the count's voices"));
        if (stoppedFirst)
            rig.jumpsPart.clear();

        rig.voices = true;
        rig.jumpsPart.countVoicesArrived();
        EXPECT_EQ (rig.jumpsPart.isCountJumpPrimed(), ! stoppedFirst);
        // The first arrival consumed the waiting request, so a repeated notice must not build the
        // count again; the PRIMED lines are tallied to prove it.
        rig.jumpsPart.countVoicesArrived();   // once
        EXPECT_EQ (std::count_if (rig.lines.begin(), rig.lines.end(), [] (const juce::String& l) { return l.contains ("PRIMED"); }),
                   stoppedFirst ? 0 : 1);

        // on the jump's sample the primed count starts there, with no fallback from the message thread
        rig.jumpsPart.setBoundaryCountJump (true);
        rig.jumpsPart.atBoundary (96000);
        rig.jumpsPart.tick();
        // With a primed count the boundary itself starts it and the tick has nothing to rescue.
        // After the stop nothing was primed, so the tick lands the music through the fallback.
        EXPECT_EQ (rig.logged ("FALLBACK standalone"), stoppedFirst);
    }
}

TEST (CountJumps, VoicesThatArriveAfterTheJumpFellBackBuildNoSecondCount)
{
    JumpCountRig rig (44100);
    const CountJumps::Tempo t { 100.0, 3, 4, 0.0, false, "Puente", 1 };
    rig.jumpsPart.setCountJumpTempo (t);
    rig.jumpsPart.primeCountJump (t.bpm, t.numerator, t.denominator, t.truncateSec, t.sectionKey, t.bars);
    rig.jumpsPart.setBoundaryCountJump (true);
    rig.jumpsPart.atBoundary (44100);
    rig.jumpsPart.tick();   // no voices yet: the music lands at once
    ASSERT_TRUE (rig.logged ("FALLBACK standalone"));
    rig.voices = true;
    rig.jumpsPart.countVoicesArrived();
    // The fallback also has to drop the waiting request; otherwise the late voices would prime a
    // count for a jump that has already landed.
    EXPECT_FALSE (rig.jumpsPart.isCountJumpPrimed());
}

} // namespace countjumps
