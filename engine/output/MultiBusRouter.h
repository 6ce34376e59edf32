#pragma once

#include "engine/output/BlockClock.h"
#include "engine/output/CountInHandoff.h"
#include "engine/output/CosineSmoothedGainAudioSource.h"
#include "engine/output/MusicCrossfadeSource.h"
#include "engine/output/MultiBusRouterMeasurements.h"
#include "engine/output/MusicTransport.h"
#include "engine/output/SplitRouterSource.h"
#include "engine/output/TapSources.h"
#include "engine/output/ZeroLatencyResamplingSource.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>

namespace corvantix::audio
{
    /** One output channel's resampler history for routed buses, following the music chain. */
    struct SalidaQueSigueALaCadena
    {
        float historia[2] {};
        void reiniciar() noexcept { historia[0] = historia[1] = 0; }
        void remuestrear (const float* input, const BloqueDelRemuestreo& block, float* output) noexcept;
    };

    struct RampStep { float startGain = 1, endGain = 1; bool ramp = false; };

    /** Fixed diagnostic record from the audio thread; the engine turns it into text on the
        message thread. */
    struct DiagDelRouter
    {
        enum class Tipo { literal, handoff, postPause, countInComplete } tipo = Tipo::literal;
        const char* texto = "";     // a literal, never freed
        juce::int64 a = 0, b = 0;   // handoff: sample, block size; postPause: block count
        double v1 = 0, v2 = 0;      // postPause: output peak, master gain; countInComplete: session and device rate
        double v3 = 0;              // countInComplete: transport position in seconds (a = offset)
    };

}

/** Root of the output graph: pulls the music transport and the named direct sources and writes
    the device channels along the "FAST", "SPLIT" or "CUSTOM" path, handing the count-in over to
    the music on its exact sample. Tables are edited on the message thread and published whole. */
class MultiBusRouter : public juce::AudioSource
{
public:
    struct BusRouting { int firstChannel = 0; bool stereo = true; };
    static constexpr int maxEntries = 32;
    static constexpr int maxChannels = 30;

    MultiBusRouter();
    ~MultiBusRouter() override;

    //==== message thread: tables ====
    void registerBus (const juce::String& name, TapAudioSource* tap);
    void registerDirectSource (const juce::String& name, juce::AudioSource* source);
    void setSplitMonitorRole (const juce::String& name, bool role);
    void setDirectSourceGain (const juce::String& name, float gain);
    void setBusRouting (const juce::String& name, int firstChannel, bool stereo);
    /** Message thread: the name of a direct source by its index among the direct entries, for
        reports ("(indice fuera del snapshot)" past them). */
    juce::String directSourceName (int index);
    bool hasCustomRouting() const;
    /** Names in the audio thread's table, buses first (for checks and the engine's reports). */
    juce::StringArray getSnapshotNames() const;

    //==== links, set once before audio runs ====
    void setTransport (MusicTransport* t) noexcept { transport = t; }
    /** The music's resampler, whose heard position tells which of the song's samples an output sample plays. */
    void setMusicResampler (const ZeroLatencyResamplingSource* r) noexcept { musicResampler = r; }
    /** Audio thread, after the music's part of a block: the sample of the block from which a
        count the music's jump switched on sounds, or -1 (none, or it starts in a later block). */
    std::function<int (int blockLength)> countStartAfterMusic;
    /** Audio thread, before the count renders a sub-block: the transport's position now, with
        the block clock still holding the previous sub-block (a count placed on the song's clock
        follows the song's seeks). */
    std::function<void (const BlockClock& previous, juce::int64 position)> countBeforeMusic;
    void setActiveSongFlag (const std::atomic<bool>* songLoaded) noexcept { activeSong = songLoaded; }
    void setMusicGainRecord (corvantix::audio::RegistroDeGanancia* r) noexcept { musicGainRecord = r; }
    void setCrossfadeRegistry (corvantix::audio::RegistroDelCruce* r) noexcept { crossfadeRegistry = r; }
    void setCountInHandoff (CountInHandoff* h) noexcept { handoff = h; }
    void setEngineFlags (RouterEngineFlags* f) noexcept { flags = f; }
    void setSongSampleRate (double r) noexcept { songSampleRate.store (r); }
    /** The music crossfade's statistics, read by the boundary-click detector. */
    void setCrossfadeStats (const corvantix::audio::EstadisticasDelCruce* e) noexcept { crossfadeStats = e; }
    /** Clock of the device-rate measurement, in milliseconds (the high-resolution counter unless
        a test steps its own). Set before audio runs. */
    using MillisecondClock = double (*)() noexcept;
    void setMillisecondClock (MillisecondClock c) noexcept { clockMs = c != nullptr ? c : &highResolutionMs; }
    corvantix::audio::BloqueDelRemuestreo* getResampleBlock() noexcept { return &resampleBlock; }
    /** The transport's place over the sub-block being rendered, for the sources that start on
        the song's clock (the count laid over the song's end). */
    const BlockClock& getBlockClock() const noexcept { return blockClock; }

