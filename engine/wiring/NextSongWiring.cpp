#include "engine/AudioEngine.h"

// The next song's parts, handed what they need of the engine.

namespace
{
/** An event emitted later on the message thread, from any thread; dropped once the engine is gone. */
std::function<void (const juce::var&)> emitterLater (AudioEngine& engine, std::shared_ptr<std::atomic<bool>> alive,
                                                     std::function<void (AudioEngine&, const juce::var&)> emit)
{
    return [weakEngine = juce::WeakReference<AudioEngine> (&engine), alive = std::move (alive), emit = std::move (emit)] (const juce::var& message)
    {
        juce::MessageManager::callAsync ([weakEngine, alive, emit, message]
        {
            if (auto* self = weakEngine.get(); self != nullptr && alive->load())
                emit (*self, message);
        });
    };
}
} // namespace

void AudioEngine::buildPreload()
{
    preload = std::make_unique<corvantix::nextsong::Preload> (corvantix::nextsong::Preload::Needs {
        *songLoader, deviceSampleRate,
        [this] { return rellenoEstimadoSec.load(); },
        [this] { return masterTransport.isPlaying(); },
        [this] { return nextPlan->secondsToNextSong(); },
        [this] { return availableMemoryNow(); },
        [this] { return availableMemory || songLoader->availableMemoryProbe; },
        [this] { spokenGuide.voices().launchOnFirstSongLoad(); },
        [this] { return currentSongIdForStretch; },
        [this] (corvantix::nextsong::Preload::Session& session)
        {
            session.songId = currentSongIdForStretch;
            session.sampleRate = sessionSampleRate.load();
            session.bpm = originalBpm;
            session.tracksVar = songTracks;
            session.sectionsVar = songSections;
            session.beatmapVar = songBeatmap;
            session.midiCuesVar = songMidiCues;
            session.numBars = numBars;
            session.skipPeaks = peaksSkipped;
            juce::Array<juce::var> ts { metreNumerator, metreDenominator };
            session.tsVar = ts;
        },
        [this]() -> TrackMap& { return tracks; },
        [this] { return activeSongId; },
        [this] { reset(); },
        [this] (const juce::String& t) { sendDebugMessage (t); },
        [this] (const juce::var& m) { emit (m); },
        emitterLater (*this, motorVivo, [] (AudioEngine& self, const juce::var& m) { self.emit (m); }) });
}

void AudioEngine::buildNextPlan()
{
    nextPlan = std::make_unique<corvantix::nextsong::NextPlan> (corvantix::nextsong::NextPlan::Needs {
        *preload,
        [this] { return masterTransport.isPlaying(); },
        [this] { return activeSongId; },
        [this] { return transportJumps->isLoopActive(); },
        [this] { return transportJumps->isBoundarySeekActive(); },
        [this] { return standaloneCountActive.load(); },
        [this] { return clickSections->isActive(); },
        [this] { return transitionSongId.isNotEmpty() || transitionInProgress; },
        [this] { stop(); },
        [this] (double seconds, bool fromUser) { setPosition (seconds, fromUser); },
        [this] { pads->fadeOutForAdvance(); },
        [this] (const juce::var& activation) { activatePreloadedFromArgs (activation); },
        [this] (const juce::String& t) { sendDebugMessage (t); },
        [this] (const juce::var& m) { emit (m); } });
}
