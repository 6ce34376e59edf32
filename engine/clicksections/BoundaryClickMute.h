#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

class LoopRegionSource;
class CosineSmoothedGainAudioSource;
class TransportJumps;

/** The music's mute at a boundary jump into a click section: armed by the front end, faded ahead
    of the jump by the loop-region source, taken on the audio thread by the jump that lands at its
    target, and let go when the click section ends.

    Offers "SET_BOUNDARY_CLICK_MUTE" (message thread) and the jump's and the fade's steps (audio
    thread). Needs the loop region and the music fader, the transport's song-time mapping, the
    song rate and the output's sample clock. */
class BoundaryClickMute
{
public:
    struct Needs
    {
        LoopRegionSource& loopRegion;
        CosineSmoothedGainAudioSource& musicFader;
        const TransportJumps& jumps;
        const std::atomic<double>& songRate;
        const std::atomic<juce::int64>& outputClock;   // samples the output has rendered
    };

    explicit BoundaryClickMute (Needs);

    //==== message thread ====
    /** The music fades ahead of the next boundary jump and stays silent after it lands at the
        target (any landing when the target is negative). */
    void set (bool active, double targetSeconds);
    bool isArmed() const noexcept { return armed.load(); }
    double getLanding() const noexcept { return landing.load(); }

    //==== audio thread ====
    /** A boundary jump landed at p (source samples at rate f). */
    void atJump (juce::int64 p, double f) noexcept;
    /** The loop region's fade ahead of the jump: silence on the jump's sample. */
    void preJumpFade (double secondsLeft) noexcept;
    /** A mute still armed belongs to the click section that just ended. */
    void sectionEnded() noexcept { armed.store (false); }

private:
    Needs needs;
    std::atomic<bool> armed { false };
    std::atomic<double> target { -1.0 }, landing { -1.0 };
    std::atomic<juce::int64> outputSample { -1 };
};
