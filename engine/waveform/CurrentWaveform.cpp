#include "engine/waveform/CurrentWaveform.h"

namespace corvantix::waveform
{
CurrentWaveform::CurrentWaveform (Needs n) : needs (std::move (n))
{
    corvantix::analysis::PeakGeneratorThread::Hooks hooks;
    hooks.debug = needs.debug;
    hooks.leadPadSec = [this] { return getCurrentLeadPadSec(); };
    hooks.finished = [this] (corvantix::analysis::PeakArrays r, int ticket) { finalizePeakGeneration (std::move (r), ticket); };
    peakGenerator = std::make_unique<corvantix::analysis::PeakGeneratorThread> (needs.formats, std::move (hooks));

    waveformPrecache = std::make_unique<corvantix::analysis::WaveformPrecacheThread> (
        needs.formats, corvantix::analysis::WaveformPrecacheThread::Hooks { needs.debug, needs.emit });
    gridPhase = std::make_unique<corvantix::analysis::GridPhaseThread> (needs.formats,
                                                                       corvantix::analysis::GridPhaseThread::Hooks { needs.debug, needs.emit });
}

void CurrentWaveform::requestWaveformPrecache (const juce::var& message)
{
    if (auto job = waveformPrecache->jobFromMessage (message))
        waveformPrecache->enqueue (std::move (*job));
}

void CurrentWaveform::cancelWaveformPrecache() { waveformPrecache->cancel(); }

void CurrentWaveform::requestGridPhaseMeasurement (const juce::var& message)
{
    if (auto job = gridPhase->gridJobFromMessage (message))
        gridPhase->enqueue (std::move (*job));
}

void CurrentWaveform::requestHeadPulseMeasurement (const juce::var& message)
{
    if (auto job = gridPhase->pulseJobFromMessage (message))
        gridPhase->enqueue (std::move (*job));
}

void CurrentWaveform::requestPeaksForLoad (corvantix::loading::TrackLoadResult& result, int ticket, bool skipped, int numBars)
{
    peakTicket = ticket;
    peakSongId = needs.activeSongId();
    if (skipped)
    {
        frontendHoldsPeaks = true;
        return;
    }
    frontendHoldsPeaks = false;
    const auto* peakList = result.peakTracks.getArray();
    auto list = peakList != nullptr && ! peakList->isEmpty() ? result.peakTracks : result.tracks;
    corvantix::analysis::CachedBlocks cached;
    for (auto& [url, body] : result.downloadedBodies)
        cached.emplace_back (url, std::move (body));
    result.downloadedBodies.clear();
    peakGenerator->startGenerationFromCache (std::move (list), std::move (cached), numBars, ticket);
}

void CurrentWaveform::finalizePeakGeneration (corvantix::analysis::PeakArrays result, int ticket)
{
    const auto songId = needs.activeSongId();
    const bool match = ticket == peakTicket && songId == peakSongId;
    const auto bars = juce::String ((int) result.peaks.size());
    needs.debug ("[TRANSITION] finalizePeaks | ticket=" + juce::String (ticket) + " | currentTicket=" + juce::String (peakTicket)
                 + " | match=" + (match ? "YES" : "NO") + " | peaks=" + bars + " | songId=" + songId);
    if (! match)
        return;
    needs.debug ("Async Peak Generation Complete. Peaks: " + bars + " songId=" + songId);
    if (! needs.pageListens())
        return;
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "WAVEFORM_UPDATE");
    o->setProperty ("songId", songId);
    o->setProperty ("peaks", corvantix::analysis::listaDeNumeros (result.peaks));
    o->setProperty ("peaksMin", corvantix::analysis::listaDeNumeros (result.peaksMin));
    o->setProperty ("peaksMax", corvantix::analysis::listaDeNumeros (result.peaksMax));
    needs.emit (juce::var (o));
    frontendHoldsPeaks = true;
}
} // namespace corvantix::waveform
