#pragma once

#include "engine/click/DiagRecord.h"
#include "engine/click/MarcadoresASuprimir.h"
#include "engine/output/BlockClock.h"
#include "engine/output/CountInHandoff.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

/** The voice samples of the spoken guide, by key (the count copies what it needs). */
using CountVoiceTable = std::map<juce::String, juce::AudioBuffer<float>>;

/** Counts the band in: a schedule of spoken numbers and click strokes built on the message thread,
    optionally after a prelude of recorded indications, and the exact sample of the block at which
    the music starts (published in the engine's CountInHandoff, taken by the router). It also
    speaks a count over a count region of the song while the music runs (the voice overlay).

    Registered with the router as the direct source "countIn". The message thread builds every
    table outside the lock and swaps it in under `countLock`; the audio thread only tries that
    lock and skips a block it cannot get. Flags the router reads are the CountInState atomics:
    `handoffSignalled` (handed over early), `tailRinging` (tail sounding), `regionVoiceActive`
    and `regionVoiceArmed` (overlay playing and pending). */
class CountInAudioSource : public juce::AudioSource, public CountInState
{
public:
    struct CountInBeat
    {
        juce::String key;
        juce::int64 trigger = 0;       // output samples from the count's first sample
        bool downbeat = false;
        std::int32_t level = -1;       // -1 main beat, 2 eighth tick, 3 sixteenth tick
        const juce::AudioBuffer<float>* voice = nullptr;   // resolved when the count is built
    };
    struct ActiveSample { const juce::AudioBuffer<float>* buffer = nullptr; double position = 0; bool isVoice = false; float gain = 1.0f; };
    struct VoiceOverlayBeat { juce::String key; juce::int64 trigger = 0; bool isAnnouncement = false; const juce::AudioBuffer<float>* voice = nullptr; };

    CountInAudioSource();
    ~CountInAudioSource() override = default;

    //==== message thread ====
    void startCountIn (const juce::String& sectionKey, bool startNow, const float* levels, double startOffsetSec);
    void startCountInPreRoll (const juce::String& sectionKey);
    void truncateTotalToSeconds (double seconds);
    void setCountInLoopRemaining (int remaining);
    void cancelCountIn();
    bool requestSectionVoiceSwap (const juce::String& key);
    void armPrelude (std::vector<std::shared_ptr<const juce::AudioBuffer<float>>> buffers, double gapSeconds, const juce::String& labels);
    void clearPendingPrelude();
    juce::int64 getPreludeTotalSamples() const;
    void startVoiceOverlay (const std::vector<std::pair<juce::String, juce::int64>>& beats, juce::int64 lengthSamples, bool startNow);
    /** The engine's jump count: starts a prepared count (startNow false) from any thread that may take the lock. */
    void activatePrepared();
    /** A prepared count (startNow false) starts where the playing song's transport reaches
        `place`, in the song's own samples: the audio thread starts it on that output sample. */
    void startAtPlace (juce::int64 place) noexcept;
    bool isWaitingForItsPlace() const noexcept { return placeOnTheSongsClock.load (std::memory_order_acquire) != -1; }
    /** Message thread: a count still waiting for its place starts at once (the song's clock is
        about to be another's), `skip` output samples into it (how far the song went past the
        place). The count no longer follows the song's clock. True when one waited. */
    bool startWaitingNow (juce::int64 skip = 0);
    /** Message thread: the count keeps sounding but no longer follows the song's clock. */
    void releasePlace() noexcept { placeHome.store (-1, std::memory_order_release); }
    /** Message thread: whatever count sounds or waits goes quiet at once, so that the next one
        installed waits for its place (a placed count replacing another). */
    void quietForTheNext() noexcept;
    /** The place a placed count started on (song samples), kept while it sounds; -1: none. */
    juce::int64 placeFollowed() const noexcept { return placeHome.load (std::memory_order_acquire); }
    /** Takes the prelude's markers under the lock (the export hands them to the guide). */
    MarcadoresASuprimir takeMarkers();
    static juce::String anotarPreludio (int count, juce::int64 gapSamples, const char* suffix);

    //==== device start ====
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override {}

