// The current song's waveform: requested by the load and activation paths, computed on the
// peak thread, handed to the page as "WAVEFORM_UPDATE" when its ticket is still current.
#include "engine/AudioEngine.h"

void AudioEngine::initWaveform()
{
    corvantix::analysis::PeakGeneratorThread::Hooks hooks;
    hooks.debug = [this] (const juce::String& t) { sendDebugMessage (t); };
    hooks.leadPadSec = [this] { return getCurrentLeadPadSec(); };
    hooks.finished = [this] (corvantix::analysis::PeakArrays r, int ticket) { finalizePeakGeneration (std::move (r), ticket); };
    peakGenerator = std::make_unique<corvantix::analysis::PeakGeneratorThread> (formatManager, std::move (hooks));
}

void AudioEngine::requestPeaksForLoad (corvantix::loading::TrackLoadResult& result, int ticket)
{
    peakTicket = ticket;
    if (peaksSkipped)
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

void AudioEngine::finalizePeakGeneration (corvantix::analysis::PeakArrays result, int ticket)
{
    const bool match = ticket == peakTicket;
    const auto bars = juce::String ((int) result.peaks.size());
    sendDebugMessage ("[TRANSITION] finalizePeaks | ticket=" + juce::String (ticket) + " | currentTicket=" + juce::String (peakTicket)
                      + " | match=" + (match ? "YES" : "NO") + " | peaks=" + bars + " | songId=" + activeSongId);
    if (! match)
        return;
    sendDebugMessage ("Async Peak Generation Complete. Peaks: " + bars + " songId=" + activeSongId);
    if (! eventCallback)
        return;
    const auto toList = [] (const std::vector<float>& v) {
        juce::Array<juce::var> a;
        a.ensureStorageAllocated ((int) v.size());
        for (const float x : v)
            a.add ((double) x);
        return juce::var (a);
    };
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "WAVEFORM_UPDATE");
    o->setProperty ("songId", activeSongId);
    o->setProperty ("peaks", toList (result.peaks));
    o->setProperty ("peaksMin", toList (result.peaksMin));
    o->setProperty ("peaksMax", toList (result.peaksMax));
    emit (juce::var (o));
    frontendHoldsPeaks = true;
}