    std::function<void (const corvantix::audio::DiagDelRouter&)> diagCallback;   // called on the audio thread: must only queue
    /** Called by prepareToPlay (outside the audio callback) with its line; its presence also
        switches the device-rate measurement on. Never called from a rendered block. Set before
        audio runs, like the other callbacks. */
    std::function<void (const juce::String&)> logCallback;
    std::function<int()> openChannelCountCallback;
    std::function<void()> musicStartHook, overlapStartHook;                      // audio thread

    std::atomic<bool> splitMonitor { false }, offlineRender { false };
    std::atomic<float> masterVolume { 1.0f }, outputPeak { 0.0f }, heartbeatPeak { 0.0f };
    /** The backup link's silence: 0 on a silent standby, 1 otherwise. Silence takes the very
        next block whole (a fade would be a block of music from a standby); coming back ramps
        over one block. Apart from the master volume, so the page's volume cannot lift it.
        Written: message thread; read: audio thread. */
    std::atomic<float> standbyGainTarget { 1.0f };
    std::atomic<juce::int64> samplesRendered { 0 }, samplesSinceTick { 0 };
    std::atomic<int> handoffOffsetThisBlock { 0 };

    //==== measurements: written by the audio thread, read by the tick and the health check ====
    // Per callback: wall time of the pulls (the transport; the count and direct sources), the
    // slowest count or direct pull and its index (-2 the count, else among the direct entries).
    std::atomic<juce::int64> musicPullMicros { 0 }, directPullMicros { 0 }, maxPullMicros { 0 };
    std::atomic<int> maxPullIndex { -1 };
    std::atomic<juce::int64> lastBlockMicros { 0 }, maxBlockMicros { 0 };
    std::atomic<juce::int64> maxDetectorMicros { 0 };   // the worst time the jump detector took of a block
    std::atomic<juce::int64> blockBudgetMicros { 0 };
    std::atomic<double> maxCpuRatio { 0 };       // thread CPU time over wall time, largest seen
    // The device callbacks whose CPU clock was read (see cpuSampleEvery): the thread CPU time each
    // took, and those whose CPU time went over the time their block lasts (a machine's load does
    // not count in CPU time).
    std::atomic<juce::int64> cpuBlocks { 0 }, cpuMicrosTotal { 0 }, cpuOverBlockBlocks { 0 };
    corvantix::audio::RegistroDeExceso overrunRecord;
    corvantix::audio::MedidorDeFrecuencia deviceRate;
    corvantix::audio::DetectorDeSaltoDeBorde boundaryDetector;
    std::atomic<double> releasedAtMs { -1 }, releaseGapMs { -1 };
    std::atomic<bool> preparedSinceTick { false };
    corvantix::audio::RelojesReiniciados relojes;
    /** Any one consumer: copies the pending clocks and frees the record. */
    bool tomarRelojes (double& posicion, juce::int64& lectura, bool& sonaba) noexcept;
    /** Text of the line prepareToPlay hands to logCallback. */
    static juce::String prepareLine (double sampleRate, int blockSize);

