/*
 * Moves a prepared beat map into the click and the guide by one of two routes: the audio thread at
 * the hand-off, or the message thread as fallback. Both routes clear metronomePending with an
 * exchange, so one setup reaches the click once. The guide's copy has a flag of its own, because
 * its lock may be busy at the hand-off and adoptGuideLeftOver then finishes the job. freePrepared
 * belongs last: freeing a setup still pending would make the fallback find no beats and clear both
 * beat maps.
 */
#include "engine/click/DeferredCueSetup.h"

#include "platform/json/MessageNumbers.h"
#include "engine/click/CueAudioSource.h"
#include "engine/click/MetronomeAudioSource.h"

#include <thread>

void DeferredCueSetup::claim() noexcept
{
    for (;;)
    {
        // Set again on each turn, because a failed exchange writes the word's current value into
        // it. A 0 also ends the loop: nothing is published, so the vectors already belong to this
        // thread.
        int seen = 1;
        if (handoff.compare_exchange_strong (seen, 0, std::memory_order_acq_rel, std::memory_order_acquire) || seen <= 1)
            return;
        std::this_thread::yield();   // the audio thread is adopting: it holds the word for a few swaps
    }
}

void DeferredCueSetup::prepare (const juce::var& map, const juce::var& songSections, const juce::var& metre, double songBpm, double start)
{
    claim();
    pending = true;
    beatmap = map;
    sections = songSections;
    timeSignature = metre;
    bpm = songBpm;
    startSeconds = start;
    beatTimes.clear();
    beatNumbers.clear();
    if (const auto* beats = map.getArray())
    {
        beatTimes.reserve ((size_t) beats->size());
        beatNumbers.reserve ((size_t) beats->size());
        for (const auto& b : *beats)
        {
            // Both vectors grow together, so index i means the same beat in each; a beat without a
            // beatNum is stored as 0.
            beatTimes.push_back (corvantix::json::toDouble (b.getProperty ("time", 0.0), 0.0));
            beatNumbers.push_back (corvantix::json::toInt (b.getProperty ("beatNum", 0)));
        }
    }
    // A metre of [6, 8] sets the flag; [6] or [0, 4] leaves it down, and the audio thread then
    // keeps the click's own metre.
    hasTimeSignature = false;
    if (metre.isArray() && metre.size() >= 2)
    {
        const int n = corvantix::json::toInt (metre[0]), d = corvantix::json::toInt (metre[1]);
        if (n > 0 && d > 0)
        {
            tsNumerator = n;
            tsDenominator = d;
            hasTimeSignature = true;
        }
    }
    // The guide needs its own copy, since the click's adoption swaps beatTimes and beatNumbers
    // away.
    guideBeatTimes = beatTimes;
    guideBeatNumbers = beatNumbers;
    // The flags before the word: once the audio thread can claim the setup, it finds it pending.
    metronomePending.store (true, std::memory_order_release);
    guidePending.store (true, std::memory_order_release);
    handoff.store (1, std::memory_order_release);
}

bool DeferredCueSetup::adoptOnAudioThread (MetronomeAudioSource& click, CueAudioSource& guide, EventoDeDiag& report) noexcept
{
    int expected = 1;
    if (! handoff.compare_exchange_strong (expected, 2, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
    // The message thread may have cleared the flag between the two exchanges; the setup is then
    // its own to apply, and the word goes back to 1 for its claim.
    const bool take = metronomePending.exchange (false, std::memory_order_acq_rel);
    if (take)
    {
        report.real[0] = bpm;
        // Counted before the adoption below, which exchanges the vector's contents.
        report.integer[0] = (std::int64_t) beatTimes.size();
        report.integer[1] = hasTimeSignature ? 1 : 0;
        report.formatter = textosDeDiag::transitionDeferred;
        click.setOriginalBpmDesdeElHiloDeAudio (bpm);
        click.adoptarBeatmapPreparado (beatTimes, beatNumbers);
        if (hasTimeSignature)
            click.setTimeSignatureDesdeElHiloDeAudio (tsNumerator, tsDenominator);
        click.seekToTime (startSeconds, false, false);
        // The guide's lock is only tried here; a busy one leaves its copy to the clean-up.
        if (guide.tryAdoptarBeatmapPreparado (guideBeatTimes, guideBeatNumbers))
            guidePending.store (false, std::memory_order_relaxed);
    }
    handoff.store (take ? 0 : 1, std::memory_order_release);
    return take;
}

bool DeferredCueSetup::adoptOnMessageThread (MetronomeAudioSource& click, CueAudioSource& guide)
{
    // The flag is taken before the word, so an audio thread holding 2 at this moment finds nothing
    // to take and lets claim() through.
    if (! metronomePending.exchange (false, std::memory_order_acq_rel))
        return false;
    claim();
    if (beatTimes.empty())
    {
        click.clearBeatmap();
        guide.setBeatmap ({}, {});
    }
    else
    {
        click.setOriginalBpm (bpm);
        click.adoptarBeatmapPreparado (beatTimes, beatNumbers);
        click.seekToTime (startSeconds, false, false);
        guide.adoptarBeatmapPreparado (guideBeatTimes, guideBeatNumbers);
    }
    guidePending.store (false, std::memory_order_relaxed);
    return true;
}

void DeferredCueSetup::adoptGuideLeftOver (CueAudioSource& guide)
{
    claim();
    if (guidePending.exchange (false, std::memory_order_acq_rel))
        guide.adoptarBeatmapPreparado (guideBeatTimes, guideBeatNumbers);
}

void DeferredCueSetup::freePrepared()
{
    claim();
    // Swapping with a temporary gives the storage back, where clear() would keep the capacity.
    std::vector<double>().swap (beatTimes);
    std::vector<double>().swap (guideBeatTimes);
    std::vector<int>().swap (beatNumbers);
    std::vector<int>().swap (guideBeatNumbers);
    guidePending.store (false, std::memory_order_relaxed);
}