    //==== audio thread only: no allocation, no waiting, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    /** After the music of this block was pulled: a count waiting for its place on the song's
        clock starts on the output sample of this block it falls on (returned), its hand-off
        pending; -1 while it waits. A place already passed starts it on the block's first. */
    int startOnTheSongsClock (const BlockClock& clock, int blockLength) noexcept;
    /** Before the count renders a sub-block: when the song's transport no longer stands where
        the previous sub-block left it (a seek, a jump) under a count placed on its clock, the
        count goes quiet and waits for its place again, to start on it (or as far into the
        count as the song is past it). `previous` still holds the previous sub-block. */
    void followTheSongsClock (const BlockClock& previous, juce::int64 position) noexcept;
    /** Caller holds countLock. */
    int beginPreludeIfArmed() noexcept;
    void resetPrelude() noexcept;
    /** The hand-off callback's taker: only when the lock is free at once. */
    bool tryTakeMarkers (MarcadoresASuprimir& out) noexcept;
    void dropRingingSamples() noexcept override { sounding.clear(); }
    bool holdsRegionVoice() const noexcept override { return regionVoiceActive.load() && overlayPosition < overlayLength; }
    /** The music went back into the count region: its voice sounds again from its first entry.
        False when it has none or its lock is busy. Audio thread. */
    bool rewindRegionVoice() noexcept;
    bool restoreFullLength() noexcept override;
    /** A jump back into the count's region while this count sounds over the music: the count
        starts again from its first sample, cut to end `frontSeconds` in (the rest of it is the
        region's own audio), its hand-off pending. False when the lock is busy or nothing fits. */
    bool tryRewindFront (double frontSeconds) noexcept;
    juce::int64 endMark() const noexcept override { return cutSample.load(); }

    //==== set by the engine before a start ====
    std::function<void (const juce::String&)> logSink;
    std::function<void (const EventoDeDiag&)> diagSink;
    const CountVoiceTable* cueSamples = nullptr;
    const juce::AudioBuffer<float>* highClick = nullptr;
    const juce::AudioBuffer<float>* lowClick = nullptr;
    const std::atomic<bool>* announceValidFlag = nullptr;
    double bpm = 120.0, outputRate = 48000.0, sourceRate = 44100.0, speedRatio = 1.0;
    int numerator = 4, denominator = 4, bars = 2;
    bool unitRepeats = false, rearmable = false;
    std::atomic<bool> clickOn { true }, voiceOn { true };
    std::atomic<float> clickLevelOverride { -1.0f }, voiceLevelOverride { -1.0f };
    std::atomic<float> defaultClickLevel { 1.0f }, defaultVoiceLevel { 1.0f };   // written: message, read: audio
    std::atomic<bool> applyClickLevel { false }, applyVoiceLevel { false };
    std::atomic<bool> extendAtEnd { false };
    std::atomic<double> musicLeadRequestSec { 0.0 };   // written with max(seconds, 0)

    //==== read and cleared by the tick ====
    std::atomic<bool> loopWrapped { false }, overlaySilenced { false }, overlayUsedInitialCount { false };
    std::atomic<int> preludeNoteCount { 0 };
    juce::int64 preludeNoteGap = 0;
    std::atomic<float> voicePeak { 0.0f }, clickPeak { 0.0f };
    std::atomic<juce::int64> totalSamples { 0 };   // also shortened by truncateTotalToSeconds

    // Inspection
    bool isPreRoll() const noexcept { return preRoll; }
    juce::int64 getMusicLeadSamples() const noexcept { return musicLeadSamples.load(); }
    juce::int64 getRendered() const noexcept { return rendered; }
    /** Any thread: the count's play position in samples as of the last block. */
    juce::int64 getPlayPosition() const noexcept { return playPosition.load (std::memory_order_relaxed); }
    const std::vector<CountInBeat>& getBeats() const noexcept { return beats; }   // message thread, when idle
    juce::int64 lastClickTrigger() const noexcept { return lastClickSample; }
    juce::int64 lastClickGap() const noexcept { return lastClickInterval; }

private:
    struct Plan
    {
        std::vector<CountInBeat> beats;
        std::map<juce::String, juce::AudioBuffer<float>> voices;
        juce::AudioBuffer<float> initialCount, high, low;
        juce::int64 total = 0;
        bool firstBeatSpeaks = false;
    };
    bool validState() const noexcept { return outputRate > 0 && bpm > 0 && cueSamples != nullptr; }
    void buildSchedule (Plan&, const juce::String& key) const;
    void buildSchedulePreRoll (Plan&, const juce::String& key) const;
    void appendSubdivisionTicks (Plan&, const std::array<float, 4>& layers) const;
    void snapshotBuffers (Plan&) const;
    void install (Plan&, const std::array<float, 4>& layers, bool preRollCount, juce::int64 lead, double startOffsetSec);
    void logBeats (const char* prefix) const;
    void log (const juce::String& s) const { if (logSink) logSink (s); }
    void post (const EventoDeDiag& e) const noexcept { if (diagSink) diagSink (e); }

