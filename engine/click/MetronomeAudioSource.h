#pragma once

#include "core/song/ClickShape.h"
#include "engine/click/AlcanceAlPausar.h"
#include "engine/click/DiagRecord.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace corvantix::audio { struct BloqueDelRemuestreo; }

/** The click: short samples started sample-exactly on the beats of the song's beat map (scaled
    by the playback tempo), on a constant tempo when there is no map, or on a click section's own
    fixed grid. Four layers (accent, quarter, eighth, sixteenth), one voice each.

    One spin lock guards the state the audio thread reads in a block; message-thread setters hold
    it only to store prepared values. Cross-thread flags are atomics; the two mute-window sets are
    published behind sequence counters. Diagnostics leave the audio thread as EventoDeDiag
    records through `diagSink`. */
class MetronomeAudioSource : public juce::PositionableAudioSource
{
public:
    struct SampleData { juce::AudioBuffer<float> buffer; double sampleRate = 0.0; };
    using SampleMap = std::map<juce::String, SampleData>;
    struct TSMapEntry { double time = 0.0; int numerator = 4; int denominator = 4; };
    struct ClickVoice { int remaining = 0, length = 0, readPosition = 0; bool accent = false; float gain = 1.0f; };
    enum Layer { accentLayer = 0, quarterLayer = 1, eighthLayer = 2, sixteenthLayer = 3 };
    /** The grid seed chosen by setFixedClock and whether it was aligned to (or adopted from) the last click. */
    struct GridSeed { juce::int64 seed = 0; bool aligned = false; };

    MetronomeAudioSource() = default;
    ~MetronomeAudioSource() override = default;

    //==== device start (no block running) ====
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override {}

    //==== audio thread only: no allocation, no locks but our own, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;
    void setOriginalBpmDesdeElHiloDeAudio (double bpm) noexcept;
    void setTimeSignatureDesdeElHiloDeAudio (int numerator, int denominator) noexcept;
    void adoptarBeatmapPreparado (std::vector<double>& times, std::vector<int>& numbers) noexcept;

