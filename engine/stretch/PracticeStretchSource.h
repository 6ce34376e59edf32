#pragma once

#include "engine/stretch/RealtimeStretchProducer.h"
#include "platform/linux/RealtimeThreads.h"
#include "platform/linux/UsableCores.h"
#include "platform/linux/WakeWord.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace corvantix::stretch
{
class PracticeStretchStreams;

/** "Practica estirado 1" to "N": the worker threads that keep every practice track's ring
    filled ahead of the play head. Shared by the sources, which leave it when destroyed. It
    starts with the threads asked for and adds one as the tracks outgrow them (threadsFor, a
    long-window track counted as longWindowWeight),
    spreading the tracks evenly over its threads. A thread holds its tracks alive while it fills
    them and no lock that another thread waits on, so a read that hangs on the disk holds up
    that thread alone; abandonStuck leaves such a thread behind. */
class PracticeStretchWorkers
{
public:
    explicit PracticeStretchWorkers (int threads = 3);
    /** Joins the threads that end within a second; one stuck in a read is detached, never killed. */
    ~PracticeStretchWorkers();
    void add (std::shared_ptr<PracticeStretchStreams> s);      // message thread
    /** Any thread but the audio thread; never waits for a fill (one under way keeps s alive). */
    void remove (const PracticeStretchStreams* s);
    void wakeUp();
    /** Message thread: while held, no thread starts a fill (one under way ends); letting go
        wakes them. For a turn of the message thread that changes many tracks at once. */
    void hold (bool held);
    /** Any thread: while stalled no thread starts a fill, whatever hold says, as on a machine
        that gives the workers no time at all (tests). */
    void stall (bool stalled);
    int getNumThreads() const;
    /** Message thread: a thread whose read has not returned for stuckMs is abandoned (detached,
        to end on its own), the track it reads is marked failed and its other tracks move to the
        remaining threads. Returns the threads abandoned. */
    int abandonStuck (double stuckMs);
    /** Message thread, now and then: when a thread spent more than busyShare of the time since
        the last look filling its tracks, one more thread takes a share of them (within the
        cores threadsFor leaves, every usable core when they do not ask for real time, and no
        more threads than tracks). Threads are only ever added: a busy moment adds one a look
        for as long as it lasts, up to that cap. A song's live tempo stretches with the long
        window, several times the cost of practice's, so what the track count starts with may
        leave a thread no room to catch up after a seed. Returns the threads now, 0 when
        nothing changed. */
    int growWhenBusy (double busyShare = 0.45);
    /** Message thread, now and then: when at this look and the last the workers made less of
        the playing tracks than real time asks and a track had less than behindSeconds ahead or
        played silence (the machine cannot keep its tracks at these settings), every track
        moves a step down to cheaper stretch settings (see ParametrosDeEstirado::economico) and
        the tracks added later start there. Once cheaper, when for looksBeforeStepUp looks in a
        row every playing ring stayed nearly full with the busiest thread filling under a
        quarter of the time, every track moves back up. Either change is made as a new key is:
        the old audio plays on while the new is made, and the two cross over 5 ms at a block's
        start. A fall back after a step up doubles the looks the next step up waits for. */
    struct StretchStep { int cheaper = 0, fuller = 0; };   // the tracks moved down, and up
    StretchStep adjustToTheLoad (double behindSeconds = 1.0);
    /** Looks (a quarter of a second or more apart) before the first step back up, and at most. */
    static constexpr int firstLooksBeforeStepUp = 12, maxLooksBeforeStepUp = 240;
    bool isEconomical() const;

    /** A real-time thread busy this long without a pause sleeps restMicros, so that the threads
        of normal priority on its core run too (about a tenth of its time while it seeds flat out). */
    static constexpr juce::int64 restAfterMicros = 10000, restMicros = 1000;
    /** Tracks one thread keeps ahead with room to spare for seeds and a loaded machine. */
    static constexpr int tracksPerThread = 4;
    /** A song's live tempo stretches with the long window, three to four times practice's cost
        a second of audio (bench/stretch/LiveLoopTurnBench.cpp): such a track counts as two, so
        a thread starts with two of them, a little over a quarter of its time, not four, over
        half, which left no room to catch up after a jump and had the look add threads. */
    static constexpr int longWindowWeight = 2;
    /** Threads for a track count: one per tracksPerThread tracks, at least least, and never more
        than the cores this process may run on leave after two (one on a machine of three or
        four, where another thread holds more stems than that core serves the rest; the audio and
        message threads, the page's view and the driver share those): real-time threads on every
        core would keep the message thread from running at all. At least one; cores 0: unknown,
        least. */
    static int threadsFor (int tracks, int least, unsigned cores = (unsigned) corvantix::threads::usableCores()) noexcept;

    /** What the threads sleep on between looks: rung by every change a track's next fill answers
        (a seek from any thread, a landing, a loop, a new speed or key, a track placed). */
    std::shared_ptr<corvantix::threads::WakeWord> wakeWord() const { return rung; }
    /** A thread whose tracks all wait for room in the rings they are read from sleeps until the
        first of them has room for a chunk, at most this long (so that it still sees the play head
        move in good time), at least the least; any other time it looks again after the least. */
    static constexpr int leastSleepMicros = 2000, longestSleepMicros = 20000;

private:
    /** Shared with its thread, which may outlive this object when abandoned. */
    struct Lane
    {
        std::mutex lock;   // held briefly to change served, never across a fill; never by the audio thread
        std::condition_variable wake, done;   // wake: for a thread with no tracks
        std::shared_ptr<corvantix::threads::WakeWord> rung;   // the workers', for a thread with tracks
        std::vector<std::shared_ptr<PracticeStretchStreams>> served;
        std::atomic<const PracticeStretchStreams*> busyWith { nullptr };
        std::atomic<bool> quit { false }, held { false };
        std::atomic<juce::int64> busyMicros { 0 };     // wall time spent in fills, for growWhenBusy
        std::atomic<juce::int64> fillingSince { 0 };   // when the fill under way began (microsNow), 0 none
        bool finished = false;   // under lock
        int number = 0;
        std::atomic<bool> realTime { false };   // its thread was granted real-time scheduling
    };
    static void run (Lane& lane, corvantix::mac::SitioDebajoDelAudio& sitio);
    static juce::int64 microsNow() noexcept;
    static int weightOf (const PracticeStretchStreams& s) noexcept;
    void startLane();
    void holdLanes();
    /** Wakes the threads: those with tracks from their sleep, one with none to look at served. */
    void wakeLane (Lane& lane);
    void place (std::shared_ptr<PracticeStretchStreams> s);
    void spread();
    /** The largest share of spanMs a thread spent filling since seen was taken (lanesLock held). */
    double busiestShareSince (double spanMs, std::vector<juce::int64>& seen) const;
    std::shared_ptr<corvantix::threads::WakeWord> rung = std::make_shared<corvantix::threads::WakeWord>();
    // Guards lanes, threads and the count; the workers never take it.
    mutable std::mutex lanesLock;
    std::vector<std::shared_ptr<Lane>> lanes;
    std::vector<std::thread> threads;
    int least = 3, sources = 0, lanesStarted = 0;
    bool held = false, stalled = false, economical = false;
    // adjustToTheLoad's looks, message thread only.
    bool wasBehind = false, steppedBackUp = false;
    int aheadLooks = 0, looksBeforeStepUp = firstLooksBeforeStepUp;
    double lastBehindLookMs = 0;
    std::vector<juce::int64> stepBackBusySeen;
    int weight = 0;   // the tracks served, a long-window one counted as longWindowWeight
    double lastLookMs = 0;
    std::vector<juce::int64> busySeen;   // each lane's busyMicros at the last look
};

/** The streams of a track played through a real-time stretch, shared by the track's source and
    the worker thread that fills them (see PracticeStretchSource). Two streams, each a producer and a 16-bit ring:
    the one the audio callback reads is topped up ahead of the play head, the other stands by
    where the play head is about to go (a prepared seek, else the armed loop's start), so a loop
    turn or a seek plays on from audio that is already there. A new speed or key is made on the
    standby stream while the old one plays on; the two cross over 5 ms once the new reaches the
    play head. A jump nothing was prepared for fades the old audio out over 5 ms, plays silence
    until a fresh seed reaches the play head (counted) and fades the new audio in over 5 ms. The
    audio callback only reads; the worker never rewrites a stream the callback has announced it reads. */
class PracticeStretchStreams : public juce::PositionableAudioSource
{
public:
    PracticeStretchStreams (std::unique_ptr<juce::AudioFormatReader> reader, corvantix::audio::ParametrosDeEstirado params,
                            PracticeStretchWorkers* workers, double ringSeconds = 2.0);

    /** Message thread: the new speed and key; the old ones play on until the new are ready. A
        new speed takes effect at the next seek, which the engine makes right after in the new
        speed's time base; a new key alone needs none, its positions are the old ones. */
    void setParameters (const corvantix::audio::ParametrosDeEstirado& p);
    corvantix::audio::ParametrosDeEstirado getParameters() const;
    /** Message thread: the same speed and key a step cheaper from now on; false when already. */
    bool setEconomical();
    /** Message thread: back from cheaper to the settings asked for; false when not cheaper. */
    bool setFullQuality();
    bool isEconomical() const noexcept { return economical.load(); }
    /** Since the last look (message thread, one caller), when the same stream played on (no
        seed between, the play head moving): the frames ahead now, what the workers made, what
        real time asked for (the wall clock's span at the track's rate), whether it played silence. */
    struct Look { bool playing = false, dry = false; juce::int64 lead = 0, made = 0, asked = 0; };
    Look lookAhead();

    /** Message thread: the armed loop's start in output frames of the current speed, and where
        it turns back to it (-1 when not known: a jump armed at a boundary). */
    void setLoopStart (juce::int64 outputFrame, bool armed, juce::int64 loopEndFrame = -1);
    /** Message thread: readies the standby stream at output frame target (in the speed set
        last) before the engine moves the play head there. */
    void prepareLanding (juce::int64 target);
    /** Whether a stream of the speed set last holds target and enough after it to land on. */
    bool isReadyAt (juce::int64 target, juce::int64 frames = landingFrames) const noexcept;

    /** Worker thread: seeds and tops the streams up; true when it did some work. */
    bool fill();
    /** After a fill that did nothing: the microseconds of play before this track may have work
        again, when all it waits for is room in the ring it is read from; 0 when it may have work
        sooner or the play head runs faster than real time (a stepped device, an export). */
    juce::int64 microsBeforeWork() const noexcept { return idleMicros.load (std::memory_order_relaxed); }

    /** Silent frames inside the track while it played (steady play and after jumps). */
    juce::int64 getUnderrunFrames() const noexcept { return underrunFrames.load (std::memory_order_relaxed); }
    /** Of those, the frames right after a jump or change nothing was ready for. */
    juce::int64 getSilentFramesAfterJumps() const noexcept { return silentAfterJump.load (std::memory_order_relaxed); }
    juce::int64 getSeeds() const noexcept { return seeds.load (std::memory_order_relaxed); }
    /** Loop turns heard from the standby stream, and those that found nothing ready. */
    juce::int64 getLoopTurnsReady() const noexcept { return loopTurnsReady.load (std::memory_order_relaxed); }
    juce::int64 getLoopTurnsUnready() const noexcept { return loopTurnsUnready.load (std::memory_order_relaxed); }
    /** From a change of speed or key to hearing it: the last and the worst, in microseconds (-1 none). */
    juce::int64 getLastTimeToHear() const noexcept { return lastTimeToHear.load (std::memory_order_relaxed); }
    juce::int64 getWorstTimeToHear() const noexcept { return worstTimeToHear.load (std::memory_order_relaxed); }
    /** The producer's delay that a seed works off (tests). */
    int getProducerLatency() const noexcept { return producerLatency.load(); }
    /** Whether the play head has frames of audio ahead of it: of the speed and key set last, or
        of the old ones while they play on and the new ones are not due within those frames. */
    bool isFilledAhead (juce::int64 frames) const noexcept;
    /** Frames of audio ready from the play head on (a track past its end or failed: as good as full). */
    juce::int64 framesReadyAhead() const noexcept;
    /** The memory its rings hold. */
    juce::int64 bytesReservados() const noexcept;
    /** Its reader was left behind on a disk that stopped answering: it plays silence from then on. */
    bool hasFailed() const noexcept { return failed.load(); }
    /** Failed, or a read of its file has not returned for ms: nothing is worth waiting for here. */
    bool isHeldUpByItsDisk (double ms) const noexcept
    {
        const double since = readingSince.load();
        return failed.load() || (since > 0 && juce::Time::getMillisecondCounterHiRes() - since > ms);
    }

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}
    juce::int64 getTotalLength() const override { return totalLength.load(); }
    juce::int64 getNextReadPosition() const override { return readPos.load(); }

    /** The play head stands still until its next block (the transport stopped or paused): that
        block starts from silence, with nothing of the audio heard last faded out. Any thread. */
    void startFromSilence() noexcept { fromSilence.store (true); }

    //==== audio thread (and any other): no allocation, no locks, no logging ====
    void setNextReadPosition (juce::int64 p) override;
    void getNextAudioBlock (const juce::AudioSourceChannelInfo&) override;

    static constexpr juce::int64 landingFrames = 4096;

private:
    static constexpr int kChunk = 1024;
    static constexpr int kScratch = 8192;

    /** One producer and its ring: frames [start + written - capacity, start + written) of the
        output of generation gen. seq is odd while the worker reseeds it. */
    struct Stream
    {
        std::unique_ptr<corvantix::audio::ProductorDeEstirado> producer;   // worker only
        std::vector<std::atomic<int16_t>> ring;                             // interleaved
        std::atomic<juce::uint32> seq { 0 }, gen { 0 };
        std::atomic<juce::int64> start { 0 }, written { 0 };
        std::atomic<juce::int64> readerAt { 0 };   // how far the reader has read here, published after the play head
    };

    // Worker side.
    bool fillOnce (double now);
    juce::int64 framesBeforeWork (double now) noexcept;
    bool seedStream (int k, juce::int64 at, juce::uint32 gen, const corvantix::audio::ParametrosDeEstirado& p);
    int produceInto (int k, int chunks, bool reading, juce::int64 upTo = std::numeric_limits<juce::int64>::max());
    /** Where the armed loop turns, when the play head is on its way there (-1 otherwise). */
    juce::int64 loopTurnAhead (juce::int64 pos, juce::uint32 gen) const noexcept;
    juce::int64 freeFrames (int k, bool reading) const noexcept;
    /** Whether stream k's ring has not yet wrapped past the frame it was seeded at. */
    bool stillHoldsItsStart (int k) const noexcept;
    bool holds (int k, juce::int64 p, juce::uint32 gen, bool reading) const noexcept;
    /** Whether stream k, not being read, holds a landing at target: the frame itself, and
        what a landing needs after it or room to make it. */
    bool holdsForLanding (int k, juce::int64 target, juce::uint32 gen, juce::int64 end) const noexcept;
    corvantix::audio::ParametrosDeEstirado requested (juce::uint32& gen) const;

    // Audio side: copies stream k from output frame p into the block at offset, scaled by
    // gain (frame index), added or written; returns the frames copied (0 when k changed meanwhile).
    template <typename Gain>
    int copyOut (int k, juce::int64 p, int frames, const juce::AudioSourceChannelInfo& info, int offset, bool add, Gain gain) noexcept;
    bool holdsForReader (int k, juce::int64 p, juce::uint32 gen) const noexcept;

    friend class PracticeStretchWorkers;
    std::unique_ptr<juce::AudioFormatReader> reader;
    PracticeStretchWorkers* workers;   // reached only from the message thread, through the track's source
    std::shared_ptr<corvantix::threads::WakeWord> rung;   // the workers' (null without them); rung from any thread
    int channels;
    double rate;
    juce::int64 capacity;
    Stream streams[2];
    std::vector<std::vector<float>> chunk;   // worker scratch
    std::vector<int16_t> packed;              // the chunk as 16-bit samples, channel after channel
    std::vector<float*> chunkPtrs;

    // Message thread writes, others read.
    std::atomic<double> speed { 1.0 };
    std::atomic<float> semitones { 0.0f };
    bool vocal = false, percussive = false, longWindow = false;   // fixed for the source's life
    std::atomic<bool> economical { false };   // changed by the message thread only
    std::atomic<juce::uint32> requestedGen { 1 }, domainGen { 1 };
    std::atomic<juce::int64> readPos { 0 }, totalLength { 0 };
    std::atomic<juce::int64> loopStart { -1 }, loopEnd { -1 }, landingTarget { -1 };
    std::atomic<juce::int64> landingAskedFrom { -1 };   // where the play head stood when it was asked
    std::atomic<juce::uint32> loopGen { 0 }, landingGen { 0 };
    std::atomic<bool> loopArmed { false };
    std::atomic<double> landingAskedAt { 0 }, changeAskedAt { 0 };

    // Reader only (plus the published announcements).
    std::atomic<int> readerStream { -1 };
    std::atomic<bool> readerBridging { false };   // the reader plays the old speed or key on
    int current = -1;
    juce::int64 lastEnd = -1;
    juce::int64 heardAt = -1;   // where the audio heard last goes on, in the current stream
    juce::uint32 lastDomain = 0, bridgeGen = 0;
    bool bridging = false;
    bool lastHadAudio = false, afterJump = false, measuring = false;
    std::atomic<bool> fromSilence { false };
    double measuringSince = 0;
    int fadeInAt = -1;
    const int fadeLength;

    // The falling-behind look's, message thread only.
    juce::int64 lookLead = -1, lookSeeds = -1, lookPos = -1, lookSilent = -1;
    double lookAtMs = 0;

    // Worker only.
    juce::int64 lastSeenPos = -1;
    double lastAdvanceMs = -1.0e9;
    juce::int64 pacePos = -1;   // the play head at the last look after an idle fill, and when
    double paceAtMs = 0, fastUntilMs = 0;
    std::atomic<juce::int64> idleMicros { 0 };

    std::atomic<juce::int64> underrunFrames { 0 }, silentAfterJump { 0 }, seeds { 0 }, loopTurnsReady { 0 }, loopTurnsUnready { 0 };
    std::atomic<juce::int64> lastTimeToHear { -1 }, worstTimeToHear { -1 };
    std::atomic<int> producerLatency { 0 };
    std::atomic<double> readingSince { 0 };   // when the read under way began (ms), 0 none
    std::atomic<bool> failed { false };
    std::mutex filling;   // taken by the workers only, with try_lock
};

