#pragma once

#include "core/song/ClickSectionStateMachine.h"
#include "engine/click/ClickSectionAutomation.h"
#include "engine/click/ClickSectionGuide.h"
#include "core/song/ClickShape.h"
#include "engine/click/DiagRecord.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace corvantix::audio { struct BloqueDelRemuestreo; }

class MetronomeAudioSource;
class LoopRegionSource;
class CosineSmoothedGainAudioSource;
class ZeroLatencyResamplingSource;

/** "START_CLICK_SECTION" as the engine takes it. */
struct ClickSectionStart
{
    juce::String entryId, mode { "fixed" };
    double bpm = 0;
    int numerator = 0, denominator = 0, bars = 0;
    double nextSeekTarget = -1.0;
    juce::var indications;
    juce::String warningIndicationId, warningSectionName, warningSelfIndicationId, warningSelfSectionName;
    bool repeatOnce = false, suppressFirstFire = false;
    double startOffsetSec = 0;
    bool nextEsClick = false;
    juce::var midiCues, automationCues;
    bool warningCount = false;
    // grid options that travel beside the call
    bool noAccent = false;
    double rampaDesdeBpm = 0, rampaHastaBpm = 0;

    /** The keys and defaults of the message; numbers that must be numbers fall back when they are not. */
    static ClickSectionStart fromMessage (const juce::var& message);
};

/** One MIDI cue of a click section, at a sample offset inside its iteration. */
struct ClickMidiCue
{
    juce::int64 offset = 0;
    juce::String id, busId, messageType;
    int value = 0, velocity = 0;
    bool disableOnLoop = false;
};

/** A click section: a stretch of the song played on the click's own fixed grid while the music
    waits, looping, repeating or played once, then handed over to a following grid or to the
    music at its seek target on the exact sample.

    The audio thread advances it from the click's per-block hook (the click's lock held) and only
    raises flags; the message thread (the engine's tick) completes what the audio thread decided.
    Everything the audio step reads about a section is an immutable plan published through an
    atomic pointer: a start publishes a new plan and the old one is freed only once the audio
    step has finished a block after the swap, so no start, completion or cancel ever changes what
    a running step reads. */
class ClickSectionRunner
{
public:
    enum Mode { inactive = 0, playing = 1, exitPending = 2, exitWarning = 3 };

    struct Links
    {
        MetronomeAudioSource* click = nullptr;
        LoopRegionSource* loopRegion = nullptr;
        CosineSmoothedGainAudioSource* musicFader = nullptr;
        const std::atomic<juce::int64>* routerClock = nullptr;
        const std::atomic<double>* musicRate = nullptr;            // samples per second of the loop-region clock
        /** Where the resampler left the music's last block: what it carries into the next. */
        const corvantix::audio::BloqueDelRemuestreo* musicBlock = nullptr;
        /** The music's resampler: an exit's landing starts it on the fraction of a source sample. */
        ZeroLatencyResamplingSource* musicResampler = nullptr;
        /** Raised for the music's seek at an exit whose downbeat the section already sounded:
            the click lands without cutting it and without sounding it again. */
        std::atomic<bool>* exitKeepTails = nullptr;
        std::atomic<bool>* exitNoSnapBack = nullptr;
        std::function<bool()> transportPlaying;                    // message thread
        std::function<double (double)> musicPlaceOf;               // song seconds to the loop-region clock, with the fraction; -1 none
        std::function<juce::int64()> musicLength;                  // the song's length on that clock; 0 unknown
        std::function<void (double)> seekTransport;                // the message-thread fallback seek
        std::function<void (bool)> setAudible;                     // the click sounds (the engine's audio-active flag)
        std::function<void (const juce::var&)> emit;
        std::function<void (const juce::String&)> log;
        std::function<void (const EventoDeDiag&)> diag;            // audio thread
        std::function<void()> audioCompleted;                      // audio thread: the section resolved its end
        std::atomic<int>* restoreCounter = nullptr;                // audio thread: a song-time mute window's end restored gains
        std::atomic<int>* boxRestoreCounter = nullptr;             // audio thread: a box window's end restored gains
        std::function<void (bool)> clearBoxAutomation;             // message thread: the box closed (its automation ran)
        /** Message thread: a section completed with no seek target and no click section after it. */
        std::function<void (const juce::String& entryId)> endedTheSong;
    };