    //==== message thread ====
    void setNextReadPosition (juce::int64 samplePosition) override;
    juce::int64 getNextReadPosition() const override { return position.load(); }
    juce::int64 getTotalLength() const override { return 0; }
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}

    void setBpm (double bpm);
    void setOriginalBpm (double bpm);
    void setTimeSignature (int numerator, int denominator);
    void setTimeSignatureMap (std::vector<TSMapEntry> entries);
    void setBeatmap (const std::vector<double>& times, const std::vector<int>& numbers);
    void clearBeatmap();
    void setAccentSuppressRanges (const std::vector<std::pair<double, double>>& ranges);
    std::vector<std::pair<double, double>> copyAccentSuppressRanges() const;
    void setClickSound (const juce::String& sound);
    /** The loader's install step: resamples outside the lock at the rate read under it (again when
        the rate changed meanwhile) and installs both tables and the selection under the lock. */
    void installClickSamples (std::map<juce::String, SampleData> originals);
    bool getBuffersForSound (const juce::String& sound, const juce::AudioBuffer<float>*& high,
                             const juce::AudioBuffer<float>*& low) const;
    void seekToTime (double songTime, bool keepTails, bool noSnapBack);
    /** Moves the click onto the music's clock: `songTime` is what the music's first sample after
        its seek plays, part of a sample included, so every beat after it sounds on the sample that
        plays it. A beat the landing falls just after plays on the landing's first sample. */
    void seekOntoMusicClock (double songTime);
    /** Starts, adopts or stops the click section's fixed grid. */
    GridSeed setFixedClock (bool enabled, double bpm, int numerator, int denominator, juce::int64 endSample,
                            bool suppressFirstAccentOnDownbeat, juce::int64 seedSamples, bool alignToLastClick,
                            juce::int64 seedLimit, bool adoptRunningGrid, double rampFromBpm, double rampToBpm, int bars);
    /** Moves the click onto the music's time (seconds) within a quarter of a second; holds the lock. */
    corvantix::timing::AlcanceAlPausar alcanzarALaMusica (double musicSeconds);
    /** Tick: the cut-off report the audio thread left (exchanged), as its log line; empty when none. */
    juce::String takeTruncationReport();
    /** Writes the song-time mute window through its sequence counter (start < 0: none). */
    void publishMuteWindow (double start, double end) noexcept;
    /** Arms up to 8 box windows (samples from the box start) through their counter; returns the count armed. */
    int armBoxWindows (juce::int64 periodSamples, const std::vector<std::pair<juce::int64, juce::int64>>& spans) noexcept;
    void disarmBoxWindows() noexcept;
    int armedBoxWindows() const noexcept { return boxWindowCount.load (std::memory_order_relaxed); }
    /** Audio thread, `lock` held: a box window whose end, less `margin`, lies in (from, to] box samples. */
    bool boxWindowEndsIn (juce::int64 from, juce::int64 to, juce::int64 margin) const noexcept;
    /** Audio thread, `lock` held: the song-time mute window's end (less 1 ms) lies in the block just rendered. */
    bool muteWindowEndedInLastBlock() const noexcept;
    /** Message thread: sums the shape of the grid that will follow the running one, so the
        audio thread can adopt it in place (a ramp included) without building anything; a shape
        that is not valid clears it. */
    void prepareNextGridShape (double bpm, int num, int den, double rampFromBpm, double rampToBpm, int bars);
    /** Audio thread, `lock` held (the click-section hook): the running fixed grid takes another
        shape in place, its tick 0 at `samples`; it takes the prepared shape when that is the one asked for. */
    void regridInPlaceLocked (double bpm, int num, int den, double rampFromBpm, double rampToBpm, int bars, juce::int64 samples) noexcept;

    static void clickKeysForSound (const juce::String& sound, juce::String& highKey, juce::String& lowKey);

    //==== the sample bank ====
    /** Background thread: loads the folder's audio files and installs them without stopping the
        click. bundleFolder is the front-end folder holding the click folder (may be empty). */
    void loadClickSamples (const juce::File& folder, juce::AudioFormatManager& formats, const juce::File& bundleFolder);
    /** "estandar" for clic_high / clic_low; the middle of clic_<sound>_high / _low; else empty. */
    static juce::String soundForClickKey (const juce::String& key);
    /** The key a file gives: its name without extension, lower-cased and trimmed. */
    static juce::String keyForFile (const juce::File& file);
    void setSound (const juce::String& sound) { setClickSound (sound); }
    juce::String getSound() const;
    //==== any thread, for reports and tests (takes the lock) ====
    double getDeviceRate() const;
    juce::StringArray getLoadedKeys() const;
    /** A copy of the resampled sample under that key (empty when missing). */
    SampleData getResampled (const juce::String& key) const;
    bool hasActiveBuffers() const;
    std::function<void (const juce::String&)> logSink;   // the loader's lines; any thread but the audio thread
    static std::map<juce::String, juce::AudioBuffer<float>> remuestrearClicks (const std::map<juce::String, SampleData>& originals,
                                                                               double deviceRate);

    // Inspection (tests and the engine's tick)
    double getSampleRate() const noexcept { return sampleRate; }
    bool isGridActive() const noexcept { return gridActive; }
    int getFireCount() const noexcept { return fireCount; }
    int getLastBeatIndex() const noexcept { return lastBeatIndex; }
    /** Where a seek left the click against its beat map (message thread, after seekToTime). */
    struct SeekView
    {
        int lastBeat = -1;          // the last beat that sounded
        double seekTime = 0.0;      // the click's own song time after the seek
        bool hasNext = false, hasPrevious = false;
        double nextTime = 0.0, previousTime = 0.0;
        int nextNumber = 0, previousNumber = 0, barLength = 4;
    };
    SeekView getSeekView() const;
    double blockStartTimeSeen() const noexcept { return blockStartTime; }
    std::array<int, 4> takeMeasuredGaps() const noexcept { return measuredGapsMs; }
    std::pair<int, int> publishedSeam() const noexcept { return { publishedSeamGapMs, publishedSeamExpectedMs }; }

    //==== links to the engine (set before audio runs) ====
    std::function<void (int)> blockHook;                 // audio thread, called with `lock` held
    std::function<void (const juce::String&)> logLine;   // message thread lines
    std::function<void (const EventoDeDiag&)> diagSink;  // queues on the audio thread
    const std::atomic<bool>* playingFlag = nullptr;
    const std::atomic<bool>* countingInFlag = nullptr;
    std::atomic<bool>* sampleRateChangedFlag = nullptr;
    const std::atomic<int>* handoffOffsetSource = nullptr;

    //==== shared with the engine: atomics written on the message thread, read on the audio thread ====
    std::atomic<float> gainAccent { 1.0f }, gainQuarter { 0.708f }, gainEighth { 0.0f }, gainSixteenth { 0.0f };
    std::atomic<bool> accentOff { false };
    /** Whether the click that comes next plays without its accent, as the page last said: 1 yes,
        0 no, -1 unset. A 1 turns the next downbeat into a normal beat and is spent there. */
    std::atomic<int> clicQueVieneSinAcento { -1 };
    bool tomarClicSinAcento() noexcept
    {
        int yes = 1;
        return clicQueVieneSinAcento.load (std::memory_order_relaxed) == 1 && clicQueVieneSinAcento.compare_exchange_strong (yes, -1);
    }
    std::atomic<int> stretchLatencySamples { 0 };
    std::atomic<bool> stretchLatencyActive { false };
    std::atomic<double> loopCutoffTime { -1.0 }, jumpCutoffTime { -1.0 }, endCutoffTime { -1.0 };
    std::atomic<double> pendingSeekTime { -1.0 };
    std::atomic<bool> pendingSeekAtBoundary { false }, pendingSeekKeepTails { false }, pendingSeekNoSnapBack { false };
    std::atomic<bool> suppressNextDownbeat { false };
    /** The music's source sample at which it landed, with the pending seek (-1: apply at the block start). */
    std::atomic<juce::int64> pendingSeekSourceSample { -1 };
    std::atomic<double> outputPerSourceSample { 1.0 };   // device rate / session rate
    std::function<juce::int64()> musicClock;             // audio thread: the music's source position after its block
    /** What the music's resampler did in this callback (null: the music is not resampled). */
    const corvantix::audio::BloqueDelRemuestreo* musicBlock = nullptr;
    std::atomic<double> startAnchor { -1.0 };   // -2 armed, >= 0 anchor, -1 none
    std::atomic<bool> muteWindowDisabled { false };
    std::atomic<int> duplicateCount { 0 }, mutedClicks { 0 }, boxMutedClicks { 0 };
    std::atomic<bool> measureSeam { false }, publishSeam { false }, seamPublished { false };
    std::atomic<bool> gapsReady { false };
    std::atomic<int> badGapCount { 0 };
    std::atomic<bool> gridOffRequested { false };
    std::atomic<juce::int64> gridSamples { 0 }, boxOriginSamples { 0 };
    std::atomic<int> auditClicksLeft { 0 };
    const char* auditLabelText = nullptr;   // set with auditClicksLeft, a literal
    std::atomic<juce::int64> maxLockWaitMicros { 0 };

    /** Guards everything the audio thread reads in one block; the audio thread holds it for the
        whole block (the hook included). */
    mutable juce::SpinLock lock;

    // Fields under `lock` that the click-section step rewrites from the hook (audio thread).
    juce::int64 gridEndSample = 0;
    bool gridContinuesAtEnd = false, gridNoAccent = false, handOverAtEnd = false, nextGridNoAccent = false;