/** A track played through a real-time stretch: what the track owns. Its streams live on while
    a worker still fills them, so letting the track go never waits for a read of its file. */
class PracticeStretchSource : public juce::PositionableAudioSource
{
public:
    PracticeStretchSource (std::unique_ptr<juce::AudioFormatReader> reader, corvantix::audio::ParametrosDeEstirado params,
                           std::shared_ptr<PracticeStretchWorkers> workers, double ringSeconds = 2.0);
    ~PracticeStretchSource() override;

    void setParameters (const corvantix::audio::ParametrosDeEstirado& p) { s.setParameters (p); }
    corvantix::audio::ParametrosDeEstirado getParameters() const { return s.getParameters(); }
    void setLoopStart (juce::int64 outputFrame, bool armed, juce::int64 loopEndFrame = -1) { s.setLoopStart (outputFrame, armed, loopEndFrame); }
    void prepareLanding (juce::int64 target) { s.prepareLanding (target); }
    void startFromSilence() noexcept { s.startFromSilence(); }
    bool isReadyAt (juce::int64 target, juce::int64 frames = landingFrames) const noexcept { return s.isReadyAt (target, frames); }
    bool fill() { return s.fill(); }
    juce::int64 getUnderrunFrames() const noexcept { return s.getUnderrunFrames(); }
    juce::int64 getSilentFramesAfterJumps() const noexcept { return s.getSilentFramesAfterJumps(); }
    juce::int64 getSeeds() const noexcept { return s.getSeeds(); }
    juce::int64 getLoopTurnsReady() const noexcept { return s.getLoopTurnsReady(); }
    juce::int64 getLoopTurnsUnready() const noexcept { return s.getLoopTurnsUnready(); }
    juce::int64 getLastTimeToHear() const noexcept { return s.getLastTimeToHear(); }
    juce::int64 getWorstTimeToHear() const noexcept { return s.getWorstTimeToHear(); }
    bool isEconomical() const noexcept { return s.isEconomical(); }
    bool setEconomical() { return s.setEconomical(); }
    bool setFullQuality() { return s.setFullQuality(); }
    int getProducerLatency() const noexcept { return s.getProducerLatency(); }
    bool isFilledAhead (juce::int64 frames) const noexcept { return s.isFilledAhead (frames); }
    juce::int64 framesReadyAhead() const noexcept { return s.framesReadyAhead(); }
    juce::int64 bytesReservados() const noexcept { return s.bytesReservados(); }
    bool hasFailed() const noexcept { return s.hasFailed(); }
    bool isHeldUpByItsDisk (double ms) const noexcept { return s.isHeldUpByItsDisk (ms); }
    /** Message thread: true once, the first time it is asked after the track failed. */
    bool takeFailure() noexcept { return s.hasFailed() && ! std::exchange (failureTaken, true); }

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    bool isLooping() const override { return false; }
    void setLooping (bool) override {}
    juce::int64 getTotalLength() const override { return s.getTotalLength(); }
    juce::int64 getNextReadPosition() const override { return s.getNextReadPosition(); }
    void setNextReadPosition (juce::int64 p) override { s.setNextReadPosition (p); }
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override { s.getNextAudioBlock (info); }

    static constexpr juce::int64 landingFrames = PracticeStretchStreams::landingFrames;

private:
    std::shared_ptr<PracticeStretchWorkers> workers;
    std::shared_ptr<PracticeStretchStreams> shared;
    PracticeStretchStreams& s;
    bool failureTaken = false;
};
} // namespace corvantix::stretch
