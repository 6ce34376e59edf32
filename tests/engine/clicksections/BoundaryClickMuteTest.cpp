// The boundary click mute on its own: which landing silences the music, and what disarming gives back.
#include "MusicChainRig.h"
#include "engine/clicksections/BoundaryClickMute.h"

#include <gtest/gtest.h>

namespace
{
// The mute is built over references to the rig's loop source, fader, jumps, rate and clock, so the
// base and outputClock must be constructed before it; keep mute declared last.
struct MuteRig : MusicChainRig
{
    std::atomic<juce::int64> outputClock { 777 };
    BoundaryClickMute mute { { loop, fader, jumps, songRate, outputClock } };
    explicit MuteRig (double r) : MusicChainRig (r) {}
};
} // namespace

TEST (BoundaryClickMute, OnlyALandingAtItsTargetSilencesTheMusic)
{
    struct Case { const char* name; double rate, target, landingSec; bool mutes; };
    const Case cases[] = {
        { "at the target", 44100, 2.0, 2.0, true },
        { "within 50 ms of it", 48000, 2.0, 2.04, true },
        { "farther from it", 48000, 2.0, 2.2, false },
        { "any landing with no target", 96000, -1.0, 7.5, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MuteRig rig (c.rate);
        rig.mute.set (true, c.target);
        // Arming also sets how far ahead of the jump the fade begins: 50 ms in samples, so 2205 at
        // 44.1 kHz and 2400 at 48 kHz.
        EXPECT_EQ (rig.loop.preJumpFadeLead.load(), (juce::int64) (0.05 * c.rate));
        // The landing is handed over as a song sample: 2.04 s at 48 kHz is 97920, 40 ms past the
        // target at 96000 and still inside the window, while 2.2 s is 200 ms off.
        rig.mute.atJump ((juce::int64) std::llround (c.landingSec * c.rate), c.rate);
        // A landing that mutes uses up the arming; one that misses leaves it armed for a later
        // jump.
        EXPECT_EQ (rig.mute.isArmed(), ! c.mutes);
        if (c.mutes)
        {
            EXPECT_NEAR (rig.mute.getLanding(), c.landingSec, 1e-6);
            EXPECT_FLOAT_EQ (rig.renderLevel(), 0.0f);
        }
        else
        {
            EXPECT_EQ (rig.mute.getLanding(), -1.0);
            EXPECT_FLOAT_EQ (rig.renderLevel(), 1.0f);
        }
    }
}

TEST (BoundaryClickMute, DisarmingAfterTheFadeBeganBringsTheMusicBackAndAnEndedSectionLetsItGo)
{
    MuteRig rig (48000);
    rig.mute.set (true, 3.0);
    rig.mute.preJumpFade (0.01);
    // Raised by hand because the fade was called directly here, not reached by rendering up to a
    // jump.
    rig.loop.preJumpFadeStarted = true;
    EXPECT_FLOAT_EQ (rig.renderLevel(), 0.0f);
    rig.mute.set (false, -1.0);
    EXPECT_FALSE (rig.mute.isArmed());
    EXPECT_EQ (rig.loop.preJumpFadeLead.load(), 0);
    EXPECT_FALSE (rig.loop.preJumpFadeStarted.load());
    EXPECT_FLOAT_EQ (rig.renderLevel (8192), 1.0f);

    rig.mute.set (true, 3.0);
    rig.mute.sectionEnded();
    // This landing is exactly on the target and would have muted the music had the section not
    // ended.
    rig.mute.atJump (3 * 48000, 48000);
    EXPECT_FALSE (rig.mute.isArmed());
    EXPECT_EQ (rig.mute.getLanding(), -1.0);
    EXPECT_FLOAT_EQ (rig.renderLevel(), 1.0f);
}