    //==== audio thread, countLock held ====
    void renderCountIn (const juce::AudioSourceChannelInfo&, int regionStart, int length) noexcept;
    void renderCountBody (const juce::AudioSourceChannelInfo&, int regionStart, int length) noexcept;
    void startBeat (const CountInBeat& beat, int index) noexcept;
    void finishTurn (int offset) noexcept;
    int renderPrelude (const juce::AudioSourceChannelInfo&, int regionStart, int length) noexcept;
    void renderVoiceOverlay (const juce::AudioSourceChannelInfo&) noexcept;
    void mezclarGolpesActivos (const juce::AudioSourceChannelInfo&, int start, int length, int blockPos, int blockLength) noexcept;
    float writeResampledSamples (ActiveSample&, const juce::AudioSourceChannelInfo&, int start, int length, float from, float to) noexcept;
    void appendSounding (const ActiveSample& s) noexcept;

    // schedule (swapped in under the lock)
    std::vector<CountInBeat> beats;
    std::map<juce::String, juce::AudioBuffer<float>> voiceSnapshot;
    juce::AudioBuffer<float> highClickCopy, lowClickCopy, initialCountCopy;
    std::array<juce::AudioBuffer<float>, 2> swapBuffers;   // a second swap never rewrites the one published
    std::atomic<const juce::AudioBuffer<float>*> downbeatVoice { nullptr };
    int nextSwapBuffer = 0;
    std::atomic<bool> downbeatVoiceUsed { false };
    bool preRoll = false, firstBeatSpeaks = false;
    std::array<float, 4> layerLevels { -1, -1, -1, -1 };
    static constexpr std::array<float, 4> defaultLayerLevels { 1.0f, 0.708f, 0.0f, 0.0f };
    std::atomic<juce::int64> fullTotalSamples { 0 }, builtTotalSamples { 0 }, musicLeadSamples { 0 }, cutSample { -1 };

    // audio state
    std::vector<ActiveSample> sounding;
    int nextBeat = 0;
    juce::int64 rendered = 0, lastClickSample = -1, lastClickInterval = 0;
    std::atomic<juce::int64> playPosition { 0 };   // written: audio, read: the tick
    std::atomic<juce::int64> placeOnTheSongsClock { -1 };   // song samples; -1: none waits, -2: being started
    /** Takes the waiting place for a start (-2 until the count is marked active); -1: none. */
    juce::int64 claimPlace() noexcept;
    std::atomic<juce::int64> placeHome { -1 };              // the place of the count that follows the song's clock
    std::atomic<juce::int64> skipAtStart { 0 };             // output samples of the count already due when it starts
    float clickLevel = 1.0f, voiceLevel = 1.0f, tailClickLevel = 1.0f, tailVoiceLevel = 1.0f;

    // prelude
    std::vector<std::shared_ptr<const juce::AudioBuffer<float>>> armedPrelude, playingPrelude, retiredPrelude;
    juce::int64 preludeGapSamples = 0;
    MarcadoresASuprimir preludeMarkers;
    int preludeIndex = 0;
    double preludePosition = 0;
    juce::int64 preludeGapLeft = 0;
    bool preludePlaying = false;

    // voice overlay
    std::vector<VoiceOverlayBeat> overlayBeats;
    std::vector<ActiveSample> overlaySounding;
    std::map<juce::String, juce::AudioBuffer<float>> overlayVoices;
    const juce::AudioBuffer<float>* overlayInitialCount = nullptr;
    int overlayNext = 0;
    juce::int64 overlayPosition = 0, overlayLength = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CountInAudioSource)
};
