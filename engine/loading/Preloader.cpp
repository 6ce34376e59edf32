/*
 * Loads a song's stems on a background thread into a session that is handed to the message thread
 * when complete. Starting a preload first stops the previous run, because the run reads the shared
 * request without a lock. The run shares the stems among short-lived workers, each decoding into
 * its own slot, then joins them, gathers the slots in order, stretches the tracks if needed and
 * mixes the count overlay. Stops are cooperative: each stage checks the thread's exit flag. Events
 * and results are posted to the message thread, where they are dropped if the preloader is gone.
 */
#include "engine/loading/Preloader.h"
#include "platform/json/MessageNumbers.h"

#include "engine/loading/CountOverlayBuffer.h"
#include "engine/loading/CountOverlayDump.h"
#include "engine/loading/FillPhases.h"
#include "media/LeadPadReader.h"
#include "engine/loading/LocalTrackFile.h"
#include "engine/loading/SongLoader.h"
#include "engine/loading/TrackGains.h"
#include "engine/loading/TrackPitch.h"
#include "engine/stretch/OfflineStretchProcessor.h"
#include "engine/stretch/StreamingPlanners.h"
#include "platform/linux/UsableCores.h"

#include <cmath>
#include <mutex>
#include <thread>

namespace corvantix::loading
{
    namespace
    {
        // Decoding, head alignment and the filled-region bitmap all go by this size. The stretch
        // phase has the same value in a constant of its own, so the two should change together.
        constexpr juce::int64 kRegion = 131072;

        juce::String id8 (const juce::String& id) { return id.substring (0, 8); }
        juce::var object (std::initializer_list<std::pair<const char*, juce::var>> keys) { return Preloader::eventObject (keys); }

        /** One stem's slot of a run; each worker writes only the slots it claimed. */
        struct Slot
        {
            PreloadedTrack track;
            // Set as the last step of a successful decode. A slot whose file could not be opened
            // keeps false and is left out of the session.
            bool kept = false;
            double openMs = 0, readMs = 0, pcmMb = 0;
        };
    }

    void copyFilledRegions (const FilledRegionBitmap& from, FilledRegionBitmap& to)
    {
        // The target takes over the source's length and block size first, because a block number
        // means the same frames only when both are divided alike.
        to.reset (from.totalFrames, from.blockFrames);
        for (juce::int64 b = 0; b < from.numBlocks; ++b)
            if (from.isMarked (b)) to.mark (b);
    }

    Preloader::Preloader (juce::AudioFormatManager& formats) : juce::Thread ("Preloader"), formatManager (formats) {}

    Preloader::~Preloader()
    {
        // Comes before the wait, so callbacks already queued on the message thread find the flag
        // down and leave this object alone.
        alive->store (false);
        signalThreadShouldExit();
        // Never killed: its workers write into the run's own stack.
        while (! waitForThreadToExit (5000))
            juce::Logger::writeToLog ("Preloader: still stopping at shutdown, waiting");
    }