    explicit ClickSectionRunner (Links links);
    ~ClickSectionRunner();

    //==== message thread ====
    /** False when the arguments were refused (a running section then goes on). */
    bool start (const ClickSectionStart& request);
    void cancel();
    void complete();
    /** The tick's click-section step before the MIDI window (the chained-start deadline and a
        device rate that changed under a running section). */
    void pollBeforeMidi();
    /** The tick's step after the MIDI window: warning, completion, repeat. */
    void pollAfterMidi();

    void deactivateLoop();
    void reactivateLoop();
    void setRepeat (const juce::String& entryId, bool repeat);
    void setLoopFixed (const juce::String& entryId, bool loopFixed);
    void setNextSeekTarget (const juce::String& entryId, double target, const juce::String& warningIndicationId,
                            const juce::String& warningSectionName, bool warningCount);
    void setNextIsClick (const juce::String& entryId, bool value, double bpm, int numerator, int denominator, int bars,
                         bool noAccent, double rampFromBpm, double rampToBpm);
    /** A section started together with a count-in: the music comes back at its end. */
    void markSounding() noexcept { soundingAtStart = true; fadeInAtEnd = true; }
    /** A pause under a running section: its end leaves the music where the pause put it. */
    void markNotSounding() noexcept { if (isActive()) { soundingAtStart = false; fadeInAtEnd = false; } }
    /** Play and pause keep the shadow state machine informed. */
    void transportPlayed (const char* label);
    void transportPaused (const char* label);

    /** The "clickSection..." keys of "PLAYBACK_UPDATE" while a section is active. */
    void addReportKeys (juce::DynamicObject& report) const;

    Mode mode() const noexcept { return (Mode) modeNow.load(); }
    bool isActive() const noexcept { return mode() != inactive; }
    bool isRunning() const noexcept { return running.load(); }
    /** True from start to exit: the guide leaves its section announcements to the section. */
    const std::atomic<bool>& runningFlag() const noexcept { return running; }
    juce::String activeEntryId() const;
    juce::int64 position() const noexcept { return positionSamples.load(); }
    juce::int64 iterationCounter() const noexcept { return iterations.load(); }
    juce::int64 wrapCount() const noexcept { return wraps.load(); }
    juce::int64 seekTargetSample() const noexcept { return targetSample.load(); }
    juce::uint32 completionTime() const noexcept { return completedAt; }
    /** The end of the song's report reads it once: the time a section ended with nothing after it. */
    juce::uint32 takeCompletionTime() noexcept { return std::exchange (completedAt, 0u); }
    /** The section's MIDI cues (message thread; sorted by offset). */
    const std::vector<ClickMidiCue>& midiCues() const noexcept { return sectionMidiCues; }

    void setGuide (ClickSectionGuide* g) noexcept { guide.store (g); }
    /** The engine's automation, for the sections' automation cues (none: their cues only count). */
    void setAutomation (ClickSectionAutomation* a) noexcept { automation.store (a); }
    /** The tick's step after the MIDI window: the running section's automation at its position. */
    void automationTick();

    //==== audio thread: the click's per-block hook ====
    void advance (int numSamples) noexcept;

private:
    struct IndicationCue { juce::int64 offset = 0; juce::String indicationId, markerId; };
    /** What the audio step reads about one section; never changed once published. */
    struct Plan
    {
        juce::String entryId;
        bool loop = false, ramp = false;
        double bpm = 0, rampFrom = 0, rampTo = 0, iterationSeconds = 0;
        int numerator = 4, denominator = 4, bars = 1;
        juce::int64 samplesPerIteration = 0, lastBarSamples = 0;
        std::vector<IndicationCue> indications;
        juce::String warnNextIndication, warnNextSection, warnSelfIndication, warnSelfSection;
        bool warningCount = false;
        corvantix::state::FormaDeClick shape;
    };

