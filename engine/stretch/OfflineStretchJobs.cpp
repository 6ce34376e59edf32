/*
 * Runs stretch jobs one at a time on a background thread and hands their results over on the
 * message thread. startJob() fills the single pending slot, Processor::run() empties it,
 * processJob() spreads the tracks over a pool of workers and processTrack() finds or renders each
 * one. Stopping is cooperative: jobs have serial numbers, and stop() raises a limit that the work
 * polls through stopRequested(). The threads' state lives in a shared Processor, so a thread stuck
 * in a disk read can be detached and replaced. post() drops messages once that processor has been
 * silenced.
 */
#include "engine/stretch/OfflineStretchJobs.h"
#include "media/CheckedFlacAudioFormat.h"

#include "media/LeadPadReader.h"
#include "engine/stretch/BufferReader.h"

#include "engine/stretch/OfflineStretchProcessor.h"
#include "engine/stretch/OriginalsReader.h"
#include "platform/linux/UsableCores.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace corvantix::stretch
{
namespace
{
    /** The whole 16-bit FLAC of a cache file, or null. */
    std::unique_ptr<std::vector<Int16Channel>> readCacheFile (const juce::File& f, const std::function<bool()>& stop)
    {
        corvantix::CheckedFlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (f.createInputStream().release(), true));
        return reader != nullptr ? OriginalsReader::readAsInt16 (*reader, stop) : nullptr;
    }
}

/** One processor thread's state, shared with it: a thread left behind in a read keeps it. */
struct OfflineStretchJobs::Processor : std::enable_shared_from_this<Processor>
{
    Processor (ReaderFactory r, Callbacks c) : readers (std::move (r)), callbacks (std::move (c)) {}

    void run();
    void processJob (const StretchJob& job);
    StretchTrackResult processTrack (const StretchJob& job, const StretchTrackRequest& track,
                                     const std::function<void (double)>& progress);
    /** The source file of a track, with the song's lead pad in front, or null. */
    std::unique_ptr<juce::AudioFormatReader> openSource (const StretchJob& job, const juce::String& url);
    /** Trickle: the verified tracks installed one after another; false when stopped. */
    bool installByTrickle (const StretchJob& job, StretchJobResult& result);
    // Serials start at 1 and stopBelow at 0, so nothing is stopped at first. With jobs 1 and 2
    // started, stop() sets the limit to 3: both are stopped and job 3 runs normally.
    bool stopRequested() const noexcept
    {
        return runningSerial.load (std::memory_order_acquire) < stopBelow.load (std::memory_order_acquire);
    }
    /** Runs on the message thread while this processor is still the one in use. */
    void post (std::function<void()> task);
    // alive is tested under logLock, so once silence() has held that lock no further line reaches
    // callbacks.log.
    void log (const juce::String& line)
    {
        const std::lock_guard<std::mutex> g (logLock);
        if (alive.load() && callbacks.log)
            callbacks.log (line);
    }
    /** Nothing of it reaches the callbacks any more, and its job stops at its next check. */
    void silence()
    {
        {
            const std::lock_guard<std::mutex> g (logLock);
            alive.store (false);
        }
        {
            const std::lock_guard<std::mutex> g (lock);
            quit = true;
            pending.reset();
            // Higher than the serials handed out, so the running job is stopped whatever its
            // number.
            stopBelow.store (std::numeric_limits<juce::uint64>::max(), std::memory_order_release);
        }
        wake.notify_all();
    }
    // True when run() has returned within ms milliseconds. finished is set under the same lock, so
    // an end that came before the wait is not missed.
    bool waitForEnd (int ms)
    {
        std::unique_lock<std::mutex> g (lock);
        return ended.wait_for (g, std::chrono::milliseconds (std::max (0, ms)), [this] { return finished; });
    }

    const ReaderFactory readers;
    const Callbacks callbacks;
    std::atomic<bool> alive { true };
    std::mutex logLock;   // a log line is never written while the processor is being left behind