    // Allows one run at a time. The old run has to end before the request is replaced, since its
    // workers hold references into it; this can block the message thread for up to 5 + 10 seconds.
    // The return value says whether the new run started.
    bool Preloader::startPreloading (PreloadRequest r)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        signalThreadShouldExit();
        if (isThreadRunning() && ! waitForThreadToExit (5000))
        {
            juce::Logger::writeToLog ("Preloader: WARNING - old thread still running after 5s (guard UAF) - retry 10s");
            if (! waitForThreadToExit (10000))
            {
                juce::Logger::writeToLog ("Preloader: ERROR - old thread still running after 15s. Aborting NEW preload (no force-kill: sus workers escriben en su stack).");
                // Names the new song, whose preload is given up here. The request of the old run
                // stays as it is, because that run is still reading it.
                postEvent (object ({ { "action", "PRELOAD_FAILED" }, { "songId", r.songId }, { "cacheOnly", r.cacheOnly }, { "reason", "preempt-timeout" } }));
                return false;
            }
        }
        // The stretch phase lowers this further according to cores and tracks; here it is just
        // kept between 1 and 32.
        r.stretchWorkers = juce::jlimit (1, 32, r.stretchWorkers);
        request = std::move (r);
        return startThread (juce::Thread::Priority::low);
    }

    // One worker per track, up to the number of cores and at most 8, or 4 when yielding. Twelve
    // tracks on 16 cores give 8, or 4 when yielding; three tracks give 3 either way. No tracks
    // still gives 1.
    int Preloader::planWorkers (int tracks, int processors, bool yielding)
    {
        const int requested = juce::jmax (1, juce::jmin (processors, juce::jmax (1, tracks), 8));
        return yielding ? juce::jmin (requested, 4) : requested;
    }

    // Turns the request's head, in seconds, into a frame range at the given rate. The stretch
    // phase passes a rate divided by the tempo ratio to get frames of the render. The range can
    // come out empty or reversed when the start is past the last frame, so callers test end >
    // start before decoding.
    void Preloader::computeHeadBounds (const PreloadRequest& r, double fillEstimateSec, double sampleRate, juce::int64 totalFrames,
                                       juce::int64& start, juce::int64& end)
    {
        const double sr = sampleRate > 0 ? sampleRate : 44100.0;
        // A negative start means the beginning of the song, and a length of zero or less means 4
        // seconds.
        double hs = r.headStartSec >= 0 ? r.headStartSec : 0.0;
        double he = hs + (r.headLengthSec > 0 ? r.headLengthSec : 4.0);
        if (r.countOverlayEndSec > 0)
        {
            // Widens the head so that it also covers the count overlay, which is mixed from these
            // same samples. A head of 10 to 14 s with an overlay of 8 to 12 s becomes 8 to 14 s.
            hs = juce::jmin (juce::jmax (r.countOverlayStartSec, 0.0), hs);
            he = juce::jmax (r.countOverlayEndSec, he);
        }
        const double length = corvantix::streaming::largoDeCabecitaConMargen (he - hs, fillEstimateSec);
        // The start is not limited to the song's length, while the end is. With 100000 frames and
        // a start at 200000, the end stays at 100000, even after the fallback below.
        start = juce::jmax ((juce::int64) 0, (juce::int64) (juce::jmax (hs, 0.0) * sr));
        end = juce::jmin ((juce::int64) ((hs + length) * sr + 0.5), totalFrames);
        if (end <= start)
            end = juce::jmin (start + (juce::int64) (sr * 4), totalFrames);
    }

    // Runs fn later on the message thread. The lambda carries its own copy of the alive pointer
    // and checks it before touching the preloader, which may have been destroyed in the meantime.
    void Preloader::post (std::function<void (Preloader&)> fn)
    {
        juce::MessageManager::callAsync ([self = this, vivo = alive, fn = std::move (fn)]
        {
            if (vivo->load()) fn (*self);
        });
    }

    void Preloader::postEvent (const juce::var& message)
    {
        // The sink is looked up at delivery on the message thread, so worker threads do not touch
        // it.
        post ([message] (Preloader& p) { if (p.eventSink) p.eventSink (message); });
    }

    // The phase tells the receiver how far the run had come when it was stopped.
    void Preloader::aborted (const char* phase)
    {
        postEvent (object ({ { "action", "PRELOAD_ABORTED" }, { "songId", request.songId }, { "cacheOnly", request.cacheOnly }, { "phase", phase } }));
    }

    // Returns null for a refused address, a file that is not there and a format nobody can read
    // alike. Callers have to check for it, which works through wrapWithLeadPad() too.
    std::unique_ptr<juce::AudioFormatReader> Preloader::openReader (const juce::String& url)
    {
        // Stems are local library files; remote addresses are refused, never fetched.
        if (url.startsWithIgnoreCase ("http") || (url.contains ("://") && ! url.startsWith ("file://")))
        {
            juce::Logger::writeToLog ("Preloader: BLOCKED remote URL (dato corrupto): " + url);
            return nullptr;
        }
        const auto file = archivoLocalExistente (url);
        // An empty File is how the lookup says that no local file exists.
        if (file == juce::File()) return nullptr;
        return std::unique_ptr<juce::AudioFormatReader> (formatManager.createReaderFor (file));
    }

    juce::var Preloader::eventObject (std::initializer_list<std::pair<const char*, juce::var>> keys)
    {
        // The Ptr keeps the object alive while it is filled; the returned var then holds its own
        // reference. A key given twice keeps the last value.
        juce::DynamicObject::Ptr o = new juce::DynamicObject();
        for (const auto& [k, v] : keys) o->setProperty (k, v);
        return juce::var (o.get());
    }

    // Runs after the stretch phase, so the mix is made from the samples that will be played. If no
    // mix can be made, the session simply goes on without an overlay buffer.
    void Preloader::premixCountOverlay (PreloadedSession& session)
{
    // The overlap transition then finds the music of the count region already mixed.
    const auto& r = request;
    auto buffer = buildCountOverlayBuffer (session, r.countOverlayStartSec, r.countOverlayEndSec, CountOverlayPart::Music,
                                           [this] (const juce::String& t) { juce::Logger::writeToLog (t); });
    const auto region = "region=[" + juce::String (r.countOverlayStartSec, 2) + ".." + juce::String (r.countOverlayEndSec, 2) + "]s";
    if (buffer == nullptr)
    {
        debug ("[COUNT-OVERLAY] SKIP song=" + r.songId.substring (0, 8) + juce::String::fromUTF8 (" \xe2\x80\x94 buildCountOverlayBuffer returned null (") + region + ")");
        return;
    }
    // Peak and RMS are worked out for the log line alone; the buffer itself is not changed.
    float peak = 0.0f;
    double sumSquares = 0.0;
    for (int c = 0; c < buffer->getNumChannels(); ++c)
        for (int i = 0; i < buffer->getNumSamples(); ++i)
        {
            const float v = buffer->getSample (c, i);
            peak = juce::jmax (peak, std::abs (v));
            sumSquares += (double) v * v;
        }
    // Taken before the buffer is moved into the session, after which the local pointer is empty.
    const int length = buffer->getNumSamples();
    session.countOverlayStartSec = r.countOverlayStartSec;
    session.countOverlayEndSec = r.countOverlayEndSec;
    session.countOverlayBuffer = std::move (buffer);
    debug ("[COUNT-OVERLAY] pre-mixed song=" + r.songId.substring (0, 8) + " " + region + " samples=" + juce::String (length) + " dur="
           + juce::String (session.sampleRate > 0 ? length / session.sampleRate : 0.0, 2) + "s tracks=" + juce::String ((int) session.tracks.size())
           + " peak=" + juce::String (peak, 4) + " rms=" + juce::String (std::sqrt (sumSquares / juce::jmax (1.0, length * 2.0)), 4));
    // The dump happens only when a folder callback is set and names a folder. It writes from the
    // session's buffer, since the local one has been moved.
    if (const auto folder = overlayDumpFolder ? overlayDumpFolder() : juce::File(); folder != juce::File())
        if (const auto dumped = dumpCountOverlayWav (*session.countOverlayBuffer, session.sampleRate, r.songId, folder); dumped != juce::File())
            debug (juce::String::fromUTF8 ("[COUNT-OVERLAY] dumped WAV \xe2\x86\x92 ") + dumped.getFullPathName());
}

