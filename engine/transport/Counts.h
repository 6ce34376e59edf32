#pragma once

#include "engine/click/CountInAudioSource.h"
#include "engine/click/EngineCounts.h"
#include "engine/output/CountInHandoff.h"
#include "engine/output/SmoothedGainAudioSource.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

class CueAudioSource;
class MetronomeAudioSource;
class MusicTransport;

namespace corvantix::transport
{
/** The count source and the counts the engine starts by itself: a standalone count, the spoken
    count over a count region, the window in which the internal click and voice take over, the
    prelude before a count and the voices the counts speak. Needs the click, the guide, the
    transport and the rates. Message thread, but isHandoffSuspended and the source (audio). */
class Counts
{
public:
    struct Needs
    {
        MusicTransport& master;
        MetronomeAudioSource& metronome;
        CueAudioSource& guide;
        RouterEngineFlags& routerFlags;
        const std::atomic<double>& deviceRate;
        const std::atomic<double>& sessionRate;
        const double& tempoRatio;
        const double& stretchDelaySec;
        std::function<void (const juce::String&)> debug;
    };
    explicit Counts (Needs);

    void startCountInStandalone (const StandaloneCountRequest& r, bool suspendHandoffCallback, bool keepCountFlag, double startOffsetSec);
    void stopCountInStandalone();
    /** A count into the music takes the source over from a standalone count: what that one
        held (its flag, the hand-off it suspended) is given back. */
    void finishStandaloneCount();
    /** The engine's tick: a standalone count that has ended gives back the count-sounding flag
        (unless it keeps it) and the hand-off it suspended. */
    void tick();
    /** Audio thread, after the block's music was pulled: a standalone count placed on the
        song's clock starts on this output sample of the block (-1: not in this block). */
    int startPlacedCountInBlock (const BlockClock& clock, int blockLength) noexcept;
    void startCountRegionVoiceOverlay (const CountRegionVoiceRequest& r, double sampleRate);
    void setCountSourceWindow (double startSec, double endSec, bool muteTrackClick, bool muteTrackGuide);
    /** "ARM_COUNT_PRELUDE": the indications already in memory, spoken one after another before
        the next count, each followed by the gap. */
    void armCountPrelude (const juce::StringArray& indicationIds, const juce::StringArray& markerIds, double gapSeconds);
    /** The count's tempo, metre, length, rates and the click's sounds, before it starts. */
    void prepareCountParameters (double bpm, int numerator, int denominator, int bars);

    /** The voice samples the counts speak (filled by the cue-voice loader); counts need them. */
    void setCountVoices (CountVoiceTable voices);
    bool hasCountVoices() const noexcept { return ! countVoices.empty(); }
    CountVoiceTable& voices() noexcept { return countVoices; }
    juce::String countVoiceKeyFor (const juce::String& sectionName) const;

    CountInAudioSource& source() noexcept { return countInSource; }
    const CountInAudioSource& source() const noexcept { return countInSource; }
    std::atomic<bool>& countSoundingFlag() noexcept { return countSounding; }
    /** Audio thread: a standalone count whose end starts nothing is sounding. */
    bool isHandoffSuspended() const noexcept { return handoffSuspensions.load() > 0; }
    VentanaDeFuentesDeCuenta& getCountSourceWindow() noexcept { return countSourceWindow; }
    const VentanaDeFuentesDeCuenta& getCountSourceWindow() const noexcept { return countSourceWindow; }

    /** The count region in song seconds (-1 when none). */
    struct Region
    {
        std::atomic<double> startSec { -1.0 }, endSec { -1.0 };   // read by the audio thread's seek too
        /** A seek came back into the region while a count of its own tempo sounds over the music. */
        std::atomic<bool> reEntered { false };
    };
    Region& region() noexcept { return countRegion; }
    std::pair<double, double> getCountRegion() const noexcept { return { countRegion.startSec, countRegion.endSec }; }
    /** A standalone count of its own, and a count of its own tempo over the song's audio. */
    std::atomic<bool>& standaloneActiveFlag() noexcept { return standaloneCountActive; }
    std::atomic<bool>& overAudioActiveFlag() noexcept { return countOverAudioActive; }
    bool isCountOverAudioActive() const noexcept { return countOverAudioActive.load(); }

private:
    /** A standalone count asked for before its voices were loaded: it starts when they are. */
    struct CountWaitingForVoices
    {
        StandaloneCountRequest request;
        bool suspendHandoff = false, keepCountFlag = false;
        double startOffsetSec = 0;
    };
    std::optional<CountWaitingForVoices> waitingForVoices;

    Needs needs;
    CountInAudioSource countInSource;
    CountVoiceTable countVoices;
    std::atomic<bool> countSounding { false };
    std::atomic<int> handoffSuspensions { 0 };   // standalone counts whose end starts nothing
    VentanaDeFuentesDeCuenta countSourceWindow;
    Region countRegion;
    std::atomic<bool> standaloneCountActive { false }, countOverAudioActive { false };
    /** The standalone count last started, until the tick sees it over. */
    struct StandaloneWatch { bool watching = false, keepCountFlag = false, suspendedHandoff = false; } standaloneCount;
    JUCE_DECLARE_WEAK_REFERENCEABLE (Counts)
};
} // namespace corvantix::transport