    void publish (std::unique_ptr<Plan> plan);
    void freeRetired();
    void emitAction (const juce::String& action, std::function<void (juce::DynamicObject&)> fill = {});
    void log (const juce::String& text) const { if (links.log) links.log (text); }
    void switchGridOff();
    /** Forgets the following click section's shape (and the grid's prepared copy of it). */
    void clearNextShape();
    /** Sets the music's sample for a seek target and its exact place; -1 for none, or (with a
        line) for one past the song's end. Returns the sample. */
    juce::int64 setTargetFor (double target);
    void validate (const char* label);
    bool matches (const juce::String& entryId, const char* tag, const char* sep = " skipped \xe2\x80\x94 active=");

    // audio thread
    /** The guide held for the rest of one block, taken the first time the block needs it. */
    struct GuideHold
    {
        ClickSectionGuide* guide = nullptr;
        int state = 0;   // 0 not asked, 1 held, -1 busy
        ClickSectionGuide* get() noexcept
        {
            if (guide != nullptr && state == 0)
                state = guide->tryHold() ? 1 : -1;
            return state == 1 ? guide : nullptr;
        }
        ~GuideHold() { if (state == 1) guide->release(); }
    };
    void fireIndications (const Plan& p, juce::int64 h, juce::int64 m, GuideHold& hold) noexcept;
    /** False when the guide was busy: the next block gives the warning. */
    bool giveWarning (const Plan& p, bool self, bool loopWarning, GuideHold& hold) noexcept;
    void resolveExit (const Plan& p, juce::int64 m, juce::int64 end, double L, bool sameGrid, bool nextClick, double overrun) noexcept;
    /** Audio thread: the whole source sample the music's seek lands on for its next block to play
        `exact` first (known: the music's rate is); resampled, `targetFraction` of a sample later. */
    juce::int64 musicLandingFrom (double exact, double targetFraction, bool known) noexcept;
    void completeFromAudio (bool sameGrid, double overrun) noexcept;
    /** A new turn of the section starts inside this block (a loop wrap or a repeat). */
    void startNextTurn (juce::int64 m, juce::int64 spi, double L, bool repeat, bool wrap) noexcept;

    Links links;
    std::atomic<ClickSectionGuide*> guide { nullptr };
    std::atomic<ClickSectionAutomation*> automation { nullptr };
    bool sectionHasAutomation = false;   // message thread
    void endAutomation();
    void watchRestores (const Plan& p, juce::int64 h, juce::int64 m, double rate) noexcept;

    std::atomic<const Plan*> plan { nullptr };
    std::unique_ptr<Plan> current;
    struct Retired { std::unique_ptr<Plan> plan; juce::uint64 epoch; };
    std::vector<Retired> retired;
    std::atomic<juce::uint64> audioEpoch { 0 };

    std::atomic<int> modeNow { inactive };
    std::atomic<juce::int64> positionSamples { 0 }, wraps { 0 }, iterations { 0 };
    std::atomic<int> nextIndication { 0 }, repeatsLeft { 0 };
    std::atomic<bool> warningDone { false }, loopFixed { false };
    std::atomic<bool> indicationRetry { false }, warningRetry { false };   // the guide was busy in the last block
    std::atomic<bool> exitCrossed { false }, warningStarted { false }, repeatFired { false };
    std::atomic<bool> running { false }, audioCompletion { false }, gridContinues { false };
    std::atomic<bool> soundingAtStart { false }, fadeInAtEnd { false };
    std::atomic<juce::int64> targetSample { -1 }, regridOffset { -1 }, earlyExitOverrun { -1 }, boundaryStamp { -1 };
    std::atomic<double> targetPlace { -1.0 };   // the target on the loop-region clock, part of a sample included; written before targetSample
    bool exitWithSeekNote = false;   // audio thread only

    // the following click section, written on the message thread before its flag
    std::atomic<bool> nextIsClick { false };
    std::atomic<double> nextBpm { 0 }, nextRampFrom { 0 }, nextRampTo { 0 };
    std::atomic<int> nextNumerator { 0 }, nextDenominator { 0 }, nextBars { 0 };

    // message thread only
    juce::SpinLock clickLock;   // guards the entry id and the texts the controls compare and change
    juce::String entryId;
    double nextSeekTarget = -1.0;
    juce::String warnNextIndication, warnNextSection;
    bool warnCount = false;
    std::vector<ClickMidiCue> sectionMidiCues;
    juce::uint32 chainedDeadline = 0, completedAt = 0;
    double startRate = 0;
    corvantix::state::ClickSectionStateMachine machine;
};