// Works through the stages of one preload. Each way out posts either the finished session or an
// event saying that it failed or was aborted, so the receiver is not left waiting. The session is
// shared with the posted callback, which keeps it alive after this function returns.
void Preloader::run()
    {
        if (threadShouldExit()) { aborted ("inicio"); return; }
        // A reference is enough, since startPreloading() does not replace the request until this
        // thread has ended.
        const PreloadRequest& r = request;
        auto session = std::make_shared<PreloadedSession>();
        session->songId = r.songId;
        session->bpm = r.bpm;
        session->audioLeadPadSec = r.audioLeadPadSec;
        session->sectionsVar = r.sectionsVar;
        session->beatmapVar = r.beatmapVar;
        session->midiCuesVar = r.midiCuesVar;
        session->numBars = r.numBars;
        session->cacheOnly = r.cacheOnly;
        session->tracksVar = r.tracksVar;
        session->peakTracksVar = r.peakTracksVar;
        session->skipPeaks = r.skipPeaks;
        session->tsVar = r.tsVar;
        const double t0 = juce::Time::getMillisecondCounterHiRes();

        // A track list that is not an array counts as empty, and the run then finishes with a
        // session without tracks.
        const int n = r.tracksVar.isArray() ? r.tracksVar.size() : 0;
        // A cache-only preload exists to fill the cache, so if all renders are valid nothing is
        // opened or decoded. The session handed over has the stretch values but no tracks.
        if (r.cacheOnly && isStretched (r) && n > 0 && ! threadShouldExit()
            && cacheAlreadyComplete (r.deviceSampleRate > 0 ? r.deviceSampleRate : 44100.0))
        {
            session->stretchBpm = r.stretchBpm;
            session->stretchSemitones = r.stretchSemitones;
            session->wasPreStretched = true;
            session->cacheOnly = true;
            corvantix::stretch::OfflineStretchProcessor::markCacheUsed (r.songId);
            debug ("[OFFLINE-STRETCH] preload SKIP (cache complete) song=" + id8 (r.songId) + " tracks=" + juce::String (n));
            post ([session] (Preloader& p) { if (p.finished) p.finished (session); });
            return;
        }
        // Without a callback the run does not yield and may use up to 8 workers.
        const bool yielding = yieldToPlayback ? yieldToPlayback() : false;
        const int workers = planWorkers (n, corvantix::threads::usableCores(), yielding);
        // Given its full size up front, because the workers hold references to slots and a growing
        // vector would move them.
        std::vector<Slot> slots ((size_t) n);
        std::atomic<int> nextIndex { 0 }, doneCount { 0 };
        std::atomic<bool> failed { false }, rateSet { false };
        std::mutex rateMutex;
        // Used as the session's rate only if no stem can be opened; otherwise the first opened
        // reader replaces it.
        double workingRate = r.deviceSampleRate > 0 ? r.deviceSampleRate : 44100.0;
        const double fillEstimate = fillEstimateSec.load();

        // Claims stems one by one until none are left. A stem that cannot be opened is reported
        // and skipped, while one that breaks off during decoding fails the whole preload.
        auto worker = [&]
        {
            for (;;)
            {
                const int i = nextIndex.fetch_add (1);
                if (i >= n || threadShouldExit() || failed.load()) return;
                const auto& t = r.tracksVar[i];
                const auto url = t.getProperty ("url", "").toString();
                const auto name = t.getProperty ("name", "").toString();
                const auto trackId = t.getProperty ("id", "").toString();
                // Sends the address both as text and as Base64 of its UTF-8 bytes, so the exact
                // bytes get through even if the text form is altered on the way.
                auto loadError = [&] (const char* diag)
                {
                    postEvent (object ({ { "action", "TRACK_LOAD_ERROR" }, { "songId", r.songId }, { "trackId", trackId }, { "trackName", name },
                                         { "url", url }, { "urlB64", juce::Base64::toBase64 (url.toRawUTF8(), url.getNumBytesAsUTF8()) },
                                         { "diag", diag } }));
                };
                const double tOpen = juce::Time::getMillisecondCounterHiRes();
                // Lengths and positions from here on include the lead-in pad. The stretch phase
                // wraps its originals in the same way, which keeps the two on one time line.
                auto reader = wrapWithLeadPad (openReader (url), r.audioLeadPadSec);
                auto& slot = slots[(size_t) i];
                slot.openMs = juce::Time::getMillisecondCounterHiRes() - tOpen;
                if (threadShouldExit()) return;
                if (reader == nullptr)
                {
                    loadError ("preload: reader=null (archivo faltante o ilegible)");
                    // The slot keeps kept == false and doneCount does not move, so with one of
                    // four files absent the progress ends at 75.
                    continue;
                }
                // The first check avoids the lock once the rate is known, and the second lets just
                // one of several waiting workers set it. workingRate is a plain double, read only
                // after the pool has been joined.
                if (! rateSet.load())
                {
                    std::lock_guard<std::mutex> g (rateMutex);
                    if (! rateSet.load()) { workingRate = reader->sampleRate; rateSet.store (true); }
                }

                auto& tr = slot.track;
                tr.id = trackId;
                tr.url = url;
                tr.instrumentType = t.getProperty ("instrumentType", "").toString();
                // Filled in before the pitch lookup and playsARender(), both of which go by the
                // type.
                if (tr.instrumentType.isEmpty()) tr.instrumentType = "MELODIC";
                const auto pitch = trackPitchOf (tr.instrumentType, t);
                tr.isPercussive = pitch.isPercussive;
                tr.skipTranspose = pitch.skipTranspose;
                tr.volumeDb = (float) corvantix::json::toDouble (t.getProperty ("volume", 0.0), 0.0);   // the level a normal load gives a track without one
                tr.overlayVolumeDb = (float) corvantix::json::toDouble (t.getProperty ("overlayVolumeDb", -999.0), -999.0);
                tr.muted = t.getProperty ("muted", false);
                tr.soloed = t.getProperty ("soloed", false);
                tr.busOverride = t.getProperty ("busOverride", "").toString();
                tr.conFiltros = t.getProperty ("conFiltros", false);
                tr.nivelacionGain = gananciaDeNivelacion (corvantix::json::toDouble (t.getProperty ("nivelacionDb", 0.0), 0.0));
                // The filter and effect values are read only with this switch on; otherwise the
                // track keeps its defaults, whatever the JSON holds.
                if (tr.conFiltros)
                {
                    tr.highpassHz = (float) corvantix::json::toDouble (t.getProperty ("highpassHz", 20.0), 20.0);
                    tr.lowpassHz = (float) corvantix::json::toDouble (t.getProperty ("lowpassHz", 20000.0), 20000.0);
                    const auto rv = t.getProperty ("reverb", {}), es = t.getProperty ("espacio", {});
                    // Only a real number is taken, so an absent value or a text leaves the
                    // default. 1.7 becomes 1 and -0.2 becomes 0.
                    if (rv.isDouble() || rv.isInt()) tr.reverb = juce::jlimit (0.0f, 1.0f, (float) (double) rv);
                    if (es.isDouble() || es.isInt()) tr.espacio = juce::jlimit (0.0f, 1.0f, (float) (double) es);
                }

                // Integer samples of up to 16 bits fit the compact format without loss. Anything
                // else, such as 24-bit or floating-point files, is decoded to float.
                const bool int16Capable = reader->bitsPerSample >= 1 && reader->bitsPerSample <= 16 && ! reader->usesFloatingPointData;
                const int ch = (int) reader->numChannels;
                const auto total = reader->lengthInSamples;
                const double tRead = juce::Time::getMillisecondCounterHiRes();
                bool ok = true;
                // A track played from a render needs nothing of its original here: the stretch
                // phase reads the render from the cache, or renders it from the original file.
                const bool deferred = playsARender (r, tr.instrumentType, trackId);
                if (deferred)
                {
                    tr.deferredRender = true;
                    // The stretch phase has no buffer to measure for this track and takes its
                    // progress weight from here.
                    tr.totalFrames = total;
                }
                else if (int16Capable && r.headOnly)
                {
                    juce::int64 start = 0, end = 0;
                    computeHeadBounds (r, fillEstimate, reader->sampleRate, total, start, end);
                    juce::int64 alignedStart = 0, alignedEnd = 0;
                    // When the start lies past the last frame the end is equal to the total, the
                    // test fails, and the channels are made with zero frames.
                    if (end > juce::jmin (start, total))
                    {
                        // Rounds outwards to whole regions. A head from frame 441000 to 700000
                        // gets a buffer for 393216 to 786432, cut off at the end of the stem.
                        alignedStart = (start / kRegion) * kRegion;
                        alignedEnd = juce::jmin (((end + kRegion - 1) / kRegion) * kRegion, total);
                    }
                    tr.headOnlyLayout = true;
                    // Whoever reads the head has to subtract this from a song frame to get an
                    // index into the channels.
                    tr.headOffsetFrame = alignedStart;
                    tr.int16Audio = std::make_unique<std::vector<Int16Channel>>();
                    for (int c = 0; c < ch; ++c)
                        tr.int16Audio->emplace_back (juce::jmax ((juce::int64) 0, alignedEnd - alignedStart));
                    tr.filledRegions.reset (total, kRegion);
                    if (end > start)
                    {
                        std::vector<std::vector<int>> scratch ((size_t) ch, std::vector<int> ((size_t) kRegion));
                        std::vector<int*> ptrs;
                        for (auto& s : scratch) ptrs.push_back (s.data());
                        // Decodes just the requested window, although the buffer reaches out to
                        // the region boundaries around it.
                        ok = decodeRangeInto (reader.get(), *tr.int16Audio, scratch, ptrs, start, end - start, &tr.filledRegions, *this, alignedStart);
                    }
                    tr.headValid = true;
                    tr.headStartFrame = start;
                    tr.headEndFrame = end;
                    tr.totalFrames = total;
                    // A head made from the original points to the stem's own address; one made
                    // from a render gets the cache file's path in the stretch phase.
                    tr.headSourcePath = url;
                }
                else if (int16Capable)
                {
                    tr.int16Audio = std::make_unique<std::vector<Int16Channel>>();
                    ok = SongLoader::decodeWholeToInt16 (*reader, url, *tr.int16Audio, this, (int) kRegion);
                }
                else
                {
                    tr.floatAudio = std::make_unique<juce::AudioBuffer<float>> (ch, (int) total);
                    // Reads region by region so that a stop is noticed between reads and not only
                    // at the end of the stem.
                    for (juce::int64 at = 0; at < total && ok; at += kRegion)
                    {
                        if (threadShouldExit()) { ok = false; break; }
                        ok = reader->read (tr.floatAudio.get(), (int) at, (int) juce::jmin (kRegion, total - at), at, true, true);
                    }
                }
                slot.readMs = juce::Time::getMillisecondCounterHiRes() - tRead;
                // The size the whole stem would take, for the log, even when only a head was
                // decoded or the render was deferred. 10485760 stereo frames at 2 bytes are 40 MB.
                slot.pcmMb = (double) total * ch * (int16Capable && ! deferred ? 2 : 4) / 1048576.0;
                debug ("[PRELOAD-TIMING] stem " + juce::String (i + 1) + "/" + juce::String (n) + " \"" + name + "\" open="
                       + juce::String (slot.openMs, 1) + "ms read=" + juce::String (slot.readMs, 1) + "ms pcm=" + juce::String (slot.pcmMb, 2)
                       + "MB fmt=" + (deferred ? "float32 (diferido al render, por worker)" : int16Capable ? "int16" : "float32"));
                reader.reset();
                if (! ok)
                {
                    // ok is also false after a stop, which is no fault of the file, so that case
                    // sends no error. Either way the flag below makes the other workers quit.
                    if (! threadShouldExit()) loadError ("preload: read FAILED a mitad de decode");
                    failed.store (true);
                    return;
                }
                if (threadShouldExit()) { failed.store (true); return; }
                slot.kept = true;
                // Counts stems in the order they finish, so trackIndex is not the position in the
                // list. The third of eight to finish reports 2, and a progress of 37.
                const int k = doneCount.fetch_add (1);
                postEvent (object ({ { "action", "PRELOAD_PROGRESS" }, { "songId", r.songId }, { "trackIndex", k }, { "totalTracks", n },
                                     { "progress", (int) ((float) (k + 1) / (float) juce::jmax (1, n) * 100.0f) } }));
            }
        };

        {
            std::vector<std::thread> pool;
            for (int w = 0; w < workers; ++w) pool.emplace_back (worker);
            // Once the pool is joined, the slots and workingRate belong to this thread alone. The
            // join also has to precede every return below, because the workers refer to these
            // locals.
            for (auto& t : pool) t.join();
        }

        if (threadShouldExit() || failed.load())
        {
            // A stop can raise the failed flag too, so the exit flag decides: a failure is
            // reported only if nobody asked the run to stop.
            if (failed.load() && ! threadShouldExit())
                postEvent (object ({ { "action", "PRELOAD_FAILED" }, { "songId", r.songId }, { "reason", "read-failed" } }));
            else
                aborted ("decode");
            return;
        }

        double sumOpen = 0, sumRead = 0, sumPcm = 0;
        // Goes by list order and not by finishing order, so the tracks come out in the same
        // sequence each time. Skipped stems close up, so an index here need not match the one in
        // tracksVar.
        for (auto& s : slots)
        {
            if (! s.kept) continue;
            sumOpen += s.openMs; sumRead += s.readMs; sumPcm += s.pcmMb;
            session->tracks.push_back (std::move (s.track));
        }
        // Has to be set before the stretch phase, which uses it for the render rate and the cache
        // file names.
        session->sampleRate = workingRate;
        debug ("[PRELOAD-TIMING] TOTAL song=" + id8 (r.songId) + " stems=" + juce::String ((int) session->tracks.size()) + " total="
               + juce::String (juce::Time::getMillisecondCounterHiRes() - t0, 1) + "ms sumOpen=" + juce::String (sumOpen, 1) + "ms sumRead="
               + juce::String (sumRead, 1) + "ms pcm=" + juce::String (sumPcm, 1) + "MB workers=" + juce::String (workers)
               + (yielding ? " (CEDIENDO: hay audio sonando con margen)" : "") + " sr=" + juce::String ((int) workingRate));
        if (threadShouldExit()) { aborted ("post-decode"); return; }
        // A false result means that the run was stopped during the stretch, and the event then
        // carries the same phase name as a stop just before it.
        if (isStretched (r) && ! session->tracks.empty() && ! stretchPhase (*session))
        {
            aborted ("post-decode");
            return;
        }
        // Comes last because the mix needs the final samples; a cache-only preload does without
        // it.
        if (r.countOverlayEndSec > 0 && ! r.cacheOnly && ! session->tracks.empty())
            premixCountOverlay (*session);
        if (threadShouldExit()) { aborted ("pre-finalize"); return; }
        // The lambda's copy of the pointer keeps the session alive until the message thread has
        // run it; if no handler is set there, the session is simply released.
        post ([session] (Preloader& p) { if (p.finished) p.finished (session); });
    }
}
