#include "engine/stretch/OfflineStretchJobs.h"

#include "engine/stretch/OfflineStretchProcessor.h"
#include "engine/stretch/OriginalsReader.h"

#include <algorithm>
#include <cmath>

namespace corvantix::stretch
{
namespace
{
    /** The whole 16-bit FLAC of a cache file, or null. */
    std::unique_ptr<std::vector<Int16Channel>> readCacheFile (const juce::File& f, const std::function<bool()>& stop)
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (f.createInputStream().release(), true));
        return reader != nullptr ? OriginalsReader::readAsInt16 (*reader, stop) : nullptr;
    }
}

OfflineStretchJobs::OfflineStretchJobs (ReaderFactory r, Callbacks c) : readers (std::move (r)), callbacks (std::move (c))
{
    processor = std::thread ([this] { run(); });
}

OfflineStretchJobs::~OfflineStretchJobs()
{
    alive->store (false);
    {
        std::lock_guard<std::mutex> g (lock);
        quit = true;
        stopFlag.store (true);
    }
    wake.notify_all();
    processor.join();
}

int OfflineStretchJobs::workersFor (int tracks)
{
    const int hardware = (int) std::thread::hardware_concurrency();
    return std::max (1, std::min (std::max (1, tracks), std::max (2, hardware) - 1));
}

void OfflineStretchJobs::post (std::function<void()> task)
{
    juce::MessageManager::callAsync ([a = alive, t = std::move (task)] { if (a->load()) t(); });
}

void OfflineStretchJobs::startJob (StretchJob job)
{
    std::optional<StretchJob> replaced;
    {
        std::lock_guard<std::mutex> g (lock);
        if (pending.has_value())
            replaced = std::move (pending);
        pending = std::move (job);
    }
    wake.notify_all();
    // The front end waits for an answer to every job it sent.
    if (replaced.has_value() && callbacks.finished)
    {
        auto r = std::make_unique<StretchJobResult>();
        r->job = std::move (*replaced);
        r->replaced = true;
        callbacks.finished (std::move (r));
    }
}

std::optional<juce::uint32> OfflineStretchJobs::stopAndWait()
{
    std::optional<juce::uint32> dropped;
    std::unique_lock<std::mutex> g (lock);
    if (pending.has_value())
        dropped = pending->jobNumber;
    pending.reset();
    stopFlag.store (true);
    idle.wait (g, [this] { return ! busy.load(); });
    stopFlag.store (false);
    return dropped;
}

void OfflineStretchJobs::run()
{
    std::unique_lock<std::mutex> g (lock);
    for (;;)
    {
        wake.wait (g, [this] { return quit || pending.has_value(); });
        if (quit)
            return;
        auto job = std::move (*pending);
        pending.reset();
        busy.store (true);
        g.unlock();
        processJob (job);
        g.lock();
        busy.store (false);
        idle.notify_all();
    }
}

