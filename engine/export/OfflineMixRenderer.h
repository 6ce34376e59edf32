#pragma once

#include "engine/export/ExportJob.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>

namespace corvantix::mixexport
{
/** What the renderer needs of the engine. Calls marked "message thread" are run there by the
    renderer (it waits for them); the others run on the export thread while the device is closed. */
struct ExportEngine
{
    virtual ~ExportEngine() = default;
    virtual void runOnMessageThread (std::function<void()> task) = 0;   // returns when done
    //==== message thread ====
    virtual double deviceRate() = 0;   // 0 without a device
    virtual int deviceBlock() = 0;     // 0 without a device
    /** Stops the transport, remembers what the export changes, closes the device and holds the
        graph for the export thread (readers on readerThread wait for their data); the job's
        automation is made ready to apply. */
    virtual void takeOffline (juce::Thread::ThreadID readerThread, const ExportAutomation& automation) = 0;
    /** The guide's state (emptied when a step brings its own) and its tables, kept to be put
        back by bringOnline. */
    virtual void guardGuide (bool anyStepHasGuide, bool anyStepHasTables) = 0;
    /** A step's tables; an empty one leaves the table in force. */
    virtual void applyStepTables (const ExportRenderStep& step) = 0;
    /** The guide state of an audio step, or else the next step's section queued for announcement. */
    virtual void applyStepGuide (const GuiaDelPaso* state, const juce::String& nextSection) = 0;
    /** Puts back everything takeOffline changed and reopens the last device. */
    virtual void bringOnline() = 0;
    virtual void startSegmentAt (double songSeconds) = 0;
    virtual void stopTransport() = 0;
    virtual double songLengthSeconds() = 0;   // 0 when not known
    virtual double tempoRatio() = 0;
    /** A count-in alone (the music stopped), after the prelude's recorded indications when it is
        given; its length in frames with those indications, 0 when none could start. */
    virtual juce::int64 startCount (double bpm, int numerator, int denominator, const juce::String& sectionKey, bool clicks, bool voice,
                                    double truncateSec, int bars, const ExportCountInPrelude* prelude) = 0;
    virtual void stopCount() = 0;
    /** A truncated count goes on to its whole length at its own tempo, over the music. */
    virtual void continueCountAtOwnTempo() = 0;
    /** The click of a box of the plan (the music stopped); false when it could not start. */
    virtual bool startClickBox (const ExportRenderStep& step) = 0;
    virtual void stopClickBox() = 0;
    /** The spoken voice of a count region recorded in the song, over the music. */
    virtual void startRegionVoice (const ExportCountInRegionVoice& voice, double rate) = 0;
    virtual void stopRegionVoice() = 0;
    /** The job's automation in force at a song time, for a song-map entry (-1 none). */
    virtual void applyAutomationAt (double songSeconds, int entryIndex, bool immediate) = 0;
    /** A click box's own points: the state resolved on the box's time, limited to the keys they name. */
    virtual void applyBoxAutomation (const corvantix::automation::StateMap& state, const std::set<std::string>& allowed) = 0;
    virtual void restoreAutomation() = 0;
    //==== export thread ====
    virtual void prepareGraph (int block, double rate) = 0;
    virtual void releaseGraph() = 0;
    virtual void renderBlock (juce::AudioBuffer<float>& buffer, int numFrames) = 0;
    virtual juce::int64 gapCount() = 0;
    /** How often the stream readers waited for their data on the export thread, for how long, and
        how often they gave up (zeroed when the engine is taken offline). */
    struct ReadWaits { juce::int64 waits = 0, waitedMicros = 0, givenUp = 0; };
    virtual ReadWaits readWaits() = 0;
    //==== any thread ====
    virtual void emitEvent (const juce::var& message) = 0;   // in order, to the message thread
    virtual void debugLine (const juce::String& text) = 0;
    virtual void clearExportReader() = 0;
};

/** The "ExportMix" thread: one job per start. Takes the engine offline, renders the job block by
    block from the output graph into "<name>.parcial", renames it over the destination only when
    the whole render succeeded, and puts the engine and the device back in every case. The
    destination's folder is opened once with no link followed below its base, and the partial
    file is made, written, renamed and removed through that handle. */
class OfflineMixRenderer : public juce::Thread
{
public:
    explicit OfflineMixRenderer (ExportEngine& engine);
    /** Cancels and waits for the thread (never killed). */
    ~OfflineMixRenderer() override;

    /** Message thread: false (and a log line) while a job is pending or running. */
    bool startJob (Job job);
    /** Any thread. */
    void cancel();
    bool isBusy() const noexcept { return busy.load(); }

private:
    void run() override;
    /** Renders into partial (already open); false when stopped before the end. */
    bool render (const Job& job, const juce::File& partial);
    void emitProgress (float percent);
    void emitError (const juce::String& message);
    void emitSimple (const char* action);
    void emitComplete (const juce::String& path);
    bool stopRequested() const { return cancelFlag.load() || threadShouldExit(); }

    ExportEngine& engine;
    juce::SpinLock lock;
    Job pending;
    bool hasPending = false;
    std::atomic<bool> cancelFlag { false }, busy { false };
};
} // namespace corvantix::mixexport