private:
    //==== audio thread, `lock` held ====
    void renderBeatmapBlock (const juce::AudioSourceChannelInfo&, int n, const std::array<float, 4>& gains, bool noAccents) noexcept;
    void renderConstantBlock (const juce::AudioSourceChannelInfo&, int n, const std::array<float, 4>& gains, bool noAccents) noexcept;
    void renderGridBlock (const juce::AudioSourceChannelInfo&, int n, const std::array<float, 4>& gains, bool noAccents) noexcept;
    void renderSpan (const juce::AudioSourceChannelInfo&, double seekTo, bool atBoundary, bool keepTails, bool noSnapBack,
                     int handoffOffset, double leadSamples = -1.0) noexcept;
    bool startClickVoice (const juce::AudioSourceChannelInfo&, int offset, int layer, bool accent, float gain) noexcept;
    void renderVoiceTail (const juce::AudioSourceChannelInfo&, int offset, int layer) noexcept;
    void sellarGolpeYMedirJunta (juce::int64 clock, juce::int64 beatSamples) noexcept;
    void logClickAuditFire (int layer, int offset, int beatNumber, double beatTime, bool accent, const char* source) noexcept;
    bool songWindowMutes (double songTime) const noexcept;
    bool boxWindowMutes (juce::int64 gridSample) const noexcept;
    void setGridShapeLocked (double bpm, int num, int den, double rampFromBpm, double rampToBpm, int bars) noexcept;
    void seekLocked (double songTime, bool keepTails, bool noSnapBack, double leadSamples = -1.0) noexcept;
    void walkBackFrom (double c, bool noSnapBack, bool keepClock = false) noexcept;
    int landingBeatPullBack (double songTime, double lead) const noexcept;
    bool updateActiveBuffersInternal() noexcept;
    int getNumeratorAtTime (double songTime) const noexcept;
    bool isDownbeat (int index) const noexcept;
    double ratio() const noexcept { return bpm > 0.0 && originalBpm > 0.0 ? bpm / originalBpm : 1.0; }
    juce::int64 latency() const noexcept { return stretchLatencyActive.load() ? stretchLatencySamples.load() : 0; }
    double songTimeOf (juce::int64 p) const noexcept { return sampleRate > 0 ? ((double) (p - latency()) + positionFraction) / sampleRate * ratio() : 0.0; }
    bool gateAllows (int offset) const noexcept { return fireGateSample < 0 || position + offset >= fireGateSample; }
    void silenceVoices() noexcept { for (auto& v : voices) v.remaining = 0; }
    void post (const EventoDeDiag& e) const noexcept { if (diagSink) diagSink (e); }
    void logOrFramework (const juce::String& s) const;

    // time base
    double bpm = 120.0, originalBpm = 120.0;
    int numerator = 4, denominator = 4;
    double sampleRate = 0.0;
    std::atomic<juce::int64> position { 0 };   // written by the audio thread, read by the transport on the message thread
    double tickPosition = 0.0;
    // The part of a sample by which the music's clock is ahead of `position` since it landed
    // between two of the song's samples (a resampled loop turn); 0 after any other seek.
    double positionFraction = 0.0;
    // A beat a landing fell on or just after: it plays on the landing's first sample while the
    // clock stays on the music's, whatever part of a sample that sample lies past it. -1 none.
    int landingBeatIndex = -1;
    // A landing the resampler only reads ahead in this block: the click jumps in the next one.
    struct DeferredLanding
    {
        bool armed = false;
        double time = 0, offset = 0;
        bool atBoundary = false, keepTails = false, noSnapBack = false;
        std::uint32_t generation = 0;
    };
    DeferredLanding deferredLanding;   // audio thread only
    std::atomic<std::uint32_t> seekGeneration { 0 };   // direct seeks, counted so a deferred landing never overrides one

    // beat map and metre
    std::vector<double> beatTimes;
    std::vector<int> beatNumbers;
    bool useBeatmap = false;
    int lastBeatIndex = -1, lastFiredBeatIndex = -1;
    std::vector<TSMapEntry> timeSignatureMap;
    bool useTimeSignatureMap = false;
    std::vector<std::pair<double, double>> accentSuppressRanges;

    // voices
    std::array<ClickVoice, 4> voices {};
    juce::int64 minGapSamples = 0, lastFireSample = -1, fireGateSample = -1;
    int fireCount = 0, blockCount = 0;
    bool duplicateInFixedGrid = false;
    int duplicateGapMs = -1, duplicateMinGapMs = -1;

    // samples
    std::map<juce::String, SampleData> originalSamples;
    std::map<juce::String, juce::AudioBuffer<float>> resampledSamples;
    bool samplesInstalled = false;   // before the loader has run, no sound is missing yet
    juce::String clickSound { "estandar" }, highKey { "clic_high" }, lowKey { "clic_low" };
    const juce::AudioBuffer<float>* activeHigh = nullptr;
    const juce::AudioBuffer<float>* activeLow = nullptr;

    // published block window
    double blockStartTime = 0.0, blockEndTime = 0.0, secondsPerSample = 0.0;
    bool blockWindowValid = false;

    // song-time mute window (sequence counter; values atomic so the read is race-free)
    std::atomic<int> muteWindowSeq { 0 };
    std::atomic<double> muteWindowStart { -1.0 }, muteWindowEnd { -1.0 };

    // seam measurement
    juce::int64 absoluteClock = 0, lastClickSample = -1, lastDownbeatSample = -1;
    juce::int64 sealedClickClock = -1, sealedBeatSamples = 0, lastClickBeatSamples = 0;
    int seamGapMs = -1, seamExpectedMs = -1, publishedSeamGapMs = -1, publishedSeamExpectedMs = -1;

    // diagnostics
    bool logFirstBlock = true;
    double lastLoggedBpm = -1.0, lastLoggedOriginalBpm = -1.0, lastSeekSongTime = 0.0;
    std::array<juce::int64, 4> lastAuditSample { -1, -1, -1, -1 };
    std::array<double, 4> lastAuditWallMs { -1, -1, -1, -1 };
    double truncatedAt = 0.0, truncatedBlockEnd = 0.0;
    bool truncatedByLoop = false;
    std::atomic<bool> truncationPending { false };

    // fixed grid (under `lock`)
    bool gridActive = false;
    double gridBpm = 120.0;
    int gridNumerator = 4, gridDenominator = 4;
    bool gridHasRamp = false;
    double gridRampFromBpm = 0.0, gridRampToBpm = 0.0;
    int gridBars = 0;
    // the grid's shape with its ramp summed once, so a block looks its ticks up; built by setFixedClock
    std::unique_ptr<const corvantix::state::FormaDeClickPreparada> gridShape;
    std::unique_ptr<const corvantix::state::FormaDeClickPreparada> retiredGridShape;   // freed off the audio thread
    // the following grid's shape, summed by the message thread; after a regrid it holds the shape
    // the grid left, freed by the next preparation
    std::unique_ptr<const corvantix::state::FormaDeClickPreparada> nextGridShape;
    bool suppressFirstGridAccent = false;
    std::atomic<int> boxWindowSeq { 0 };
    std::atomic<int> boxWindowCount { 0 };
    std::atomic<juce::int64> boxPeriodSamples { 0 };
    std::array<std::atomic<juce::int64>, 8> boxWindowStart {}, boxWindowEnd {};
    int gapsToMeasure = 0, measuredGapCount = 0, expectedGapMs = -1;
    std::array<int, 4> measuredGapsMs { -1, -1, -1, -1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetronomeAudioSource)
};
