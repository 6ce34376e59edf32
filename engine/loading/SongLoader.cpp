/*
 * Loads a song's stems on background threads and hands the finished set to the message thread,
 * whose callers start, cancel and replace loads without waiting for a slow disk. loadSession()
 * starts one loader thread. Its workers take stems by index and fill one slot each, and run()
 * gathers the slots and posts the result. Posted calls carry a ticket, and a call whose ticket is
 * no longer current is dropped. A stem whose read stops making progress is given up while the
 * others load. Replaced threads are kept in a retiring list until they end, and tracks a phase run
 * may still use are parked meanwhile.
 */
#include "engine/loading/SongLoader.h"
#include "engine/loading/FloatMemoryAudioSource.h"
#include "platform/json/MessageNumbers.h"
#include "engine/loading/TrackLoaderThread.h"

#include "media/LeadPadReader.h"
#include "engine/loading/LocalTrackFile.h"
#include "engine/loading/TrackGains.h"
#include "engine/loading/TrackPitch.h"
#include "core/audio/RemoteUrl.h"
#include "platform/linux/BoundedDownload.h"
#include "platform/linux/DetachedThread.h"
#include "platform/linux/FreedMemory.h"
#include "platform/linux/SystemServices.h"
#include "media/AppAudioFormats.h"
#include "platform/ThreadEnd.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace corvantix::loading
{
    namespace
    {
        juce::String primeros8 (const juce::String& s) { return s.substring (0, 8); }
        bool esHttp (const juce::String& url) { return url.startsWithIgnoreCase ("http"); }

        // Goes by the extension in either case: "/a/Bass.FLAC" counts, while an http address
        // ending in .flac does not, because cargarComprimido() opens a file on disk.
        bool esFlacLocal (const juce::String& url)
        {
            return ! esHttp (url) && url.endsWithIgnoreCase (".flac");
        }
    }

    // Gives absent properties a default, so a message with only some of the keys still yields a
    // usable request.
    SolicitudDeCarga SolicitudDeCarga::desdeMensaje (const juce::var& m)
    {
        SolicitudDeCarga r;
        r.tracks = m.getProperty ("tracks", {});
        r.sections = m.getProperty ("sections", {});
        r.beatmap = m.getProperty ("beatmap", {});
        r.timeSignature = m.getProperty ("timeSignature", {});
        r.peakTracks = m.getProperty ("peakTracks", {});
        using namespace corvantix::json;
        const double bpm = numberOr (m, "bpm", 120.0);
        // Zero, negative and NaN tempos all fail the comparison and become 120, so later divisions
        // by the tempo get a positive number.
        r.bpm = bpm > 0.0 ? bpm : 120.0;
        r.numBars = integerOr (m, "numBars", 800);
        r.songId = m.getProperty ("songId", "").toString();
        r.skipPeaks = flagOr (m, "skipPeaks", false);
        // -1 stands for no requested position; loadSession() then takes the earliest section
        // start, or 0 without sections.
        r.startPositionSec = numberOr (m, "startPositionSec", -1.0);
        r.audioLeadPadSec = juce::jmax (0.0, numberOr (m, "audioLeadPadSec", 0.0));
        r.duration = numberOr (m, "duration", 0.0);
        r.backingDisk = m.getProperty ("backingStore", "").toString() == "disk";
        return r;
    }

    // Walks the list until a local file opens with a positive rate, skipping http stems and files
    // that are missing or unreadable. The bound kUnansweredMs applies to each file and not to the
    // whole walk, since the time stamp is renewed before every open. Without an answer the song
    // takes fallbackSampleRate, or 44100 when that is not positive.
    double SongLoader::TrackLoaderThread::rateOfFirstLocalTrack()
    {
        // The song plays at the rate of the first stem in list order, whatever worker opens first.
        // Asked on a thread of its own: a first stem on a disk that stopped answering leaves the
        // song the fallback rate, and that stem is reported by its worker.
        struct Answer { std::mutex lock; std::condition_variable done; double rate = 0, beat = 0; int at = -1; bool ended = false; };
        // Shared by the asking thread and this one, because this one may give up and return while
        // the other is still inside an open.
        auto answer = std::make_shared<Answer>();
        answer->beat = juce::Time::getMillisecondCounterHiRes();
        auto ask = [this, answer]
        {
            double rate = 0;
            for (int i = 0; i < n && rate <= 0 && ! threadShouldExit(); ++i)
            {
                const auto url = tracks[i].getProperty ("url", "").toString();
                if (esHttp (url)) continue;
                const auto f = archivoLocalExistente (url);
                if (f == juce::File()) continue;
                {
                    // The index and time are written before the open that may hang, so the waiting
                    // side can tell which stem is stuck and since when.
                    const std::lock_guard<std::mutex> g (answer->lock);
                    answer->at = i;
                    answer->beat = juce::Time::getMillisecondCounterHiRes();
                }
                std::unique_ptr<juce::AudioFormatReader> r (owner.formatManager.createReaderFor (f));
                if (r != nullptr && r->sampleRate > 0) rate = r->sampleRate;
            }
            {
                const std::lock_guard<std::mutex> g (answer->lock);
                answer->rate = rate;
                answer->ended = true;
            }
            answer->done.notify_all();
        };
        try
        {
            // The helper uses this object's members, so it is kept in helpers for joinAll() to
            // join before the object goes.
            helpers.emplace_back (ask);
        }
        catch (const std::system_error&)
        {
            // No thread could be started: the question is asked here, and the wait below finds it
            // already ended.
            ask();
        }
        std::unique_lock<std::mutex> g (answer->lock);
        while (! answer->ended && ! threadShouldExit())
        {
            if (juce::Time::getMillisecondCounterHiRes() - answer->beat > kUnansweredMs)
            {
                owner.sendDebugMessage ("TrackLoader: el primer archivo local no responde desde hace "
                                        + juce::String (kUnansweredMs / 1000.0, 0) + " s (disco sin respuesta): la cancion toma la frecuencia de reserva");
                // run() leaves this stem behind at once, so no worker spends a second full wait on
                // it. It stays -1 if no file had been tried yet.
                firstUnanswered = answer->at;
                break;
            }
            // Waits in slices of 20 ms, releasing the lock meanwhile, so that a request to exit
            // and the time bound are both noticed without a notification.
            answer->done.wait_for (g, std::chrono::milliseconds (20));
        }
        if (answer->ended && answer->rate > 0) return answer->rate;
        return params->fallbackSampleRate > 0 ? params->fallbackSampleRate : 44100.0;
    }

    // One thread class serves two kinds of run: with bodyPhasePending set it does the body load
    // and the fill for a song already installed, otherwise it loads a whole song.
    void SongLoader::TrackLoaderThread::run()
    {
        if (threadShouldExit()) return;
        if (bodyPhasePending)
        {
            bodyPhasePending = false;
            runBodyLoad();
            if (! threadShouldExit()) runFillOnly();
            return;
        }
        auto result = std::make_shared<TrackLoadResult>();
        result->tracks = tracks;
        result->peakTracks = peakTracks;
        result->songId = params->songId;
        result->ticket = params->ticket;
        n = tracks.isArray() ? tracks.size() : 0;
        startMs = juce::Time::getMillisecondCounterHiRes();
        // Sized once, before any worker starts. Workers keep references into slots, so the vector
        // must not grow or shrink until joinAll() has returned.
        slots.resize ((size_t) n);
        // Each entry's state goes from 1 (loading) to either 2 (claimed by its worker) or 3 (left
        // behind). Both moves are compare-and-swaps from 1, so just one side gets to report the
        // track.
        watch = std::make_unique<Watch[]> ((size_t) juce::jmax (1, n));
        songRate = rateOfFirstLocalTrack();

        // Bounded by processors, tracks and maxLoadWorkers, and at least one: 8 processors, 12
        // stems and a limit of 6 give 6 workers. An empty list gives one worker, which finds no
        // index and returns.
        const int workers = juce::jmin (juce::SystemStats::getNumCpus(), juce::jmax (1, n), juce::jmax (1, owner.maxLoadWorkers));
        if (firstUnanswered >= 0)
        {
            // It has waited its bound already: left behind before any worker takes it.
            watch[(size_t) firstUnanswered].state.store (1);
            // A last sign of life at 0 lies far enough in the past for the next call to leave the
            // track behind immediately.
            watch[(size_t) firstUnanswered].beat.store (0);
            leaveBehindUnansweredTracks();
        }
        for (int i = 0; i < workers; ++i)
            startWorker();
        // Every track ends, or is left behind in a read of a disk that stopped answering.
        while (! threadShouldExit() && ! abort.load() && workersLeft.load() > 0 && finished.load() < n)
        {
            leaveBehindUnansweredTracks();
            wait (20);
        }
        if (threadShouldExit() || abort.load())
        {
            // An abandoned load posts no result, but its workers still use the slots and this
            // object, so they are joined before run() returns.
            joinAll();
            return;
        }

        double sumOpen = 0, sumRead = 0, pcm = 0, first = 0, last = 0;
        bool any = false;
        for (int i = 0; i < n; ++i)
        {
            // A track left behind is its worker's still: nothing of its slot is read here.
            if (watch[(size_t) i].state.load() == 3) { ++result->failedTracks; continue; }
            // Slots are read in list order, so loadedTracks keeps the song's order however the
            // workers finished.
            auto& s = slots[(size_t) i];
            if (s.track == nullptr) { ++result->failedTracks; continue; }
            // These sums add the times of stems that ran in parallel, so they can exceed the total
            // time of the load.
            sumOpen += s.openMs; sumRead += s.readMs; pcm += s.decodedMb;
            first = any ? juce::jmin (first, s.finishMs) : s.finishMs;
            last = any ? juce::jmax (last, s.finishMs) : s.finishMs;
            any = true;
            result->loadedTracks.push_back (std::move (*s.track));
            // The downloaded bytes travel on with their url. The reader that read them in place
            // was already reset in loadOne().
            if (s.body.getSize() > 0)
                result->downloadedBodies.emplace_back (s.url, std::move (s.body));
        }
        result->sampleRate = songRate;
        const auto built = (int) result->loadedTracks.size();
        const double total = juce::Time::getMillisecondCounterHiRes() - startMs;
        owner.sendDebugMessage ("[LOAD-TIMING] TOTAL song=" + primeros8 (params->songId) + " stems=" + juce::String (built)
                                + " total=" + juce::String (total, 1) + "ms sumOpen=" + juce::String (sumOpen, 1) + "ms sumRead="
                                + juce::String (sumRead, 1) + "ms pcm=" + juce::String (pcm, 1) + "MB workers=" + juce::String (workers)
                                + " sr=" + juce::String ((int) songRate));
        owner.sendDebugMessage ("[LOAD-STAGE] song=" + primeros8 (params->songId) + " stems=" + juce::String (built)
                                + " decodeTotal=" + juce::String ((int) total) + "ms firstStemDone=" + juce::String ((int) first)
                                + "ms lastStemDone=" + juce::String ((int) last) + "ms spread=" + juce::String ((int) (last - first)) + "ms");
        if (threadShouldExit()) return;
        // Posted before the workers are joined, so a stem stuck in a read does not delay the song.
        // The finalizer runs on the message thread, and only if the ticket is still current there.
        owner.post (params->ticket, [result] (SongLoader& o)
        {
            if (o.finalizer) o.finalizer (result);
        });
        // The song plays without a track left behind; its worker ends its read on its own time
        // and this thread, which the loader's release waits for, with it.
        joinAll();
        // The decoders' scratch is free now: its pages go back before the song plays for minutes.
        slots.clear();
        corvantix::memory::trimFreedMemory();
    }

    // Called from run() and leaveBehindUnansweredTracks(), both on the loader thread, so pool
    // needs no lock.
    void SongLoader::TrackLoaderThread::startWorker()
    {
        // Counted before the thread exists; otherwise run() could see zero workers left while one
        // was starting and end its wait too early.
        workersLeft.fetch_add (1);
        try
        {
            pool.emplace_back ([this] { worker(); workersLeft.fetch_sub (1); });
        }
        catch (const std::system_error&)
        {
            // The count is taken back when no thread could be started. With no worker at all run()
            // stops waiting, and the empty slots count as failed tracks.
            workersLeft.fetch_sub (1);
        }
    }

    // Waits without a time limit, because the workers and helpers work on this object's members. A
    // worker in a stuck read holds the loader thread here until that read returns.
    void SongLoader::TrackLoaderThread::joinAll()
    {
        for (auto& t : pool) if (t.joinable()) t.join();
        for (auto& t : helpers) if (t.joinable()) t.join();
    }

    // Must succeed before a worker reports its track or stores the result. False means the loader
    // thread left the track behind first and has already reported it, so the worker drops what it
    // has.
    bool SongLoader::TrackLoaderThread::claim (int index)
    {
        int loading = 1;
        return watch[(size_t) index].state.compare_exchange_strong (loading, 2);
    }

    // Runs on the loader thread about every 20 ms. A track is given up when its worker has shown
    // no sign of life for kUnansweredMs; a slow read that keeps moving renews its beat and is
    // kept.
    void SongLoader::TrackLoaderThread::leaveBehindUnansweredTracks()
    {
        const double now = juce::Time::getMillisecondCounterHiRes();
        for (int i = 0; i < n; ++i)
        {
            auto& w = watch[(size_t) i];
            int loading = 1;
            // The swap decides the race with a worker finishing at this moment: if claim() came
            // first the state is 2, the swap fails and the track stays with its worker.
            if (w.state.load() != 1 || now - w.beat.load() < kUnansweredMs || ! w.state.compare_exchange_strong (loading, 3))
                continue;
            const auto& t = tracks[i];
            const auto id = t.getProperty ("id", "").toString();
            owner.sendDebugMessage ("TrackLoader: la pista " + id + " no responde desde hace " + juce::String (kUnansweredMs / 1000.0, 0)
                                    + " s (disco sin respuesta): la cancion carga sin ella y su lectura termina sola");
            fail (i, id, t.getProperty ("name", "").toString(), t.getProperty ("url", "").toString(), "disco sin respuesta: lectura detenida");
            // A replacement keeps the number of useful workers constant, so stuck reads cannot use
            // them all up while stems are still waiting.
            startWorker();   // its worker stays in the read
        }
    }

    void SongLoader::TrackLoaderThread::worker()
    {
        for (;;)
        {
            // The atomic counter hands out each index once, so no two workers share a slot.
            const int index = nextIndex.fetch_add (1);
            if (index >= n || threadShouldExit() || abort.load()) return;
            if (watch[(size_t) index].state.load() == 3) continue;   // left behind already
            // The beat comes before the state. In the other order the loader thread could see a
            // loading track with an old time stamp and give it up at once.
            beat (index);
            watch[(size_t) index].state.store (1);
            try
            {
                loadOne (index);
            }
            catch (const std::bad_alloc&)
            {
                // A track that does not fit in memory is reported and left out; the others load.
                const auto& t = tracks[index];
                // If the track was left behind meanwhile, its failure has been reported and a
                // second report would count it twice in finished.
                if (claim (index))
                    fail (index, t.getProperty ("id", "").toString(), t.getProperty ("name", "").toString(),
                          t.getProperty ("url", "").toString(), "sin-memoria");
            }
        }
    }

    // Called once for each track that ends, loaded or failed, since run() waits for finished to
    // reach n. The index sent is the order of completion, not the place in the list: the third of
    // 8 to end sends trackIndex 2 and progress 37.
    void SongLoader::TrackLoaderThread::progress()
    {
        const int done = finished.fetch_add (1) + 1;
        juce::DynamicObject::Ptr o = new juce::DynamicObject();
        o->setProperty ("action", "LOAD_PROGRESS");
        o->setProperty ("songId", params->songId);
        o->setProperty ("trackIndex", done - 1);
        o->setProperty ("totalTracks", n);
        o->setProperty ("progress", (int) ((float) done / (float) n * 100.0f));
        const juce::var msg (o.get());
        owner.post (params->ticket, [msg] (SongLoader& l) { l.emit (msg); });
    }

    // The caller must already own the track's outcome, through claim() or the move to state 3. It
    // ends in progress(), so a failed track also brings the load nearer its end.
    void SongLoader::TrackLoaderThread::fail (int, const juce::String& id, const juce::String& name, const juce::String& url, const juce::String& diag)
    {
        juce::Logger::writeToLog ("TrackLoader: FAILED track " + id + " (" + name + ") url=[" + url + "] " + diag);
        juce::DynamicObject::Ptr o = new juce::DynamicObject();
        o->setProperty ("action", "TRACK_LOAD_ERROR");
        o->setProperty ("songId", params->songId);
        o->setProperty ("trackId", id);
        o->setProperty ("trackName", name);
        o->setProperty ("url", url);
        o->setProperty ("urlB64", juce::Base64::toBase64 (url.toRawUTF8(), url.getNumBytesAsUTF8()));
        o->setProperty ("diag", diag);
        const juce::var msg (o.get());
        owner.post (params->ticket, [msg] (SongLoader& l) { l.emit (msg); });
        progress();
    }

    // Returns null for anything it cannot open, and loadOne() turns that into a reported failure.
    // Only the http branch fills body; a local file is read from disk and leaves it empty.
    std::unique_ptr<juce::AudioFormatReader> SongLoader::TrackLoaderThread::createReader (const juce::String& url, juce::MemoryBlock& body, int index)
    {
        // A relative path is a file of the development front end, served on this machine.
        auto target = url;
        // For example "stems/a.flac" becomes developmentBaseUrl plus "/stems/a.flac", while an
        // absolute path such as "/srv/a.flac" stays as it is.
        if (! url.startsWith ("http") && ! url.startsWith ("file") && ! url.contains ("://") && ! juce::File::isAbsolutePath (url))
            target = owner.developmentBaseUrl + (url.startsWith ("/") ? "" : "/") + url;
        if (! esHttp (target))
        {
            if (target.contains ("://") && ! target.startsWith ("file://"))
            {
                juce::Logger::writeToLog ("TrackLoader: BLOCKED remote URL (dato corrupto): " + url);
                return nullptr;
            }
            const auto f = archivoLocalExistente (target);
            if (f == juce::File()) return nullptr;
            return std::unique_ptr<juce::AudioFormatReader> (owner.formatManager.createReaderFor (f));
        }
        // Only this machine is asked for audio; a library's stems are files under the storage root.
        const bool web = target.startsWithIgnoreCase ("http://") || target.startsWithIgnoreCase ("https://");
        // esHttp() accepts any text that begins with "http", so the complete scheme is required
        // here: "httpfoo" gets this far and is refused.
        if (! web || corvantix::audio::isBlockedRemoteAudioUrl (target.toStdString()))
        {
            juce::Logger::writeToLog ("TrackLoader: BLOCKED remote URL (dato corrupto): " + url);
            return nullptr;
        }
        juce::Logger::writeToLog ("TrackLoader: Downloading: " + target);
        const auto outcome = corvantix::net::downloadBounded (target, body, {}, [this, index] (juce::int64)
        {
            beat (index);   // a download that moves is not a stuck disk
            return ! threadShouldExit() && ! abort.load();
        });
        if (outcome == corvantix::net::DownloadOutcome::noStream)
        {
            juce::Logger::writeToLog ("TrackLoader: Failed to create InputStream for: " + target);
            return nullptr;
        }
        if (outcome != corvantix::net::DownloadOutcome::ok)
        {
            juce::Logger::writeToLog ("TrackLoader: descarga rechazada (" + juce::String (corvantix::net::describe (outcome)) + "): " + target);
            return nullptr;
        }
        // The stream reads body in place without a copy, so body has to stay put and unchanged for
        // as long as the reader lives.
        auto reader = std::unique_ptr<juce::AudioFormatReader> (
            owner.formatManager.createReaderFor (std::make_unique<juce::MemoryInputStream> (body, false)));
        // Bytes in no known format are dropped now and do not occupy the slot for the rest of the
        // load.
        if (reader == nullptr)
            body.reset();
        return reader;
    }

    // Opens the file by itself, apart from the reader loadOne() holds. On false the stream is left
    // without a source, which is what sends loadOne() on to a full decode.
    bool SongLoader::TrackLoaderThread::cargarComprimido (TrackStream& stream, const juce::String& url)
    {
        const juce::File file (rutaLocal (url));
        juce::String resumen;
        auto src = owner.fuenteComprimidaDesdeArchivo (file, true, 1.0, params->residentStarts, params->startPositionSec, &resumen,
                                                       { 0, 0.0, true }, *params);
        if (src == nullptr) return false;
        owner.sendDebugMessage ((src->esCuerpoEnDisco() ? "[E3.6] pista desde DISCO | " : "[E3.2] pista comprimida en RAM | ") + resumen);
        stream.source = std::move (src);
        return true;
    }

    // Runs on a worker and ends in one of three ways: the track stored in its slot, a failure
    // reported, or a silent return because the load is ending or went on without it. Before
    // claim() succeeds it may only write timings and its own data, which run() does not read for a
    // track left behind.
    void SongLoader::TrackLoaderThread::loadOne (int index)
    {
        const auto& t = tracks[index];
        const auto id = t.getProperty ("id", "").toString();
        const auto url = t.getProperty ("url", "").toString();
        const auto name = t.getProperty ("name", "").toString();
        auto instrumentType = t.getProperty ("instrumentType", "").toString();
        // The default is set before trackPitchOf() and both copies of the type use it, so an
        // untyped track is treated as melodic throughout.
        if (instrumentType.isEmpty()) instrumentType = "MELODIC";
        auto& slot = slots[(size_t) index];
        slot.url = url;

        const double t0 = juce::Time::getMillisecondCounterHiRes();
        auto reader = wrapWithLeadPad (createReader (url, slot.body, index), params->audioLeadPadSec);
        // The open may have taken long; a fresh time stamp gives the decode its own full
        // allowance.
        beat (index);
        slot.openMs = juce::Time::getMillisecondCounterHiRes() - t0;
        if (threadShouldExit()) return;
        if (reader == nullptr || reader->lengthInSamples <= 0 || reader->numChannels == 0)
        {
            // Both failures below report the track, so it is claimed once here for the two of
            // them.
            if (! claim (index)) return;   // the load went on without it
        }
        if (reader == nullptr)
        {
            juce::String diag = "reader=null";
            const auto path = rutaLocal (url);
            if (juce::File::isAbsolutePath (path))
            {
                const juce::File f (path);
                // Tells three causes apart: the file is missing, it is not a regular file, or it
                // is there but could not be opened as audio. The size shows an empty file as
                // size=0.
                diag = ! f.exists()                   ? "exists=NO path=" + path
                       : ! files::isRegularFile (f) ? "exists=YES regular=NO path=" + path
                                                    : "exists=YES size=" + juce::String (f.getSize()) + " path=" + path;
            }
            fail (index, id, name, url, diag);
            return;
        }
        if (reader->lengthInSamples <= 0 || reader->numChannels == 0)
        {
            fail (index, id, name, url, "sin-audio");
            return;
        }

        auto stream = std::make_unique<TrackStream>();
        stream->url = url;
        const double tRead = juce::Time::getMillisecondCounterHiRes();
        // Integer samples of up to 16 bits fit in int16 at 2 bytes each; 24-bit and floating-point
        // stems go through float at 4 bytes.
        const bool int16Capable = reader->bitsPerSample >= 1 && reader->bitsPerSample <= 16 && ! reader->usesFloatingPointData;
        // The margin of half a hertz ignores rounding in a file's rate: 44100.2 counts as 44100,
        // while 48000 does not. Only the float branch converts rates, so a stem at another rate
        // skips both 16-bit paths.
        const bool otherRate = std::abs (reader->sampleRate - songRate) > 0.5;
        juce::String fmt = "int16";
        int factor = 2;
        bool ok = true;
        bool attempted = false;

        if (int16Capable && ! otherRate && esFlacLocal (url) && ! owner.holdDecodedInMemory)
        {
            attempted = true;
            // A false here is not the track's end: the source is still null, so the next branch
            // decodes the whole stem and sets ok again.
            ok = cargarComprimido (*stream, url);
            beat (index);
            if (! ok) owner.sendDebugMessage (juce::String::fromUTF8 ("[E3.2] no se pudo cargar comprimida \xe2\x80\x94 fallback a decode completo | ") + name);
        }
        if (stream->source == nullptr && int16Capable && ! otherRate)
        {
            stream->int16Channels = std::make_unique<std::vector<Int16Channel>>();
            // The track's beat is passed along because this single call decodes the whole stem,
            // and loadOne() cannot renew it in between.
            ok = decodeWholeToInt16 (*reader, url, *stream->int16Channels, this, 131072, &watch[(size_t) index].beat);
        }
        else if (stream->source == nullptr)
        {
            // Wider samples, or a stem at another rate than the song: decoded as float, and
            // converted to the song's rate so every stem plays at the same speed.
            fmt = "float32"; factor = 4;
            const int ch = (int) reader->numChannels;
            const auto frames = reader->lengthInSamples;
            // Room for the whole stem is taken at once; an allocation that fails surfaces as
            // bad_alloc and is handled in worker().
            juce::AudioBuffer<float> decoded (ch, (int) frames);
            ok = true;
            // Reading in blocks lets the loop notice an exit request and renew the beat: 300000
            // frames are read as 131072, 131072 and 37856.
            for (juce::int64 at = 0; at < frames && ok; at += 131072)
            {
                if (threadShouldExit()) { ok = false; break; }
                const int count = (int) juce::jmin ((juce::int64) 131072, frames - at);
                ok = reader->read (&decoded, (int) at, count, at, true, true);
                beat (index);
            }
            if (ok && otherRate && reader->sampleRate > 0)
            {
                const double ratio = reader->sampleRate / songRate;
                // Rounded up so the last part of a frame is kept: 960001 frames at 96000 Hz in a
                // 48000 Hz song have ratio 2 and give 480001 frames.
                const int outFrames = (int) std::ceil ((double) frames / ratio);
                auto out = std::make_unique<juce::AudioBuffer<float>> (ch, outFrames);
                for (int c = 0; c < ch; ++c)
                {
                    // The interpolator remembers past samples, so each channel has its own;
                    // sharing one would carry the end of one channel into the next. With the last
                    // argument 0 it is fed silence past the end of the input.
                    juce::LagrangeInterpolator interp;
                    interp.process (ratio, decoded.getReadPointer (c), out->getWritePointer (c), outFrames, (int) frames, 0);
                }
                stream->floatBuffer = std::move (out);
            }
            else
            {
                // Already at the song's rate, or a failed read: the buffer is moved without a
                // copy, and a failed one is discarded below with the stream.
                stream->floatBuffer = std::make_unique<juce::AudioBuffer<float>> (std::move (decoded));
            }
        }
        juce::ignoreUnused (attempted);

        slot.readMs = juce::Time::getMillisecondCounterHiRes() - tRead;
        // The size the stem has when decoded, also for one kept compressed. Four minutes of 16-bit
        // stereo at 44100 Hz are 10584000 frames, or 40.37 MB.
        slot.decodedMb = (double) reader->lengthInSamples * reader->numChannels * factor / 1048576.0;
        slot.finishMs = juce::Time::getMillisecondCounterHiRes() - startMs;
        owner.sendDebugMessage ("[LOAD-TIMING] stem " + juce::String (index + 1) + "/" + juce::String (n) + " \"" + name + "\" open="
                                + juce::String (slot.openMs, 1) + "ms read=" + juce::String (slot.readMs, 1) + "ms pcm="
                                + juce::String (slot.decodedMb, 2) + "MB fmt=" + fmt + " finishedAt=" + juce::String ((int) slot.finishMs) + "ms");
        // The reader may be reading slot.body, which run() moves away once the track is counted,
        // so it has to go before that.
        reader.reset();
        // The flag also stops the other workers from taking new stems and makes run() end without
        // posting a result.
        if (threadShouldExit()) { abort.store (true); return; }
        // The expensive work is done, and from here the loader thread can no longer give the track
        // up. If it already has, the decoded stream is freed on return.
        if (! claim (index)) return;   // the load went on without it
        if (! ok)
        {
            // A stem that does not decode is reported and left out; the rest of the song loads.
            fail (index, id, name, url, "decode-failed");
            return;
        }

        if (stream->source == nullptr)
        {
            if (stream->int16Channels != nullptr)
            {
                stream->int16Complete = true;
                // The source gets a plain pointer to the channels, so the stream that owns both
                // must keep them together.
                stream->source = std::make_unique<Int16MemoryAudioSource> (stream->int16Channels.get());
            }
            else
            {
                // Not looping: a track ends with the song instead of starting over.
                stream->source = std::make_unique<FloatMemoryAudioSource> (*stream->floatBuffer, false);
            }
        }
        // Takes a raw pointer to the source, so the source has to be chosen first and must not be
        // replaced afterwards without rebuilding this stage.
        stream->gainStage = std::make_unique<SmoothedGainAudioSource> (stream->source.get());
        stream->conFiltros = corvantix::json::flagOr (t, "conFiltros", false);
        // Without the property the stream keeps its default levelling; a missing value is not read
        // as 0 dB.
        if (t.hasProperty ("nivelacionDb"))
        {
            stream->nivelacion = gananciaDeNivelacion (corvantix::json::number (t, "nivelacionDb"));
        }
        // The source, gain stage, filter flag and levelling are already in place when the stream
        // is passed on; keep new settings of that kind above this call.
        armarLaSalidaDeLaPista (*stream);
        const float gain = gananciaDesdeDb (corvantix::json::floatNumber (t, "volume"));
        stream->gainStage->setGain (gain, 0.0f);
        stream->gain = gain;
        const auto pitch = trackPitchOf (instrumentType, t);
        stream->isPercussive = pitch.isPercussive;
        stream->instrumentType = instrumentType;
        stream->skipTranspose = pitch.skipTranspose;
        stream->busOverride = t.getProperty ("busOverride", "").toString();

        auto loaded = std::make_unique<LoadedTrack>();
        loaded->id = id;
        loaded->instrumentType = instrumentType;
        loaded->skipTranspose = stream->skipTranspose;
        loaded->busOverride = stream->busOverride;
        // The fields above are copied from the stream before this move empties the pointer.
        loaded->stream = std::move (stream);
        slot.track = std::move (loaded);
        // Comes after the slot is filled: once finished reaches n, run() reads the slots without a
        // lock.
        progress();
    }

    //==============================================================================
    SongLoader::SongLoader()
    {
        corvantix::memory::returnLargeBlocksToTheSystem();
        corvantix::registerAppAudioFormats (formatManager);
        availableMemoryProbe = [] { return (juce::int64) corvantix::mac::memoriaDisponibleBytes(); };
        totalMemoryProbe = [] { return (juce::int64) corvantix::mac::memoriaTotalBytes(); };
        readAhead.startThread();
        readAhead.addTimeSliceClient (&readAheadPriority);
        // The timer's callback uses this object directly, which is why the destructor stops the
        // timer before anything else.
        reaper.callback = [this] { reapRetiredLoaders(); };
    }

    // The order matters. Weak references are cleared first, so calls still queued find no loader.
    // Every thread is asked to end before the first is destroyed, so they wind down side by side.
    // Parked tracks go after the phase threads that may point at them, and the read-ahead thread
    // ends last.
    SongLoader::~SongLoader()
    {
        reaper.stopTimer();
        masterReference.clear();
        if (loader != nullptr) corvantix::threads::askToEnd (*loader);
        if (phaseRunner != nullptr) corvantix::threads::askToEnd (*phaseRunner);
        for (auto& r : retiring) corvantix::threads::askToEnd (*r);
        loader.reset();
        phaseRunner.reset();
        retiring.clear();
        parkedTracks.clear();
        {
            std::map<juce::uint64, std::function<void (SongLoader&)>> undelivered;
            {
                const std::lock_guard<std::mutex> l (postedLock);
                // Undelivered calls can hold a whole song's tracks. They are swapped out under the
                // lock and destroyed after it is released, once the loader threads can post no
                // more.
                undelivered.swap (posted);
            }
        }
        corvantix::threads::askToEnd (readAhead);   // woken: it would sleep out its wait first
        // Waits as long as it takes, logging once a second, because the thread is never killed in
        // the middle of a read.
        while (! readAhead.waitForThreadToExit (1000))
            juce::Logger::writeToLog ("SongLoader: esperando al hilo de lectura anticipada");
    }

    // The pointers are borrowed from loader, phaseRunner and retiring, and hold only until one of
    // those changes.
    std::vector<SongLoader::TrackLoaderThread*> SongLoader::threadsAlive() const
    {
        std::vector<TrackLoaderThread*> alive;
        for (auto* t : { loader.get(), phaseRunner.get() })
            if (t != nullptr && t->isThreadRunning()) alive.push_back (t);
        for (const auto& t : retiring)
            if (t->isThreadRunning()) alive.push_back (t.get());
        return alive;
    }

    // Returns a token that counts as one borrower until its last copy is gone. The shared pointer
    // holds null yet still runs its deleter, so a holder must keep it and not test it for null.
    std::shared_ptr<void> SongLoader::lend()
    {
        lent->fetch_add (1);
        return std::shared_ptr<void> (nullptr, [l = lent] (void*) { l->fetch_sub (1); });
    }

    // Takes ownership and returns true when the loader was freed here within waitMs. False means
    // something was still using it, and it was handed to a detached thread or left allocated.
    bool SongLoader::release (std::unique_ptr<SongLoader> l, int waitMs)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        if (l == nullptr) return true;
        l->reaper.stopTimer();
        l->masterReference.clear();   // what its threads post from now on is dropped
        for (auto* t : l->threadsAlive()) corvantix::threads::askToEnd (*t);
        // One deadline for all waits together: with 2000 ms, a first thread that takes 1500 leaves
        // at most 500 for the next.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, waitMs);
        for (auto* t : l->threadsAlive())
        {
            const auto left = (int) (deadline - juce::Time::getMillisecondCounterHiRes());
            if (left > 0) t->waitForThreadToExit (left);
        }
        // A thread it was lent to ends its reading on its own time, as the loader's own do.
        for (int spin = 0; l->threadsAlive().empty() && l->lent->load() > 0 && juce::Time::getMillisecondCounterHiRes() < deadline; ++spin)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        const auto stuck = l->threadsAlive().size();
        if (! l->inUse())
        {
            l.reset();
            return true;
        }
        juce::Logger::writeToLog ("TrackLoader: " + juce::String ((int) stuck) + " hilo(s) siguen en una lectura al cerrar (disco sin respuesta); "
                                  "se dejan terminar solos, nunca se espera ni se mata");
        // Joining them could hold the quit for as long as the disk hangs.
        auto keeper = std::make_shared<std::unique_ptr<SongLoader>> (std::move (l));
        // The loader sits in a shared holder because a lambda that owns a unique_ptr could not be
        // copied. Its destructor then runs on the detached thread, with the timer and weak
        // references already dealt with above.
        const bool launched = corvantix::threads::launchDetached ([keeper]
        {
            while ((*keeper)->inUse())
                std::this_thread::sleep_for (std::chrono::milliseconds (50));
            keeper->reset();
        });
        if (! launched)
            (void) keeper->release();   // no thread to free it: it stays until the process ends
        return false;
    }

    // May be called from any thread. Unlike post() it carries no ticket, so lines from a replaced
    // load still reach the page.
    void SongLoader::sendDebugMessage (const juce::String& text)
    {
        juce::Logger::writeToLog (text);
        juce::DynamicObject::Ptr o = new juce::DynamicObject();
        o->setProperty ("action", "DEBUG_LOG");
        o->setProperty ("message", text);
        o->setProperty ("messageB64", juce::Base64::toBase64 (text.toRawUTF8(), text.getNumBytesAsUTF8()));
        const juce::var msg (o.get());
        // Never creates the message manager: without one the line is only logged.
        if (juce::MessageManager::existsAndIsCurrentThread()) { emit (msg); return; }
        juce::MessageManager::callAsync ([weak = self, msg] { if (auto* l = weak.get()) l->emit (msg); });
    }

    // The queued message carries only a key, while the function itself waits in posted. So the
    // loader owns undelivered results and can free them in its destructor, without depending on
    // when the message queue is emptied.
    void SongLoader::post (int ticket, std::function<void (SongLoader&)> fn)
    {
        juce::uint64 key;
        {
            const std::lock_guard<std::mutex> l (postedLock);
            key = ++lastPosted;
            posted.emplace (key, std::move (fn));
        }
        juce::MessageManager::callAsync ([weak = self, ticket, key]
        {
            auto* l = weak.get();
            if (l == nullptr) return;
            std::function<void (SongLoader&)> delivered;
            {
                const std::lock_guard<std::mutex> g (l->postedLock);
                const auto it = l->posted.find (key);
                if (it == l->posted.end()) return;
                // Taken out under the lock but run after it is released, so the function may
                // itself call post(), which takes the same lock.
                delivered = std::move (it->second);
                l->posted.erase (it);
            }
            // Compared at delivery and not when posting, so a load cancelled while its message was
            // queued is still caught.
            if (ticket != l->loadTicket)
            {
                juce::Logger::writeToLog ("finalizeTrackLoad: ABORTING - superseded (ticket " + juce::String (ticket) + " vs "
                                          + juce::String (l->loadTicket) + ")");
                return;
            }
            delivered (*l);
        });
    }

    bool SongLoader::isLoading() const { return loader != nullptr && loader->isThreadRunning(); }

    // Frees what no longer has a thread behind it. The timer repeats this every 250 ms for as long
    // as something is left, and stops when both lists are empty.
    void SongLoader::reapRetiredLoaders()
    {
        retiring.erase (std::remove_if (retiring.begin(), retiring.end(), [] (const auto& t) { return ! t->isThreadRunning(); }),
                        retiring.end());
        if (! arePhasesRunning())
            parkedTracks.clear();
        if (retiring.empty() && parkedTracks.empty())
            reaper.stopTimer();
        else if (! reaper.isTimerRunning())
            reaper.startTimer (250);
    }

    // Leaves the caller's pointer null, ready for a new thread. Callers follow up with
    // reapRetiredLoaders(), which starts the timer that later frees the retired one.
    void SongLoader::retire (std::unique_ptr<TrackLoaderThread>& thread)
    {
        if (thread == nullptr) return;
        // Never waited for here: a load's results carry an old ticket and are dropped, and a
        // phase run ends at its next check of the exit request.
        corvantix::threads::askToEnd (*thread);
        retiring.push_back (std::move (thread));
    }

    void SongLoader::cancel()
    {
        // Raised before anything else, so that results and progress the old load has already
        // queued no longer match.
        ++loadTicket;
        retire (loader);
        reapRetiredLoaders();
    }

    // Counts retired phase runs too: a run that was only asked to end may still be using its
    // tracks.
    bool SongLoader::arePhasesRunning() const
    {
        if (phaseRunner != nullptr && phaseRunner->isThreadRunning()) return true;
        return std::any_of (retiring.begin(), retiring.end(), [] (const auto& t) { return t->runsPhases() && t->isThreadRunning(); });
    }

    // Leaves loadTicket alone, unlike cancel(), so calls already posted for the current song still
    // arrive.
    void SongLoader::startFillOnly (std::vector<FillJob> fills, std::vector<CuerpoJob> bodies, const juce::String& songId,
                                    double audioLeadPadSec)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        // An older run is only asked to end: the message thread never waits for it. The tracks
        // it points at belong to the song now playing, which stays installed.
        retire (loader);
        retire (phaseRunner);
        phaseRunner = std::make_unique<TrackLoaderThread> (*this, std::move (fills), std::move (bodies), songId, audioLeadPadSec,
                                                           rellenoEstimadoSec);
        phaseRunner->startThread (juce::Thread::Priority::low);
        reapRetiredLoaders();
    }

    // Waits at most waitMs in total, also for phase runs retired earlier. False means one is still
    // running and may still use its tracks; with 0 it asks and reports without waiting.
    bool SongLoader::stopPhases (int waitMs)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        retire (phaseRunner);
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax (0, waitMs);
        for (auto& t : retiring)
        {
            if (! t->runsPhases()) continue;
            corvantix::threads::askToEnd (*t);
            const auto left = (int) (deadline - juce::Time::getMillisecondCounterHiRes());
            if (left > 0) t->waitForThreadToExit (left);
        }
        reapRetiredLoaders();
        return ! arePhasesRunning();
    }

    // A phase run holds plain pointers to tracks, so while one is running the track is parked and
    // not freed. Without one, the parameter frees it on return.
    void SongLoader::releaseTrack (std::unique_ptr<TrackStream> track)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        if (track == nullptr || ! arePhasesRunning()) return;   // freed here
        parkedTracks.push_back (std::move (track));
        reapRetiredLoaders();
    }

    // Returns the ticket of the new load. The current one is cancelled even if the new request
    // turns out to have no track list.
    int SongLoader::loadSession (const SolicitudDeCarga& r)
    {
        currentLoadingSongId = r.songId;
        // Has to come before the ticket is copied into the parameters below, because it is what
        // raises it.
        cancel();
        retire (phaseRunner);   // the phases served the song this load replaces
        auto p = std::make_shared<ParametrosDeCarga>();
        p->ticket = loadTicket;
        p->songId = r.songId;
        p->audioLeadPadSec = r.audioLeadPadSec;
        p->reSiembraEstimada = reSiembraEstimada;
        p->fallbackSampleRate = outputSampleRate;
        const int n = r.tracks.isArray() ? r.tracks.size() : 0;
        admitirCarga (*p, n, r.duration, r.tracks, r.sections, r.backingDisk);
        current = p;

        // No list means no thread: an empty session is announced at once, before this call
        // returns. An empty array is different and goes through a loader that finds no tracks.
        if (! r.tracks.isArray())
        {
            juce::Logger::writeToLog ("AudioEngine: loadSession - tracks is not an array");
            juce::DynamicObject::Ptr o = new juce::DynamicObject();
            o->setProperty ("action", "SESSION_LOADED");
            o->setProperty ("trackCount", 0);
            o->setProperty ("sampleRate", outputSampleRate);
            o->setProperty ("audioDuration", 0.0);
            o->setProperty ("songId", r.songId);
            emit (juce::var (o.get()));
            return loadTicket;
        }
        juce::Logger::writeToLog ("AudioEngine: Starting async load of " + juce::String (n) + " tracks...");
        // This and the start position are written before startThread(), since the loader's workers
        // read the parameters without a lock.
        p->residentStarts = iniciosResidentesDe (r.sections);
        double firstSection = 0.0;
        bool haveFirst = false;
        if (r.sections.isArray())
            for (const auto& s : *r.sections.getArray())
                if (s.hasProperty ("startTime"))
                {
                    const double st = corvantix::json::number (s, "startTime");
                    // Takes the smallest start time, as the sections need not be in order: starts
                    // of 12.0 and 4.5 give 4.5.
                    firstSection = haveFirst ? juce::jmin (firstSection, st) : st;
                    haveFirst = true;
                }
        // The later of the two wins. With a first section at 4.5, a request of -1 or 2 becomes 4.5
        // and one of 30 stays 30; without sections -1 becomes 0.
        p->startPositionSec = juce::jmax (r.startPositionSec, firstSection);
        loader = std::make_unique<TrackLoaderThread> (*this, p, r.tracks, r.peakTracks);
        loader->startThread();
        return loadTicket;
    }

}