    std::mutex lock;
    std::condition_variable wake, ended;
    std::optional<StretchJob> pending;
    std::atomic<bool> busy { false };
    // Jobs are numbered as they are started; those below stopBelow are stopped.
    std::atomic<juce::uint64> runningSerial { 0 }, stopBelow { 0 };
    juce::uint64 nextSerial = 1, pendingSerial = 0;   // under lock
    bool quit = false, finished = false;              // under lock
};

OfflineStretchJobs::OfflineStretchJobs (ReaderFactory r, Callbacks c) : readers (std::move (r)), callbacks (std::move (c))
{
    startProcessor();
}

OfflineStretchJobs::~OfflineStretchJobs()
{
    // silence() wakes an idle thread and asks a running job to stop; the wait is bounded because a
    // read that hangs would otherwise hold up the destructor.
    processor->silence();
    if (processor->waitForEnd (1000))
        thread.join();
    else
        abandon ("al cerrar");
}

void OfflineStretchJobs::startProcessor()
{
    processor = std::make_shared<Processor> (readers, callbacks);
    // The thread holds its own reference to the processor, which keeps the state alive after a
    // detach. thread must not be joinable here, as assigning to a joinable std::thread terminates
    // the program; abandon() has detached it before a restart.
    thread = std::thread ([p = processor] {
        p->run();
        const std::lock_guard<std::mutex> g (p->lock);
        p->finished = true;
        p->ended.notify_all();
    });
}

void OfflineStretchJobs::abandon (const char* why)
{
    processor->silence();
    // From here on the thread cannot be joined; it ends by itself once the read returns, and then
    // lets go of its reference to the processor.
    thread.detach();
    ++abandoned;
    juce::Logger::writeToLog (juce::String ("OfflineStretch: el trabajo detenido sigue en una lectura (disco sin respuesta) ") + why
                              + "; se deja terminar solo, su resultado se descarta y su temporal se borra");
}

bool OfflineStretchJobs::isBusy() const noexcept { return processor->busy.load(); }

int OfflineStretchJobs::workersFor (int tracks)
{
    const int hardware = corvantix::threads::usableCores();
    // One core is left for the rest of the program where there are two or more: 8 cores and 12
    // tracks give 7 workers, 3 tracks give 3, and a single core still gives 1.
    return std::max (1, std::min (std::max (1, tracks), std::max (2, hardware) - 1));
}

void OfflineStretchJobs::Processor::post (std::function<void()> task)
{
    // self keeps the processor alive until the message is handled, so tasks may capture a bare
    // this. alive is read at that moment, so a message queued before silence() and handled after
    // it does nothing.
    juce::MessageManager::callAsync ([self = shared_from_this(), t = std::move (task)] { if (self->alive.load()) t(); });
}

void OfflineStretchJobs::startJob (StretchJob job)
{
    // A running job that has not been stopped is left to finish while the new one waits in
    // pending; only a stopped job that is still running is given up here.
    if (processor->busy.load() && processor->stopRequested())
    {
        // Waiting for it could last as long as its disk hangs.
        abandon ("al llegar otro");
        startProcessor();
    }
    std::optional<StretchJob> replaced;
    {
        std::lock_guard<std::mutex> g (processor->lock);
        if (processor->pending.has_value())
            replaced = std::move (processor->pending);
        processor->pending = std::move (job);
        // The serial is taken under the lock that stop() holds while it reads nextSerial, so a job
        // falls clearly before a stop or after it.
        processor->pendingSerial = processor->nextSerial++;
    }
    processor->wake.notify_all();
    // The front end waits for an answer to every job it sent.
    if (replaced.has_value() && callbacks.finished)
    {
        // The answer goes out directly, after the lock is released, so the callback may itself
        // call startJob() or stop() without a deadlock.
        auto r = std::make_unique<StretchJobResult>();
        r->job = std::move (*replaced);
        r->replaced = true;
        callbacks.finished (std::move (r));
    }
}

