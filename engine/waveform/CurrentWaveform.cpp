/*
 * Ties each peak run to the load that asked for it. A load stores its ticket and song id and
 * starts the analysis, whose result comes back through the peaksFinished hook and reaches the page
 * only while both still match. The precache and measurement requests pass straight through,
 * outside the ticket check.
 */
#include "engine/waveform/CurrentWaveform.h"

#include "media/WaveformTracks.h"

namespace corvantix::waveform
{
CurrentWaveform::CurrentWaveform (Needs n) : needs (std::move (n))
{
    WaveformAnalysis::Hooks hooks;
    hooks.debug = needs.debug;
    hooks.emit = needs.emit;
    hooks.leadPadSec = [this] { return getCurrentLeadPadSec(); };
    hooks.peaksFinished = [this] (WaveformPeaks r, int ticket) { finalizePeakGeneration (std::move (r), ticket); };
    analysis = needs.analysis (needs.formats, std::move (hooks));
}

void CurrentWaveform::requestWaveformPrecache (const juce::var& message) { analysis->requestWaveformPrecache (message); }

void CurrentWaveform::cancelWaveformPrecache() { analysis->cancelWaveformPrecache(); }

void CurrentWaveform::requestGridPhaseMeasurement (const juce::var& message) { analysis->requestGridPhaseMeasurement (message); }

void CurrentWaveform::requestHeadPulseMeasurement (const juce::var& message) { analysis->requestHeadPulseMeasurement (message); }

void CurrentWaveform::requestPeaksForLoad (corvantix::loading::TrackLoadResult& result, int ticket, bool skipped, int numBars)
{
    // The ticket and song are taken even when the peaks are skipped, so a run still out for an
    // earlier load comes back stale.
    peakTicket = ticket;
    peakSongId = needs.activeSongId();
    peaksPending = false;
    if (skipped)
    {
        frontendHoldsPeaks = true;
        return;
    }
    frontendHoldsPeaks = false;
    const auto* peakList = result.peakTracks.getArray();
    auto list = peakList != nullptr && ! peakList->isEmpty() ? result.peakTracks : result.tracks;
    WaveformAnalysis::CachedBlocks cached;
    // The bodies are moved to spare a copy of whole track files, which leaves emptied blocks
    // behind; the list is cleared so nobody takes them for audio.
    for (auto& [url, body] : result.downloadedBodies)
        cached.emplace_back (url, std::move (body));
    result.downloadedBodies.clear();
    analysis->startPeaksFromCache (std::move (list), std::move (cached), numBars, ticket);
    peaksPending = true;
}

void CurrentWaveform::finalizePeakGeneration (WaveformPeaks result, int ticket)
{
    const auto songId = needs.activeSongId();
    const bool match = ticket == peakTicket && songId == peakSongId;
    // Only the current ticket ends the wait: if ticket 7 returns after a load took ticket 8, the
    // peaks of 8 are still pending.
    if (ticket == peakTicket)
        peaksPending = false;
    const auto bars = juce::String ((int) result.peaks.size());
    needs.debug ("[TRANSITION] finalizePeaks | ticket=" + juce::String (ticket) + " | currentTicket=" + juce::String (peakTicket)
                 + " | match=" + (match ? "YES" : "NO") + " | peaks=" + bars + " | songId=" + songId);
    if (! match)
        return;
    needs.debug ("Async Peak Generation Complete. Peaks: " + bars + " songId=" + songId);
    // With no page to receive them the peaks are dropped, and frontendHoldsPeaks stays false to
    // tell that the page lacks them.
    if (! needs.pageListens())
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "WAVEFORM_UPDATE");
    o->setProperty ("songId", songId);
    o->setProperty ("peaks", corvantix::media::listaDeNumeros (result.peaks));
    o->setProperty ("peaksMin", corvantix::media::listaDeNumeros (result.peaksMin));
    o->setProperty ("peaksMax", corvantix::media::listaDeNumeros (result.peaksMax));
    needs.emit (juce::var (o));
    frontendHoldsPeaks = true;
}
} // namespace corvantix::waveform