void OfflineStretchJobs::processJob (const StretchJob& job)
{
    const int count = (int) job.tracks.size();
    const auto songId = job.songId;
    post ([this, songId, count] { if (callbacks.progress) callbacks.progress (songId, 0, count, 0); });

    auto result = std::make_unique<StretchJobResult>();
    result->job = job;
    result->tracks.resize ((size_t) count);
    std::atomic<int> next { 0 }, done { 0 };
    std::atomic<juce::int64> lastSentMs { 0 };
    std::vector<std::atomic<double>> fractions ((size_t) std::max (count, 1));

    auto sendProgress = [&] (bool throttled) {
        const auto now = (juce::int64) juce::Time::getMillisecondCounterHiRes();
        if (throttled && now - lastSentMs.load() <= 149)
            return;
        lastSentMs.store (now);
        double sum = 0;
        for (auto& f : fractions)
            sum += f.load();
        const int percent = count > 0 ? std::clamp ((int) (sum * 100.0 / count), 0, 100) : 0;
        const int tracksDone = done.load();
        post ([this, songId, tracksDone, count, percent] {
            if (callbacks.progress) callbacks.progress (songId, tracksDone, count, percent);
        });
    };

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
            if (stopRequested())
                return;
            fractions[(size_t) i].store (1.0);
            result->tracks[(size_t) i] = std::move (r);
            done.fetch_add (1);
            sendProgress (false);
        }
    };

    const int workers = workersFor (count);
    const double started = juce::Time::getMillisecondCounterHiRes();
    std::vector<std::thread> pool;
    for (int w = 1; w < workers; ++w)
        pool.emplace_back (worker);
    worker();
    for (auto& t : pool)
        t.join();
    if (stopRequested())
        return;

    int rendered = 0, cached = 0, kept = 0;
    for (const auto& t : result->tracks)
        (t.channels == nullptr ? kept : t.fromCache ? cached : rendered)++;
    if (callbacks.log)
        callbacks.log ("[STRETCH-PERF] JOB DONE | song=" + songId.substring (0, 8) + " tracks=" + juce::String (count)
                       + " r=" + juce::String (job.ratio, 4) + " st=" + juce::String (job.semitones, 2)
                       + " | render=" + juce::String (rendered) + " cache=" + juce::String (cached) + " keep=" + juce::String (kept)
                       + " | process=" + juce::String ((juce::Time::getMillisecondCounterHiRes() - started) / 1000.0, 1) + "s"
                       + " workers=" + juce::String (workers));
    auto* raw = result.release();
    post ([this, raw] {
        std::unique_ptr<StretchJobResult> r (raw);
        if (callbacks.finished) callbacks.finished (std::move (r));
    });
}

StretchTrackResult OfflineStretchJobs::processTrack (const StretchJob& job, const StretchTrackRequest& track,
                                                     const std::function<void (double)>& progress)
{
    StretchTrackResult r;
    r.trackId = track.trackId;
    if (std::abs (job.ratio - 1.0) < 1e-9 && std::abs (track.semitones) < 0.001f)
    {
        r.unchanged = true;
        return r;
    }
    auto log = [this] (const juce::String& line) { if (callbacks.log) callbacks.log (line); };
    const auto stop = [this] { return stopRequested(); };
    const bool formants = corvantix::audio::llevaFormantes (track.semitones, track.vocal);
    const auto cacheFile = OfflineStretchProcessor::getCacheFile (job.songId, track.trackId, job.ratio, track.semitones,
                                                                  job.sampleRate, formants);
    if (OfflineStretchProcessor::cacheVigente (cacheFile, track.sourceUrl))
    {
        r.channels = readCacheFile (cacheFile, stop);
        r.fromCache = r.channels != nullptr;
        if (r.channels != nullptr || stopRequested())
            return r;
        log ("[STRETCH-CACHE] cache ILEGIBLE, se renderiza de nuevo | " + cacheFile.getFullPathName());
    }

    const auto path = track.sourceUrl.startsWith ("file://") ? track.sourceUrl.substring (7) : track.sourceUrl;
    auto reader = juce::File::isAbsolutePath (path) ? readers (juce::File (path)) : nullptr;
    if (reader == nullptr)
    {
        log ("[STRETCH] trk=" + track.trackId.substring (0, 16) + juce::String (juce::CharPointer_UTF8 (" sin fuente legible → conserva su audio")));
        return r;
    }
    const auto perfil = corvantix::audio::perfilParaPista (reader->sampleRate, track.semitones, track.vocal);
    OfflineStretchProcessor::RenderStats stats;
    const auto outcome = OfflineStretchProcessor::renderAndPublish (*reader, cacheFile, track.trackId, track.sourceUrl, job.ratio,
                                                                    track.semitones, reader->sampleRate, perfil, nullptr, stop,
                                                                    progress, log, &stats);
    if (outcome != OfflineStretchProcessor::Publish::published)
        return r;   // the track plays on from the audio it has
    log ("[STRETCH-PERF] trk=" + track.trackId.substring (0, 16) + " renderizada" + OfflineStretchProcessor::textoDelDesglose (stats));
    r.channels = readCacheFile (cacheFile, stop);
    return r;
}
} // namespace corvantix::stretch