std::optional<juce::uint32> OfflineStretchJobs::stop()
{
    std::optional<juce::uint32> dropped;
    std::lock_guard<std::mutex> g (processor->lock);
    // The number of a job that had not begun goes back to the caller; a running job that notices
    // the stop ends without calling callbacks.finished.
    if (processor->pending.has_value())
        dropped = processor->pending->jobNumber;
    processor->pending.reset();
    // Every job started so far is stopped; the running one sees it at its next check, which a
    // read stuck on the disk may put off: nothing here waits for it.
    processor->stopBelow.store (processor->nextSerial, std::memory_order_release);
    return dropped;
}

void OfflineStretchJobs::Processor::run()
{
    std::unique_lock<std::mutex> g (lock);
    for (;;)
    {
        wake.wait (g, [this] { return quit || pending.has_value(); });
        if (quit)
            return;
        auto job = std::move (*pending);
        pending.reset();
        // Set before the lock is released, so a stop() that follows is compared with this job and
        // not with the one before.
        runningSerial.store (pendingSerial, std::memory_order_release);
        busy.store (true);
        g.unlock();
        processJob (job);
        g.lock();
        busy.store (false);
    }
}

void OfflineStretchJobs::Processor::processJob (const StretchJob& job)
{
    const int count = (int) job.tracks.size();
    const auto songId = job.songId;
    post ([this, songId, count] { if (callbacks.progress) callbacks.progress (songId, 0, count, 0); });

    auto result = std::make_unique<StretchJobResult>();
    result->job = job;
    result->tracks.resize ((size_t) count);
    std::atomic<int> next { 0 }, done { 0 };
    std::atomic<juce::int64> lastSentMs { 0 };
    // Atomics can be neither copied nor moved, so the vector gets its final size here. Each worker
    // stores the share done of its own track, and sendProgress() sums them all.
    std::vector<std::atomic<double>> fractions ((size_t) std::max (count, 1));

    auto sendProgress = [&] (bool throttled) {
        const auto now = (juce::int64) juce::Time::getMillisecondCounterHiRes();
        // Throttled reports need at least 150 ms since the last one; the report at the end of a
        // track skips this test.
        if (throttled && now - lastSentMs.load() <= 149)
            return;
        lastSentMs.store (now);
        double sum = 0;
        for (auto& f : fractions)
            sum += f.load();
        // With 4 tracks, two finished and one half rendered, the sum is 2.5 and the result 62; the
        // cast cuts off the fraction.
        const int percent = count > 0 ? std::clamp ((int) (sum * 100.0 / count), 0, 100) : 0;
        const int tracksDone = done.load();
        post ([this, songId, tracksDone, count, percent] {
            if (callbacks.progress) callbacks.progress (songId, tracksDone, count, percent);
        });
    };

    // Each worker takes the next track index until none is left, so a long track does not hold up
    // the others. An index is handed out once, so no two threads write the same element of
    // result->tracks and it needs no lock.
    auto worker = [&] {
        juce::ScopedNoDenormals noDenormals;
        for (;;)
        {
            if (stopRequested())
                return;
            const int i = next.fetch_add (1);
            if (i >= count)
                return;
            auto r = processTrack (job, job.tracks[(size_t) i], [&, i] (double f) {
                fractions[(size_t) i].store (std::clamp (f, 0.0, 1.0));
                sendProgress (true);
            });
            // A track cut short by a stop is not recorded; processJob() then drops the whole
            // result.
            if (stopRequested())
                return;
            fractions[(size_t) i].store (1.0);
            result->tracks[(size_t) i] = std::move (r);
            done.fetch_add (1);
            sendProgress (false);
        }
    };

    const int workers = std::clamp (job.workers > 0 ? job.workers : workersFor (count), 1, std::max (1, count));
    const double started = juce::Time::getMillisecondCounterHiRes();
    std::vector<std::thread> pool;
    // Starts at 1 because this thread works too; with one worker no extra thread is started.
    for (int w = 1; w < workers; ++w)
        pool.emplace_back (worker);
    worker();
    for (auto& t : pool)
        t.join();
    if (stopRequested())
        return;

    // A full disk is noted in one of two flags: diskFull when the track has no outcome,
    // cacheDiskFull when it has audio and lacks only its cache file.
    for (const auto& t : result->tracks)
        if (! t.hasOutcome())
        {
            result->failedTracks.add (t.trackId);
            result->diskFull = result->diskFull || t.diskFull;
        }
        else if (t.withoutCacheFile)
        {
            result->withoutCacheFile.add (t.trackId);
            result->cacheDiskFull = result->cacheDiskFull || t.diskFull;
        }
    // Tracks are installed only when all of them have an outcome; a stop in the middle ends the
    // job without a result.
    if (result->failedTracks.isEmpty() && job.trickle && ! installByTrickle (job, *result))
        return;

    int int16 = 0, floats = 0, trickled = 0, disk = 0, rendered = 0, cached = 0;
    for (const auto& t : result->tracks)
    {
        // The order decides where a track is counted, since it can fit several cases: a trickled
        // track is also verified. What fits none shows up as keep in the log.
        if (t.installedByTrickle) ++trickled;
        else if (t.channels != nullptr) ++int16;
        else if (t.floatAudio != nullptr) ++floats;
        else if (t.verified || t.rearmFromOriginal) ++disk;
        if ((t.verified || t.channels != nullptr) && ! t.original)
            ++(t.fromCache ? cached : rendered);
    }
    {
        log ("[STRETCH-PERF] JOB DONE | song=" + songId.substring (0, 8) + " tracks=" + juce::String (count)
                       + " r=" + juce::String (job.ratio, 4) + " st=" + juce::String (job.semitones, 2)
                       + (job.trickle ? " modo=GOTEO" : "") + " fmt=int16:" + juce::String (int16) + "/float32:" + juce::String (floats)
                       + "/goteo:" + juce::String (trickled) + "/disco:" + juce::String (disk)
                       + "/keep:" + juce::String (count - int16 - floats - trickled - disk)
                       + " | process=" + juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 1) + "s"
                       + " workers=" + juce::String (workers) + " lazyReloads=0");
        log ("[STRETCH-PERF] song=" + songId.substring (0, 8) + " render=" + juce::String (rendered) + " cache=" + juce::String (cached)
                       + (result->failedTracks.isEmpty() ? juce::String() : " | SIN RESULTADO: " + result->failedTracks.joinIntoString (",")));
    }
    // Freed with the message when it is dropped (the processor left behind, the program going).
    auto held = std::make_shared<std::unique_ptr<StretchJobResult>> (std::move (result));
    post ([this, held] {
        if (callbacks.finished) callbacks.finished (std::move (*held));
    });
}

