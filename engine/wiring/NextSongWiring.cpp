#include "engine/AudioEngine.h"

// The next song's parts, handed what they need of the engine.

std::function<void (const juce::var&)> AudioEngine::laterEmitter()
{
    // Posted from any thread; dropped once the engine is gone.
    return [weak = juce::WeakReference<AudioEngine> (this), vivo = motorVivo] (const juce::var& message)
    {
        juce::MessageManager::callAsync ([weak, vivo, message]
        {
            if (auto* self = weak.get(); self != nullptr && vivo->load())
                self->emit (message);
        });
    };
}

void AudioEngine::buildBodyAndFill()
{
    bodyAndFill = std::make_unique<corvantix::nextsong::BodyAndFillPhases> (corvantix::nextsong::BodyAndFillPhases::Needs {
        *songLoader, laterEmitter() });
}

void AudioEngine::buildPreload()
{
    preload = std::make_unique<corvantix::nextsong::Preload> (corvantix::nextsong::Preload::Needs {
        *songLoader, deviceSampleRate,
        [this] { return bodyAndFill->rellenoEstimadoSec.load(); },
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
        laterEmitter() });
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
