// The current song's waveform: requested by the load and activation paths, computed on the
// peak thread, handed to the page as "WAVEFORM_UPDATE" when its ticket is still current.
#include "engine/AudioEngine.h"

// Gives the engine three analysis workers, wired to it by hooks, and passes jobs to them. A load
// stores its ticket in peakTicket before the generator starts, and the generator brings that
// ticket back with its arrays, so a result goes to the page only if no later load has replaced it.
// frontendHoldsPeaks follows the same path: cleared when a generation starts, set when peaks are
// skipped or have been emitted. initWaveform has to run before the request methods, which use the
// workers without testing them.
void AudioEngine::initWaveform()
{
    corvantix::analysis::PeakGeneratorThread::Hooks hooks;
    hooks.debug = [this] (const juce::String& t) { sendDebugMessage (t); };
    hooks.leadPadSec = [this] { return getCurrentLeadPadSec(); };
    hooks.finished = [this] (corvantix::analysis::PeakArrays r, int ticket) { finalizePeakGeneration (std::move (r), ticket); };
    peakGenerator = std::make_unique<corvantix::analysis::PeakGeneratorThread> (formatManager, std::move (hooks));

    const auto debug = [this] (const juce::String& t) { sendDebugMessage (t); };
    const auto emitter = [this] (const juce::var& m) { emit (m); };
    waveformPrecache = std::make_unique<corvantix::analysis::WaveformPrecacheThread> (
        formatManager, corvantix::analysis::WaveformPrecacheThread::Hooks { debug, emitter });
    gridPhase = std::make_unique<corvantix::analysis::GridPhaseThread> (formatManager, corvantix::analysis::GridPhaseThread::Hooks { debug, emitter });
}

void AudioEngine::requestWaveformPrecache (const juce::var& message)
{
    // A message that yields no job ends here and nothing is queued.
    if (auto job = waveformPrecache->jobFromMessage (message))
        waveformPrecache->enqueue (std::move (*job));
}

void AudioEngine::cancelWaveformPrecache() { waveformPrecache->cancel(); }

void AudioEngine::requestGridPhaseMeasurement (const juce::var& message)
{
    if (auto job = gridPhase->gridJobFromMessage (message))
        gridPhase->enqueue (std::move (*job));
}

void AudioEngine::requestHeadPulseMeasurement (const juce::var& message)
{
    if (auto job = gridPhase->pulseJobFromMessage (message))
        gridPhase->enqueue (std::move (*job));
}

void AudioEngine::requestPeaksForLoad (corvantix::loading::TrackLoadResult& result, int ticket)
{
    // Stored even when peaks are skipped below: a generation still running for the previous load
    // then fails the match in finalizePeakGeneration.
    peakTicket = ticket;
    if (peaksSkipped)
    {
        frontendHoldsPeaks = true;
        return;
    }
    frontendHoldsPeaks = false;
    const auto* peakList = result.peakTracks.getArray();
    // A value that is no array, or an empty one, falls back to the full track list.
    auto list = peakList != nullptr && ! peakList->isEmpty() ? result.peakTracks : result.tracks;
    corvantix::analysis::CachedBlocks cached;
    for (auto& [url, body] : result.downloadedBodies)
        cached.emplace_back (url, std::move (body));
    result.downloadedBodies.clear();
    peakGenerator->startGenerationFromCache (std::move (list), std::move (cached), numBars, ticket);
}

void AudioEngine::finalizePeakGeneration (corvantix::analysis::PeakArrays result, int ticket)
{
    const bool match = ticket == peakTicket;
    const auto bars = juce::String ((int) result.peaks.size());
    sendDebugMessage ("[TRANSITION] finalizePeaks | ticket=" + juce::String (ticket) + " | currentTicket=" + juce::String (peakTicket)
                      + " | match=" + (match ? "YES" : "NO") + " | peaks=" + bars + " | songId=" + activeSongId);
    if (! match)
        return;
    sendDebugMessage ("Async Peak Generation Complete. Peaks: " + bars + " songId=" + activeSongId);
    // Without a listener frontendHoldsPeaks stays false, since nothing was delivered.
    if (! eventCallback)
        return;
    // The raw pointer is owned from the moment juce::var wraps it in the emit call below, so there
    // must be no return in between.
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "WAVEFORM_UPDATE");
    o->setProperty ("songId", activeSongId);
    o->setProperty ("peaks", corvantix::analysis::listaDeNumeros (result.peaks));
    o->setProperty ("peaksMin", corvantix::analysis::listaDeNumeros (result.peaksMin));
    o->setProperty ("peaksMax", corvantix::analysis::listaDeNumeros (result.peaksMax));
    emit (juce::var (o));
    frontendHoldsPeaks = true;
}