bool OfflineStretchJobs::Processor::installByTrickle (const StretchJob& job, StretchJobResult& result)
{
    auto log = [this] (const juce::String& line) { this->log (line); };
    const auto stop = [this] { return stopRequested(); };
    for (auto& t : result.tracks)
    {
        if (stopRequested())
            return false;
        if (! t.verified)
            continue;
        const auto id8 = t.trackId.substring (0, 8);
        // Shared with the posted message, so if this thread stops waiting, a message that runs
        // later still finds the task and its audio.
        auto task = std::make_shared<StretchTrackResult>();
        task->trackId = t.trackId;
        task->cacheFile = t.cacheFile;
        task->verified = true;
        // For a compressed session the task carries the cache file only, without samples.
        if (! job.compressedSession)
        {
            task->channels = readCacheFile (t.cacheFile, stop);
            if (task->channels == nullptr)
            {
                if (stopRequested())
                    return false;
                log ("[STRETCH-PERF] goteo trk=" + id8 + juce::String::fromUTF8 (" cach\xc3\xa9 ILEGIBLE al instalar \xe2\x86\x92 la pista conserva su audio anterior"));
                continue;
            }
        }
        // If the processor is silenced, post() drops the message and the event is not signalled;
        // the wait then ends through stopRequested(), checked every 50 ms.
        auto signalled = std::make_shared<juce::WaitableEvent>();
        const int ticket = job.ticket;
        post ([this, task, signalled, ticket] {
            if (callbacks.installOne)
                callbacks.installOne (*task, ticket);
            // Signalled even without an installOne callback, or the wait below would last until a
            // stop.
            signalled->signal();
        });
        // The message thread never waits for this thread; this thread waits for it, one track
        // at a time, so only one track's audio is held here at once.
        while (! signalled->wait (50))
            if (stopRequested())
                return false;
        t.installedByTrickle = task->installedByTrickle;
        log ("[STRETCH-PERF] goteo trk=" + id8 + (job.compressedSession ? " instalado (comprimida del cache)"
                                                                       : juce::String::fromUTF8 (" instalado (int16 del cach\xc3\xa9)")));
    }
    return true;
}

