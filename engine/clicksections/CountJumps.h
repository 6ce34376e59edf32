#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

class CountInAudioSource;
struct CountInHandoff;
struct RouterEngineFlags;
class LoopRegionSource;
class CosineSmoothedGainAudioSource;
class TransportJumps;
class ZeroLatencyResamplingSource;
namespace corvantix::audio { struct BloqueDelRemuestreo; }

/** Count jumps: a boundary jump after which the band is counted in again. The count is built
    ahead on the message thread ("primed"), switched on by the audio thread on the jump's sample
    while the music waits at the landing, and its hand-off lands the music there; the count-end
    jump plays on from a target once the count has landed.

    Offers the count-jump actions and the tick's step (message thread) and the jump's and the
    landing's steps (audio thread). Needs the count source and the engine's count flags, the
    hand-off and router flags, the loop region and music fader, the song-time mapping, whether a
    click section runs, the counts' voice and parameter calls, a play from the count's end, and
    an event and line sink. */
class CountJumps
{
public:
    /** "SET_COUNT_JUMP_TEMPO": the jump count's description, kept for a late count. */
    struct Tempo { double bpm = 0; int numerator = 0, denominator = 0; double truncateSec = 0; bool continueOverRegion = false;
                   juce::String sectionKey; int bars = 2; };

    struct Needs
    {
        CountInAudioSource& count;
        CountInHandoff& handoff;
        RouterEngineFlags& flags;
        LoopRegionSource& loopRegion;
        CosineSmoothedGainAudioSource& musicFader;
        const TransportJumps& jumps;
        const std::atomic<double>& songRate;
        const std::atomic<double>& deviceRate;
        /** Where the resampler played the music's last block: the jump's sample in the output. */
        const corvantix::audio::BloqueDelRemuestreo* musicBlock;
        /** The music's resampler: the landing starts it on the landing's own sample, dropping
            what it carries from before the count. */
        ZeroLatencyResamplingSource* musicResampler;
        //==== the engine's count state, written here on the audio thread too ====
        std::atomic<int>& transportState;
        std::atomic<bool>& countingIn;
        std::atomic<bool>& standaloneCountActive;
        const std::atomic<bool>& countOverAudioActive;
        /** Set while a click section runs: it brings the music back itself. */
        const std::atomic<bool>& clickSectionRunning;
        //==== message thread ====
        std::function<bool()> hasCountVoices;
        std::function<juce::String (const juce::String& sectionName)> countVoiceKeyFor;
        std::function<void (double bpm, int numerator, int denominator, int bars)> prepareCountParameters;
        /** The count-end jump: play from target, counted in with tempo when it is given. */
        std::function<void (double target, const Tempo* countIn)> playFrom;
        std::function<void (const juce::var&)> emit;
        std::function<void (const juce::String&)> log;
    };

    explicit CountJumps (Needs);

    //==== message thread ====
    void setCountJumpTempo (const Tempo& tempo);
    void primeCountJump (double bpm, int numerator, int denominator, double truncateSec, const juce::String& sectionKey, int bars);
    /** The guide's voices came in: a jump's count asked for before they were there is built now,
        rather than late on the jump's own sample. */
    void countVoicesArrived();
    void setBoundaryCountJump (bool active);
    void updateCountJumpSeekTarget (double seconds);
    void armCountEndJump (double target, bool synthetic);
    /** A click on the waveform while a count sounds: cuts the jump's count and lands the music there. */
    void cortarCuentaDelSaltoPorClic (double seconds);
    /** Stop and pause: nothing of a jump's count is left. */
    void clear();
    /** The armed jump was dropped as too late: its count is not armed, and no late count is built for it. */
    void olvidarMarcasDelSaltoTardio();
    /** The engine's tick: the prelude's notes, a cut, the fallback count and the count-end jump. */
    void tick();

    bool isCountJumpPrimed() const noexcept { return primed.load(); }
    bool isCountJumpArmed() const noexcept { return armed.load(); }
    juce::int64 getCountJumpLanding() const noexcept { return landing.load(); }
    const Tempo& getCountJumpTempo() const noexcept { return tempo; }
    /** Set while a jump's count sounds. */
    const std::atomic<bool>& soundingFlag() const noexcept { return sounding; }

    //==== audio thread ====
    /** A boundary jump landed at p: the armed count starts, the music waits there. */
    void atBoundary (juce::int64 p) noexcept;
    /** After the music's part of a block: the block's sample on which the count switched on by
        a jump in it starts (the first that plays the jump), or -1 when no count started in it or
        the jump is heard only in the next block (the count then starts there on its sample). */
    int countStartInBlock (int blockLength) noexcept;
    /** The count's hand-off: true when it was a jump's count (the music lands). */
    bool land() noexcept;
    /** The seek handler takes the notice the landing left (true once per landing). */
    bool takeLandingNotice() noexcept { return landingNotice.exchange (false); }
    /** A seek landed in the count region while a jump's count sounds. */
    void noteLandedInCountRegion() noexcept { landedInRegion = true; }
    bool hasLandedInCountRegion() const noexcept { return landedInRegion.load(); }

private:
    Needs needs;
    Tempo tempo;
    bool waitsForVoices = false;   // a prime came before the count's voices
    std::atomic<bool> sounding { false };
    // the flags the seek handler and the count's hand-off read and write on the audio thread
    std::atomic<bool> armed { false }, primed { false }, fallback { false }, landed { false };
    std::atomic<bool> landingNotice { false }, landedInRegion { false };
    std::atomic<bool> continues { false }, rewound { false };   // the count continues over the region
    std::atomic<double> front { 0.0 };                          // its synthetic front, seconds
    std::atomic<juce::int64> landing { -1 };
    std::atomic<juce::int64> countFrom { -1 };   // source sample of the jump whose count starts in this block
    double landingSec = -1.0;
    bool endJumpArmed = false, endJumpSynthetic = true;
    double endJumpTarget = -1.0;
};