    //==== device thread ====
    void prepareToPlay (int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    //==== audio thread only: no allocation, no locks, no logging ====
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;

    static void addToChannels (juce::AudioBuffer<float>& dest, int destStart, const juce::AudioBuffer<float>& src,
                               int numSamples, const BusRouting& routing, int numDestChannels) noexcept;
    static void applyMasterStep (juce::AudioBuffer<float>& b, int start, int n, int numChannels,
                                 const corvantix::audio::RampStep& step) noexcept;

    /** Audio thread, once per block: the sample at which the music starts (0..n). */
    int processCountInHandoff (int n, bool& handedOff) noexcept;

    //==== the song's fade before a stop (MultiBusRouterStopFade.cpp) ====
    /** Message thread: the next blocks fade the song (the music, the count, the click, the guide
        and the count overlays) to silence over `samples` output samples, then hold it silent,
        unread, until releaseSongAfterStop. Waits for that at most maxWaitMs; false, with the
        request withdrawn and nothing held, when no block took it in time. */
    bool fadeSongBeforeStop (int samples, int maxWaitMs);
    /** Message thread: the stop has taken effect; the song's sources are read again. */
    void releaseSongAfterStop() noexcept { songHeld.store (false, std::memory_order_release); }

    //==== the outgoing song held over a change of song (MultiBusRouterChangeHold.cpp) ====
    /** Message thread: from the next block on, each block renders the song's sources a few
        blocks further than it plays and plays the song from what it rendered ahead; once that
        holds `aheadSamples` the song's sources are left unread, so the message thread can take
        the song down and build the next one in the same graph. Waits for that at most maxWaitMs;
        false when it did not come in time: the request is withdrawn, and what was rendered ahead
        is played out before the song is read again, from where that part ended. */
    bool holdSongForChange (int aheadSamples, int maxWaitMs);
    /** Message thread, once the next song is in place: the next block reads the song's sources
        again, from its first sample; what is left of the part rendered ahead is dropped, unless
        the hold was one to the song's end, which plays out first: the new song's first sample
        follows the outgoing song's last. */
    void releaseSongAfterChange() noexcept;

    //==== the outgoing song rendered ahead to its end, for a change there without a gap ====
    /** Message thread, without waiting: the blocks render the song ahead up to its sample
        `endPlace` (the song's own samples), exactly, and hold it there with its sources unread.
        False when another hold runs. */
    bool holdSongToItsEnd (juce::int64 endPlace) noexcept;
    /** Any thread: the song is rendered ahead to its end and held there. */
    bool isHeldToItsEnd() const noexcept { return endHoldReached.load (std::memory_order_acquire) && isHeldForChange(); }
    /** Message thread: the hold to the song's end is withdrawn (a pause, a seek, the plan gone):
        the song is read again from the next block. Returns the song's sample the listener has
        reached, which the caller puts the transport back on (-1: nothing had been rendered ahead). */
    juce::int64 giveUpHoldToItsEnd() noexcept;
    bool isHoldingToItsEnd() const noexcept { return endHoldPlace.load (std::memory_order_acquire) >= 0; }
    /** Any thread: while a hold to the song's end plays, the song's sample the listener is on
        (its sources stand where the part ahead ends); -1 otherwise. */
    juce::int64 heardPlaceHeldToItsEnd() const noexcept
    { return isHoldingToItsEnd() ? heardPlaceAhead.load (std::memory_order_acquire) : -1; }
    /** Samples one block renders ahead beyond its own while a hold fills. */
    static int changeAheadStepFor (int blockLength) noexcept;
    /** Any thread: a hold over a change of song is in place (the song's sources are unread). */
    bool isHeldForChange() const noexcept { return changeHold.load (std::memory_order_acquire) == changeHolding; }
    /** Samples the part rendered ahead can hold (prepareToPlay sizes it). */
    int getChangeAheadCapacity() const noexcept { return changeAheadCapacity.load (std::memory_order_acquire); }

private:
    float standbyGainNow = 1.0f;   // audio thread only
    enum class Kind { other, countIn, metronomeTap, cueTap };
    struct BusEntry { TapAudioSource* tap = nullptr; BusRouting routing; bool splitMonitorRole = false; };
    struct DirectEntry { juce::AudioSource* source = nullptr; BusRouting routing; bool splitMonitorRole = false; float gain = 1.0f; };
    struct SnapshotEntry
    {
        juce::String name;
        BusRouting routing;
        TapAudioSource* tap = nullptr;
        juce::AudioSource* source = nullptr;
        bool splitMonitorRole = false;
        float gain = 1.0f;
        Kind kind = Kind::other;
        bool songSource = false;   // the click, the guide or a count overlay: faded and held at a stop
    };
    struct Snapshot
    {
        std::array<SnapshotEntry, maxEntries> entries;
        int busCount = 0, directCount = 0;
        bool customRouting = false;
        CountInState* countIn = nullptr;
        juce::AudioSource* countInSource = nullptr;
        OverlaySampleSource* countOverlay = nullptr;
        float countInGain = 1.0f;
        BusRouting countInRouting;
    };

    void refreshRoutingSnapshot();   // caller holds `lock`
    /** The song's sources' gain over a sub-block, first sample to one past the last. */
    struct SongRamp { float from = 1.0f, to = 1.0f; };
    void renderSubBlock (const juce::AudioSourceChannelInfo& info, const Snapshot& snap, const SongRamp* ramp) noexcept;
    static void applySongRamp (juce::AudioBuffer<float>& b, int start, int len, int channels, const SongRamp* ramp, int offset, int n) noexcept;
    /** Audio thread, at a callback's start: takes an asked fade. */
    void takeStopFade() noexcept;
    /** Audio thread, after a sub-block of k faded samples: the hold begins once the fade is done. */
    void advanceStopFade (int k) noexcept;
    enum StopFadeState { fadeIdle = 0, fadeAsked = 1, fadeRunning = 2, fadeDone = 3, fadeAbandoned = 4 };
    std::atomic<int> stopFade { fadeIdle }, stopFadeSamples { 0 };
    std::atomic<bool> songHeld { false };   // set: audio thread once faded; cleared: message thread
    int fadeLeft = 0, fadeTotal = 0;        // audio thread only
    static constexpr double changeAheadSeconds = 0.5;
    enum ChangeHoldState { changeIdle = 0, changeAsked = 1, changeFilling = 2, changeHolding = 3, changeDraining = 4 };
    std::atomic<int> changeHold { changeIdle }, changeAheadAsked { 0 }, changeAheadCapacity { 0 };
    juce::AudioBuffer<float> changeAhead;   // a ring sized by prepareToPlay; audio thread only while a hold runs
    int changeAheadFill = 0, changeAheadRead = 0;   // samples written and played since the hold was taken
    /** A hold to the song's end: where it ends (-1: an ordinary hold), whether the part ahead
        reaches it, and the song's sample the listener is on (audio thread, after each block). */
    std::atomic<juce::int64> endHoldPlace { -1 }, heardPlaceAhead { -1 };
    std::atomic<bool> endHoldReached { false };
    double aheadStep = 0.0;   // audio thread: the song's samples per output sample over the part ahead
    juce::int64 aheadEndPlace = 0;   // audio thread: the song's sample the part ahead ends on
    /** Audio thread, after a held callback: publishes the song's sample the listener is on. */
    void noteHeardPlaceAhead() noexcept;
    double stepAhead() const noexcept;
    /** Audio thread, before a chunk rendered ahead: the most it may take to stop on the song's end. */
    int chunkToTheSongsEnd() const noexcept;
    /** Audio thread, after a chunk rendered ahead: the part ends at the song's end when the chunk reached it. */
    bool cutAheadAtTheSongsEnd (int chunkStart, int chunkLength, double heardBefore, bool sizedToTheEnd) noexcept;
    /** Audio thread: the song's sample, with its fraction, that the next output sample plays. */
    double heardSongPlace() const noexcept;
    bool holdingForChange = false, renderingAhead = false, fillingAhead = false, drainingAhead = false;   // audio thread only: the current callback
    /** Audio thread, at a callback's start: whether the song plays from the part rendered ahead
        in this callback, and whether it renders more of it. */
    void takeChangeHold() noexcept;
    /** Audio thread, before the callback's own blocks: this block's share of the song rendered ahead. */
    void renderSongAhead (int numChannels, int blockLength, const Snapshot& snap) noexcept;
    /** Audio thread, in a held sub-block: the next samples rendered ahead, added to the output. */
    void playSongAhead (juce::AudioBuffer<float>& out, int start, int n) noexcept;
    int songAheadLeft() const noexcept;
    /** Audio thread, between sub-blocks: a withdrawn hold whose part is played out reads the song again. */
    void endDrainedHold() noexcept;
    void renderCount (int n) noexcept;
    /** Closes a callback's time budget when it goes out of scope. */
    class BudgetGuard
    {
    public:
        BudgetGuard (MultiBusRouter& r, int numSamples, bool isExporting) noexcept;
        ~BudgetGuard();
        BudgetGuard (const BudgetGuard&) = delete;
        BudgetGuard& operator= (const BudgetGuard&) = delete;
    private:
        MultiBusRouter& router;
        const int n;
        const bool exporting;
        const juce::int64 wallStart, cpuStart;
    };
    // The thread's CPU clock is a system call, not a read of shared memory like the wall clock:
    // at small blocks it cost a sixth of the router's time. It is read on one block in
    // `cpuSampleEvery` and on every block after one that took over half its budget, where the
    // verdict on an overrun needs it. Audio thread only.
    static constexpr juce::uint32 cpuSampleEvery = 16;
    juce::uint32 blocksSinceCpuSample = 0;
    bool lastBlockWasSlow = false;
    /** Audio thread, at a callback's start: whether this block reads the thread's CPU clock. */
    bool sampleCpuThisBlock() noexcept;
    void silenceCount() noexcept;
    void pullDirect (const SnapshotEntry& e, int index, int n, int skip) noexcept;   // index among the direct entries
    void pullTransport (const juce::AudioSourceChannelInfo& info) noexcept;   // timed as music
    void addPullTime (juce::int64 micros, int index) noexcept;                 // a count or direct pull
    juce::int64 medirSaltoDeBorde (const juce::AudioSourceChannelInfo& info) noexcept;
    void measureDeviceRate (int n) noexcept;
    static double highResolutionMs() noexcept { return juce::Time::getMillisecondCounterHiRes(); }
    void aplicarGananciaDeLaMusica (juce::AudioBuffer<float>& b, int start, int n, int numChannels) const noexcept;
    void crossfadeChannels (juce::AudioBuffer<float>& b, int start, int n, juce::uint32 mask) noexcept;
    void finalizeOutputBlock (juce::AudioBuffer<float>& b, int start, int n) noexcept;
    void anotarRamaDelSalto (int branch, const char* text) noexcept;
    void sendDiag (const corvantix::audio::DiagDelRouter& d) noexcept { if (diagCallback) diagCallback (d); }
    bool overlayBranch = false;

    juce::SpinLock lock;   // message thread writers; never taken on the audio thread
    std::map<juce::String, BusEntry> busMap;
    std::map<juce::String, DirectEntry> directMap;
    float countInGain = 1.0f;
    corvantix::audio::SharedTable<Snapshot> published;
    const Snapshot* current = nullptr;   // the table of the block being rendered

    MusicTransport* transport = nullptr;
    const ZeroLatencyResamplingSource* musicResampler = nullptr;
    const std::atomic<bool>* activeSong = nullptr;
    corvantix::audio::RegistroDeGanancia* musicGainRecord = nullptr;
    corvantix::audio::RegistroDelCruce* crossfadeRegistry = nullptr;
    const corvantix::audio::EstadisticasDelCruce* crossfadeStats = nullptr;
    MillisecondClock clockMs = &highResolutionMs;
    CountInHandoff* handoff = nullptr;
    RouterEngineFlags* flags = nullptr;

    juce::AudioBuffer<float> musicScratch, countScratch, resampleInput;
    std::array<corvantix::audio::CruceDelMonitor, maxChannels> monitorCrossfades;
    std::array<corvantix::audio::SalidaQueSigueALaCadena, maxChannels> channelFollowers;
    int openChannelCount = maxChannels;
    corvantix::audio::BloqueDelRemuestreo resampleBlock;
    BlockClock blockClock;
    std::atomic<double> songSampleRate { 0 }, deviceSampleRate { 0 };
    int lastJumpBranch = 0;
    juce::int64 postPauseBlocks = 0;
};
