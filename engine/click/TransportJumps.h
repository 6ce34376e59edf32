#pragma once

#include "engine/click/MetronomeAudioSource.h"
#include "engine/click/SampleOfTime.h"
#include "engine/loading/LoopRegionSource.h"

#include <array>
#include <atomic>
#include <functional>
#include <vector>

/** One jump of a boundary-seek chain, in song seconds. */
struct SaltoDeLaCadenaFuente
{
    double disparo = 0.0;   // trigger: when the music reaches it the jump happens
    double destino = 0.0;   // target: where the music continues
    bool cuenta = false;    // a count sounds before the landing
    bool clic = false;      // the jump lands in a click section
};

/** Song time against the transport: a song time t plays at transport time t / r + d (r the tempo
    ratio, d the stretch delay). The reverse is the exact inverse, r x (p / rate - d). */
struct TempoMapping
{
    double ratio = 1.0, delaySec = 0.0;

    double r() const noexcept { return ratio > 0 ? ratio : 1.0; }
    double toTransportSeconds (double t) const noexcept { return t / r() + delaySec; }
    juce::int64 toSourceSample (double t, double rate) const noexcept { return sampleAtTime (t / r() + delaySec, rate); }
    double songTimeOf (juce::int64 p, double rate) const noexcept { return rate > 0 ? r() * ((double) p / rate - delaySec) : 0.0; }
};

/** The engine's side of the sample-exact jumps: arms the loop region, the boundary seek and the
    chain of up to eight boundary jumps in the loop-region source (in source samples), re-arms them
    when the stretch delay changes, and, on the audio thread, hands every executed jump to the
    click so that it lands on the same sample as the music. */
class TransportJumps
{
public:
    static constexpr int maxChain = 8;

    TransportJumps (LoopRegionSource* loopRegion, MetronomeAudioSource* click, std::function<void (const juce::String&)> debug);

    //==== message thread ====
    /** The tick's figures; also read by the audio thread. */
    void setMapping (double tempoRatio, double stretchDelaySec, double sessionRate) noexcept;
    void setLoopRegion (double start, double end, bool active);
    /** The loop into the loop-region source, with no landing asked first. */
    void publishLoopRegion (double start, double end, bool active);
    /** Called (start, end in song seconds) in place of publishing a loop that the play head
        already stands at or past the end of: the audio thread jumps to its start on its next
        block, so whatever plays from a stream readies that place first, as for a seek, and then
        calls `publish` (at once, or later from the message loop). */
    std::function<void (double start, double end, std::function<void()> publish)> beforeImmediateLoopJump;
    struct LoopRegion { double start = 0, end = 0; bool active = false; };
    LoopRegion getLoopRegion() const { const juce::ScopedLock sl (loopRegionLock); return { loopStart, loopEnd, loopActive.load() }; }
    /** Where the loop's source reads next, in the samples its loop and mapping are written in. */
    juce::int64 playHead() const { return loopRegion != nullptr ? loopRegion->getNextReadPosition() : -1; }
    void setBoundarySeekSampleAccurate (double trigger, double target, bool active);
    void setBoundarySeekChainSampleAccurate (const std::vector<SaltoDeLaCadenaFuente>& chain);
    void armarCadenaDesde (int from, bool keepProgress);
    void reapplyLoopAndBoundaryForStftChange();
    /** A song at another sample rate became the session: the loop and the jumps, held in source
        samples, are written again at the new rate so they stay on the same song times. */
    void followSessionRate (double rate);
    /** The audio thread dropped an armed jump as too late: the chain (and the click's next
        boundary) is forgotten, so nothing re-arms it. */
    void desarmarTrasSaltoTardio();
    /** Moves the click to a song time (a user's seek or a loop seek applied on the message thread).
        `musicLanding` is the song time the music's first sample after the seek plays (< 0
        unknown): the music lands on a whole sample of its own, and the click takes its clock. */
    void propagateSeekToFollowers (double songSeconds, bool followersRunning, double musicLanding = -1.0);

    /** "SET_BOUNDARY_SEEK_CHAIN" {"saltos": [{"disparo", "destino", "cuenta", "clic"}]}. */
    static std::vector<SaltoDeLaCadenaFuente> parseChain (const juce::var& message);

    //==== audio thread only ====
    /** The loop-region source's seek handler: position in source samples, its rate, the kind. */
    void onSeek (juce::int64 position, double rate, LoopRegionSource::SeekKind kind) noexcept;
    /** Two engine flags taken (and cleared) for a reposition requested from the audio thread. */
    std::atomic<bool> exitKeepTails { false }, exitNoSnapBack { false };
    bool isLoopActive() const noexcept { return loopActive.load(); }
    double getLoopStartSeconds() const noexcept { return loopStart; }
    double getLoopEndSeconds() const noexcept { return loopEnd; }
    bool isBoundarySeekActive() const noexcept { return saActive.load(); }
    double getBoundarySeekTargetSeconds() const noexcept { return saTarget.load(); }

    TempoMapping mapping() const noexcept { return { tempoRatio.load(), stretchDelay.load() }; }
    std::vector<SaltoDeLaCadenaFuente> chain() const { const juce::ScopedLock sl (boundaryLock); return storedChain; }

private:
    void rewriteArmed (const juce::String& cause, const juce::String& loopDetail);
    void writeLoop();
    void writeSingle (double trigger, double target, bool active);

    LoopRegionSource* loopRegion;
    MetronomeAudioSource* click;
    std::function<void (const juce::String&)> debug;

    std::atomic<double> tempoRatio { 1.0 }, stretchDelay { 0.0 }, sessionRate { 0.0 };

    juce::CriticalSection loopRegionLock, boundaryLock;
    double loopStart = 0, loopEnd = 0;
    std::atomic<bool> loopActive { false };
    std::atomic<double> saTrigger { 0 }, saTarget { 0 };
    std::atomic<bool> saActive { false };
    std::vector<SaltoDeLaCadenaFuente> storedChain;
    int chainBase = 0;
    // the armed entries' triggers as the audio thread reads them (source arrays start at the base)
    std::array<std::atomic<double>, maxChain> armedTriggers {};
    std::atomic<int> armedCount { 0 };
};
