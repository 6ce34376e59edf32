#pragma once

#include "engine/loading/Int16MemoryAudioSource.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

/** The next song, read in the background while the current one plays, so that the change of
    song finds its audio already in memory. */
namespace corvantix::loading
{
    struct PreloadedTrack
    {
        juce::String id, instrumentType, url, busOverride;
        std::unique_ptr<juce::AudioBuffer<float>> floatAudio;
        std::unique_ptr<std::vector<Int16Channel>> int16Audio;
        float volumeDb = -6.0f;
        float overlayVolumeDb = -999.0f;
        bool muted = false, soloed = false, conFiltros = false;
        bool isPercussive = false, skipTranspose = false;   // its key, by the tracks' one rule
        float nivelacionGain = 1.0f, highpassHz = 20.0f, lowpassHz = 20000.0f, reverb = 0.0f, espacio = 0.5f;
        FilledRegionBitmap filledRegions;
        bool headValid = false, headOnlyLayout = false;
        juce::int64 headStartFrame = 0, headEndFrame = 0, totalFrames = 0, headOffsetFrame = 0;
        juce::String headSourcePath;
        bool headFromStretchCache = false;   // the head is a render's, on the stretched time line
        /** Nothing of the original was decoded: the stretch phase takes the track's render from the
            stretch cache or renders it from the original (totalFrames is the original's length). */
        bool deferredRender = false;
        /** A kept song: its streaming source, and for a 16-bit track still being filled the
            regions already decoded (the rest is decoded again from url after activation). */
        std::unique_ptr<juce::PositionableAudioSource> preservedSource;
        bool hasFilledRegions = false;
        /** Opened ahead of an overlapping change from the head in memory; activation takes it. */
        std::unique_ptr<juce::PositionableAudioSource> promotedSource;
    };

    /** Written by the preloader only until it is handed to the message thread; read-only there. */
    struct PreloadedSession
    {
        std::vector<PreloadedTrack> tracks;
        double sampleRate = 44100.0;
        juce::String songId;
        double audioLeadPadSec = 0.0;
        juce::var tracksVar, sectionsVar, beatmapVar, peakTracksVar, tsVar;
        juce::var midiCuesVar;   // the song's MIDI cues, taken over when it is activated
        bool skipPeaks = false, cacheOnly = false;
        double bpm = 120.0;
        int numBars = 800;
        double countOverlayStartSec = -1.0, countOverlayEndSec = -1.0;
        /** The music of the count region, mixed while the song was read (none without a region). */
        std::unique_ptr<juce::AudioBuffer<float>> countOverlayBuffer;
        double stretchBpm = 0.0, stretchSemitones = 0.0;
        bool wasPreStretched = false;
    };

    /** to marks the same decoded blocks as from, over the same shape. */
    void copyFilledRegions (const FilledRegionBitmap& from, FilledRegionBitmap& to);

    struct PreloadRequest
    {
        juce::var tracksVar, peakTracksVar, sectionsVar, beatmapVar, tsVar;
        juce::var midiCuesVar;
        bool skipPeaks = false, cacheOnly = false, headOnly = false;
        double bpm = 120.0;
        int numBars = 800;
        double deviceSampleRate = 44100.0;
        juce::String songId;
        double stretchBpm = 0.0, stretchSemitones = 0.0;
        double countOverlayStartSec = -1.0, countOverlayEndSec = -1.0;
        double headStartSec = -1.0, headLengthSec = 4.0;
        int stretchWorkers = 4;
        double audioLeadPadSec = 0.0;
    };

    /** The "Preloader" thread with its decode workers (std::threads started and joined inside one
        run). Results and events reach the message thread by posted calls that do nothing once the
        preloader is gone. The owner destroys it on the message thread. */
    class Preloader : private juce::Thread
    {
    public:
        /** Message thread: an event for the page ("fromNative"). */
        std::function<void (const juce::var& message)> eventSink;
        /** Message thread: a finished preload (the owner parks it). */
        std::function<void (std::shared_ptr<PreloadedSession>)> finished;
        /** Any thread: a debug line. */
        std::function<void (const juce::String&)> debugLine;
        /** Preloader thread: true when music plays and the next song is not due within 30 s. */
        std::function<bool()> yieldToPlayback;
        /** Preloader thread: the folder a mixed count overlay is dumped into as a WAV file while
            verbose diagnostics are on; an empty file when they are off. */
        std::function<juce::File()> overlayDumpFolder;
        /** The seconds the fill of a head-only song takes after activation (message thread writes). */
        std::atomic<double> fillEstimateSec { 2.0 };

        explicit Preloader (juce::AudioFormatManager& formats);
        ~Preloader() override;

        /** Message thread: stops a running preload (waiting up to 15 s, never killing it) and starts
            this one. False when the old one would not stop; the new request is then dropped. */
        bool startPreloading (PreloadRequest request);
        /** Asks a running preload to stop without waiting. */
        void requestStop() { signalThreadShouldExit(); }
        bool isRunning() const { return isThreadRunning(); }
        /** Message thread: waits at most ms for a stopped preload to end. */
        bool waitForStop (int ms) { return waitForThreadToExit (ms); }
        /** The request of the running (or last) preload; message thread. */
        const PreloadRequest& job() const noexcept { return request; }

        /** The decode workers of one run: all of them, or at most four while music plays. */
        static int planWorkers (int tracks, int processors, bool yielding);
        /** [start, end) frames of the head at sampleRate, widened to the count overlay. */
        static void computeHeadBounds (const PreloadRequest& r, double fillEstimateSec, double sampleRate,
                                       juce::int64 totalFrames, juce::int64& start, juce::int64& end);

        /** A front-end event from its keys. */
        static juce::var eventObject (std::initializer_list<std::pair<const char*, juce::var>> keys);

    private:
        void run() override;
        void premixCountOverlay (PreloadedSession& session);
        /** Every track from its render in the stretch cache, rendered there first when missing;
            false when the run was asked to stop. */
        bool stretchPhase (PreloadedSession& session);
        static bool isStretched (const PreloadRequest& r) noexcept;
        /** A cache-only preload whose renders are all in the stretch cache (at the output rate,
            44.1 or 48 kHz): the session is complete without reading a file. */
        bool cacheAlreadyComplete (double outputRate);
        /** A stretched preload plays this track from a render (not as decoded: percussive, not
            transposed, at the song's tempo). */
        static bool playsARender (const PreloadRequest& r, const juce::String& instrumentType, const juce::String& trackId);

        void post (std::function<void (Preloader&)> fn);
        void postEvent (const juce::var& message);
        void aborted (const char* phase);
        std::unique_ptr<juce::AudioFormatReader> openReader (const juce::String& url);
        void debug (const juce::String& text) { if (debugLine) debugLine (text); }

        juce::AudioFormatManager& formatManager;
        PreloadRequest request;   // written only while the thread is stopped
        // Posted calls run on the message thread, where the preloader is destroyed after clearing this.
        std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);
    };
}
