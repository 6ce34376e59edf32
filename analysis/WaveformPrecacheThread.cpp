/*
 * Turns precache messages into checked jobs, computes the waveform peaks of one job at a time and
 * sends back a result message. A message becomes a job in jobFromMessage, enqueue puts it in the
 * queue, and the worker passes it to atender, which computes and ends in reply. The queue, its
 * lock, the wake signal and the generation counter are inherited, and callers share them with the
 * worker.
 */
#include "analysis/WaveformPrecacheThread.h"

#include "analysis/StemPaths.h"
#include "platform/json/MessageNumbers.h"

#include <cmath>

namespace corvantix::analysis
{
    WaveformPrecacheThread::WaveformPrecacheThread (juce::AudioFormatManager& f, Hooks h)
        : QueuedJobThread ("WaveformPrecache"), formats (f), hooks (std::move (h))
    {
    }

    // The worker is closed here, while formats and hooks still exist: atender uses both, and the
    // base class is destroyed after them.
    WaveformPrecacheThread::~WaveformPrecacheThread() { close(); }

    std::optional<WaveformPrecacheThread::Job> WaveformPrecacheThread::jobFromMessage (const juce::var& m) const
    {
        Job job;
        job.id = m.getProperty ("id", {}).toString();
        job.songId = m.getProperty ("songId", {}).toString();
        const double bars = corvantix::json::numberOr (m, "numBars", 0.0);
        // The range is tested before the cast because converting NaN or a huge double to int is
        // undefined. 12.7 becomes 12; 20001 becomes 0 and is refused below.
        job.numBars = std::isfinite (bars) && bars >= 1 && bars <= 20000 ? (int) bars : 0;
        const double pad = corvantix::json::numberOr (m, "leadPadSec", 0.0);
        // A bad pad falls back to none and does not refuse the job.
        job.leadPadSec = std::isfinite (pad) && pad > 0 ? pad : 0.0;
        const auto* tracks = m.getProperty ("tracks", {}).getArray();
        if (job.numBars < 1 || tracks == nullptr || tracks->isEmpty())
        {
            hooks.debug ("[WF-PRECACHE] pedido invalido | songId=" + job.songId.substring (0, 8) + " | numBars=" + juce::String (bars, 0)
                         + " | tracks=" + juce::String (tracks != nullptr ? tracks->size() : 0));
            return std::nullopt;
        }
        juce::Array<juce::var> list;
        for (const auto& t : *tracks)
        {
            const auto url = corvantix::stems::rutaDelGemelo (t, "urlB64", "url");
            // A new object per track, since a juce::var shares its dynamic object: reusing the
            // message's own would tie the job to it.
            auto* o = new juce::DynamicObject();
            o->setProperty ("url", url);
            o->setProperty ("instrumentType", t.getProperty ("instrumentType", {}).toString());
            o->setProperty ("enOnda", pistaEntraEnLaOnda (t));
            o->setProperty ("volume", corvantix::json::numberOr (t, "volume", 0.0));
            list.add (juce::var (o));
        }
        job.tracks = list;
        return job;
    }

    void WaveformPrecacheThread::enqueue (Job job)
    {
        {
            // The closing test, the push and the start share one lock, so no job slips in after
            // closing. A job that comes too late is dropped without an answer.
            const juce::ScopedLock sl (lock);
            if (closing)
                return;
            queue.push_back (std::move (job));
            startIfIdle();
        }
        // Signalled once the lock is released, so the woken worker does not at once wait for it.
        wake.signal();
    }

    // Jobs still waiting are dropped without an answer. The one already running has left the
    // queue, so the raised generation is what reaches it.
    void WaveformPrecacheThread::cancel()
    {
        const juce::ScopedLock sl (lock);
        queue.clear();
        ++generation;
    }

    void WaveformPrecacheThread::atender (Job& job, const std::function<bool()>& stop, const std::function<bool()>& outdated)
    {
        const auto result = computePeaksFromTracks (
            job.tracks, job.numBars, job.leadPadSec, [this] (const juce::String& url) { return openReaderFromDisk (url, formats); }, stop,
            [this] (const juce::String& text) { hooks.debug ("[WF-PRECACHE] " + text); });
        if (threadShouldExit())
            return;
        // Asked after the computing, so a cancel that comes late still turns finished peaks into
        // "aborted".
        reply (job, result, outdated() || result.aborted);
    }

    void WaveformPrecacheThread::reply (const Job& job, const PeakArrays& r, bool superseded)
    {
        if (! hooks.emit)
            return;
        juce::String status = "aborted";
        if (! superseded)
        {
            // Skipped click cues do not count as tracks to open: 8 tracks with 2 skipped expect 6
            // readers. When all are skipped, nothing is expected and the job fails.
            const int expected = (job.tracks.getArray() != nullptr ? job.tracks.size() : 0) - r.skippedClickCues;
            const auto bars = (size_t) job.numBars;
            // A track may be at most 5% shorter than the longest: against a length of 1000, 950
            // passes and 949 fails. Each array must also hold exactly one value per bar.
            const bool ok = r.readersFailed == 0 && expected > 0 && r.readersOk == expected && r.maxLength > 0
                            && (double) r.minLength >= 0.95 * (double) r.maxLength && r.peaks.size() == bars && r.peaksMin.size() == bars
                            && r.peaksMax.size() == bars;
            status = ok ? "ok" : "failed";
            if (! ok)
                hooks.debug ("[WF-PRECACHE] descartado songId=" + job.songId.substring (0, 8) + " | abiertos=" + juce::String (r.readersOk) + "/"
                             + juce::String (expected) + " | fallidos=" + juce::String (r.readersFailed) + " | largos=" + juce::String (r.minLength)
                             + ".." + juce::String (r.maxLength) + " | barras=" + juce::String ((int) r.peaks.size()) + "/" + juce::String (job.numBars));
        }
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "WAVEFORM_PRECACHE_RESULT");
        o->setProperty ("id", job.id);
        o->setProperty ("songId", job.songId);
        o->setProperty ("numBars", job.numBars);
        o->setProperty ("status", status);
        if (status == "ok")
        {
            o->setProperty ("peaks", listaDeNumeros (r.peaks));
            o->setProperty ("peaksMin", listaDeNumeros (r.peaksMin));
            o->setProperty ("peaksMax", listaDeNumeros (r.peaksMax));
        }
        hooks.emit (juce::var (o));
    }
}