std::unique_ptr<juce::AudioFormatReader> OfflineStretchJobs::Processor::openSource (const StretchJob& job, const juce::String& url)
{
    const auto file = OriginalsReader::localFileOf (url);
    if (file == juce::File())
        return nullptr;
    // The lead pad is added here, so renders and originals read back from the source both include
    // it.
    return corvantix::loading::wrapWithLeadPad (readers (file), job.leadPadSec);
}

// Tries the cheapest way first: unchanged tempo and pitch need no render, then comes a valid cache
// file, then a render published to the cache, and last a render into memory only. A stop or a
// source that cannot be read returns the result early, without samples or the verified flag.
StretchTrackResult OfflineStretchJobs::Processor::processTrack (const StretchJob& job, const StretchTrackRequest& track,
                                                     const std::function<void (double)>& progress)
{
    StretchTrackResult r;
    r.trackId = track.trackId;
    auto log = [this] (const juce::String& line) { this->log (line); };
    const auto stop = [this] { return stopRequested(); };
    const auto id8 = track.trackId.substring (0, 8);
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    auto took = [t0] { return juce::String (juce::Time::getMillisecondCounterHiRes() - t0) + "ms"; };

    if (std::abs (job.ratio - 1.0) < 1e-9 && std::abs (track.semitones) < 0.001f)
    {
        if (track.playsOriginal)
        {
            r.unchanged = true;
            log ("[STRETCH-PERF] trk=" + id8 + juce::String::fromUTF8 (" NO-OP (r=1, st=0) \xe2\x86\x92 original intacto, se conserva | took=") + took());
            return r;
        }
        if (job.compressedSession)
        {
            r.rearmFromOriginal = true;
            log ("[STRETCH-PERF] trk=" + id8 + juce::String::fromUTF8 (" NO-OP (r=1, st=0) \xe2\x86\x92 sesion comprimida: sin copia, se rearma del original | took=") + took());
            return r;
        }
        // It plays an earlier render: its own audio comes back from the file.
        if (auto reader = openSource (job, track.sourceUrl))
        {
            auto o = OriginalsReader::readOriginal (*reader, stop, job.sampleRate);
            r.channels = std::move (o.int16);
            r.floatAudio = std::move (o.floats);
            r.original = true;
        }
        log ("[STRETCH-PERF] trk=" + id8 + juce::String::fromUTF8 (" NO-OP (r=1, st=0) \xe2\x86\x92 original del disco | took=") + took());
        return r;
    }

    // In these modes the result points to the cache file instead of carrying samples, so a song's
    // tracks do not pile up in memory while that file can be written.
    const bool keepOnDisk = job.trickle || job.compressedSession;
    const bool formants = corvantix::audio::llevaFormantes (track.semitones, track.vocal);
    const auto cacheFile = OfflineStretchProcessor::getCacheFile (job.songId, track.trackId, job.ratio, track.semitones,
                                                                  job.sampleRate, formants);
    r.cacheFile = cacheFile;
    if (OfflineStretchProcessor::cacheVigente (cacheFile, track.sourceUrl))
    {
        corvantix::CheckedFlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatReader> cached (flac.createReaderFor (cacheFile.createInputStream().release(), true));
        if (cached != nullptr && cached->lengthInSamples > 0)
        {
            // Only integer audio of up to 16 bits can be accepted on the strength of its header;
            // anything else is read in full below.
            const bool narrow = ! cached->usesFloatingPointData && cached->bitsPerSample >= 1 && cached->bitsPerSample <= 16;
            if (narrow && keepOnDisk)
            {
                r.verified = r.fromCache = true;
                log ("[STRETCH-PERF] trk=" + id8 + (job.trickle ? " cache HIT (goteo: verificado, sin carga) | probe="
                                                                : " cache HIT (sesion comprimida: verificado, sin carga) | probe=") + took());
                return r;
            }
            auto o = OriginalsReader::readOriginal (*cached, stop);
            // Floats are brought down to 16 bits so that cached and fresh renders arrive in the
            // same form.
            if (o.floats != nullptr)
            {
                o.int16 = std::make_unique<std::vector<Int16Channel>>();
                OfflineStretchProcessor::quantizeFloatToInt16 (*o.floats, *o.int16);
            }
            if (o.int16 != nullptr)
            {
                r.fromCache = true;
                if (keepOnDisk)
                    r.verified = true;
                else
                    r.channels = std::move (o.int16);
                log ("[STRETCH-PERF] trk=" + id8 + (narrow ? " cache HIT (disco, int16) | read=" : " cache HIT (disco) | read=") + took());
                return r;
            }
            // A read cut short by a stop also yields nothing, and must not be logged as an
            // unreadable cache.
            if (stopRequested())
                return r;
        }
        log ("[STRETCH-CACHE] cache ILEGIBLE, se renderiza de nuevo | " + cacheFile.getFullPathName());
    }

    auto reader = openSource (job, track.sourceUrl);
    if (reader == nullptr || reader->lengthInSamples < 1 || reader->numChannels < 1)
    {
        log ("[STRETCH] trk=" + track.trackId.substring (0, 16) + juce::String (juce::CharPointer_UTF8 (" sin fuente legible → conserva su audio")));
        return r;
    }
    if (std::abs (reader->sampleRate - job.sampleRate) > 0.5)
    {
        // Rendered at its own rate the track would come out at another speed than the rest:
        // it is converted to the song's rate first, as the loader converted it for playing.
        auto converted = readResampled (*reader, job.sampleRate, stop);
        if (converted == nullptr)
        {
            if (! stopRequested())
                log ("[STRETCH] trk=" + track.trackId.substring (0, 16) + " frecuencia " + juce::String (reader->sampleRate, 0)
                     + " no convertible a " + juce::String (job.sampleRate, 0) + juce::String::fromUTF8 (" \xe2\x86\x92 sin render"));
            return r;
        }
        reader = std::make_unique<BufferReader> (std::move (converted), job.sampleRate);
    }
    const auto perfil = corvantix::audio::perfilParaPista (job.sampleRate, track.semitones, track.vocal);
    OfflineStretchProcessor::RenderStats stats;
    std::vector<Int16Channel> memory, head;
    // memory is passed only when the samples are to be carried in the result; head is filled
    // either way, for the parity check after publishing.
    const auto outcome = OfflineStretchProcessor::renderAndPublish (*reader, cacheFile, track.trackId, track.sourceUrl, job.ratio,
                                                                    track.semitones, job.sampleRate, perfil, nullptr, stop, progress, log,
                                                                    &stats, keepOnDisk ? nullptr : &memory, &head);
    const double sourceFrames = (double) reader->lengthInSamples;
    const int channels = (int) reader->numChannels;
    if (outcome == OfflineStretchProcessor::Publish::cancelled)
        return r;
    if (outcome == OfflineStretchProcessor::Publish::readFailed)
    {
        log ("[OFFLINE-STRETCH] trk=" + id8 + juce::String::fromUTF8 (" el original no se pudo leer entero \xe2\x86\x92 pista saltada | ") + track.sourceUrl);
        return r;
    }
    const double secs = (juce::Time::getMillisecondCounterHiRes() - t0) / 1000.0;
    // Counts the input as 32-bit floats: 10,584,000 stereo frames, four minutes at 44.1 kHz, are
    // about 80.7 MB.
    const double mb = sourceFrames * channels * 4 / 1048576.0;
    log ("[OFFLINE-STRETCH] trk=" + id8 + " r=" + juce::String (job.ratio, 4) + " st=" + juce::String (track.semitones, 2)
         + " iL=" + juce::String (stats.inputLatency) + " oL=" + juce::String (stats.outputLatency) + " flush=" + juce::String (stats.flushFrames)
         + " len=" + juce::String (stats.outputFrames) + " tramos=" + juce::String (stats.segments)
         + " saltado=" + juce::String (sourceFrames > 0 ? stats.skippedFrames * 100.0 / sourceFrames : 0.0, 1) + "%"
         + " | por trozos, took=" + juce::String (secs, 2) + "s (" + juce::String (secs > 0 ? mb / secs : 0.0, 1) + " MB/s, "
         + juce::String (mb) + "MB de entrada, sin residir) ch=" + juce::String (channels) + OfflineStretchProcessor::textoDelDesglose (stats));
    if (outcome == OfflineStretchProcessor::Publish::published)
    {
        OfflineStretchProcessor::verificarParidadDelCache (cacheFile, head, track.trackId, log);
        if (keepOnDisk)
            r.verified = true;
        else
            r.channels = std::make_unique<std::vector<Int16Channel>> (std::move (memory));
        return r;
    }
    // Without keepOnDisk, memory already holds the render. With it, memory was not filled, so a
    // failed move goes on to the second render below.
    if (outcome == OfflineStretchProcessor::Publish::moveFailed && ! keepOnDisk)
    {
        // The render is whole in memory; it only has no cache file.
        r.channels = std::make_unique<std::vector<Int16Channel>> (std::move (memory));
        r.withoutCacheFile = true;
        return r;
    }
    const bool diskFull = outcome == OfflineStretchProcessor::Publish::diskFull;
    if (outcome == OfflineStretchProcessor::Publish::failed || diskFull || outcome == OfflineStretchProcessor::Publish::moveFailed)
    {
        // The disk took no file (a folder that cannot be written, a full disk) or it could not
        // be published: the track still gets its stretched audio, rendered into memory only.
        memory.clear();
        std::vector<Int16Channel> inMemory;
        // The render goes to inMemory alone, and the empty progress function leaves the track's
        // progress where the first attempt took it.
        if (OfflineStretchProcessor::renderStretchedToFile (*reader, juce::File(), job.ratio, track.semitones, job.sampleRate, perfil,
                                                            nullptr, stop, {}, nullptr, &inMemory)
            == OfflineStretchProcessor::rendered)
        {
            log ("[STRETCH-CACHE] trk=" + id8 + juce::String::fromUTF8 (" render en memoria \xe2\x86\x92 suena estirada, sin cach\xc3\xa9 en disco"));
            // This path returns samples even when keepOnDisk is set, since there is no cache file
            // to point to.
            r.channels = std::make_unique<std::vector<Int16Channel>> (std::move (inMemory));
            r.withoutCacheFile = true;
            r.diskFull = diskFull;
            return r;
        }
    }
    // A render that failed leaves nothing behind; the track keeps its audio.
    r.diskFull = diskFull;
    return r;
}
} // namespace corvantix::stretch
