// The song part's wiring: what it reads of the graph and what the other sections do on a load
// or a reset. The part is built as a member, before the sections that read its tracks and mixer;
// its loader after the graph, as the song's loading always started.
#include "engine/AudioEngine.h"
#include "engine/clicksections/CountJumps.h"
#include "engine/automation/SongAutomation.h"
#include "engine/click/ClickMuteWindows.h"
#include "engine/click/TransportJumps.h"
#include "engine/diagnostics/AudioEventLog.h"
#include "engine/export/MixExport.h"
#include "engine/guide/SpokenGuide.h"
#include "engine/pads/Pads.h"
#include "engine/song/PlaybackReport.h"
#include "engine/song/Song.h"
#include "engine/waveform/CurrentWaveform.h"
#include "engine/clicksections/ClickSections.h"
#include "engine/devices/MidiDevices.h"
#include "engine/devices/OutputDevices.h"
#include "engine/nextsong/Activation.h"
#include "engine/nextsong/BodyAndFillPhases.h"
#include "engine/nextsong/NextPlan.h"
#include "engine/nextsong/Preload.h"
#include "engine/tempokey/TempoKey.h"
#include "engine/transport/Counts.h"
#include "engine/transport/Transport.h"

// Gives the song part, the playback report and the song's loader what they need from the rest of
// the engine. Much of it goes in as lambdas over the engine, so a part is looked up when the song
// calls for it and may be built after the song; several lambdas test for a part that is not there
// yet. The report takes the song's tracks directly, so it can only be built once the song exists.
// Loading is set up last, by creating the loader and then hanging its callbacks on it.
std::unique_ptr<corvantix::song::Song> AudioEngine::buildSong()
{
    return std::make_unique<corvantix::song::Song> (corvantix::song::Song::Needs {
        deviceManager, [this] (const juce::String& id) { return getGroupBus (id); }, graph.masterTransport, graph.metronome,
        [this]() -> CueAudioSource& { return spokenGuide->source(); }, graph.busMixer, graph.songMixer,
        [this] { return graph.musicFader.get(); }, [this] { return graph.masterResampler.get(); },
        graph.deviceSampleRate, graph.sessionSampleRate, graph.songLoaded, backgroundLoader.reSiembraEstimada, availableMemory.getSource(),
        [this] (const juce::String& t) { engineLog.sendDebugMessage (t); },
        [this] (const juce::var& m) { emit (m); },
        [this] { return static_cast<bool> (eventCallback); },
        [this] (const juce::String& line) { audioLog->appendMemoryBreadcrumb (line); },
        [this]() -> corvantix::waveform::CurrentWaveform& { return *waveform; },
        [this] (const juce::var& cues) { midiDevices->getCues().setMidiCues (cues); },
        [this] { pads->forgetFailedFiles(); },
        [this] (const juce::var& sections, double bpm, int numerator, int denominator)
        {
            // The guide gets the sections, tempo and metre before its voices are launched.
            spokenGuide->setUpForSong (sections, bpm, numerator, denominator);
            spokenGuide->voices().launchOnFirstSongLoad();
        },
        [this] (const juce::var& message) { return tempoKey->activateFromStretchCache (message); },
        [this] (const juce::String& songId)
        {
            // Only a parked session of a different song is marked to be kept. With B parked, a
            // call for C keeps B through the next reset, while a call for B itself, or with
            // nothing parked, marks nothing.
            if (const auto& parked = preload->parkedSession(); parked != nullptr && parked->songId != songId)
                preload->keepThroughNextReset();
        },
        [this] (double songBpm)
        {
            // A tempo of zero or less leaves originalBpm as it was, and that earlier value is what
            // setBpm gets below.
            if (songBpm > 0)
                originalBpm = songBpm;
            // The live key and the bus stages are put back to neutral before any tempo is set, so
            // nothing of the previous song's processing is carried into the new tempo.
            tempoKey->setLiveSemitones (0.0f);
            for (auto& [id, bus] : graph.groupBuses)
                bus->stagesOutOfThePath (false, true);
            tempoKey->forgetStretchOfTheSong();
            tempoKey->setBpm (originalBpm);
            // This has to follow setBpm, because the later call decides the tempo. For a song of
            // 100 with a cache activation at 110, the tempo is first set to 100 and then 110 is
            // adopted; with no cache activation the value is not above zero and the song stays at
            // 100.
            if (tempoKey->getCacheActivationBpm() > 0)
                tempoKey->adoptPreStretchedTempo (tempoKey->getCacheActivationBpm());
        },
        [this] (double rate) { setSessionSampleRate (rate); },
        [this] { return currentBpm; }, [this] { return originalBpm; },
        [this] { return transport->followersRunningFlag(); },
        [this] { return activation->isActivatingFromPreload(); }, [this] { return activation->areActivationBodiesPending(); },
        [this] { return tempoKey->getCacheActivationBpm() > 0; },
        [this] { tempoKey->cancelStretchWork(); },
        [this] { tempoKey->stopCacheLoad(); },
        [this] { pads->onSongReset(); },
        [this] { preload->dropPreloadedOnReset(); },
        [this] { gainTrace->forgetTracks(); },
        [this]
        {
            // The jumps are built in buildCountAndJumps, later than the song, hence the null test.
            // An inactive loop is left alone, so no needless region change is published.
            if (transportJumps != nullptr && transportJumps->isLoopActive())
                transportJumps->setLoopRegion (0, 0, false);
        },
        [this]
        {
            // The metronome's playingFlag points at this same flag, so clearing it here is seen by
            // the click without a further call.
            if (transport != nullptr)
                transport->followersAudibleFlag() = false;
        },
        graph.router, graph.clickStripGain,
        [this] { gainTrace->bindTraces(); },
        [this] { automation->refrescarSemillasTrasRecalcular(); },
        [this] (float click, float voice)
        {
            // Plain stores the count source reads at its next block; it ramps to them over that block.
            counts->source().defaultClickLevel.store (click);
            counts->source().defaultVoiceLevel.store (voice);
            // The count source's window holds its own pair of levels. Both pairs are written
            // together so that they do not drift apart.
            counts->getCountSourceWindow().gananciaDelClic.store (click);
            counts->getCountSourceWindow().gananciaDeLaGuia.store (voice);
        },
        [this] { return counts->source().clickLevelOverride.load(); },
        [this] (bool muted, bool fromUser) { clickMuteWindows->onMetronomeMute (muted, fromUser, playbackReporter->audioPosition, mixExport->isBusy()); },
        [this] (float gain) { pads->setBusGain (gain); },
        [this] (float gain)
        {
            // The count's clicks sound on the click bus level too, whichever source renders them.
            graph.clickBusGain.setGain (gain, 0.05f);
            // The mirror holds the plain gain value. buildPlaybackReport hands this same member to
            // the report, so it must be written whenever the bus gain is.
            graph.clickBusMirrorGain = gain;
            // These names must match the ones used in registerDirectSource: "countIn" in
            // buildCountAndJumps and "countOverlayClick" in buildOverlap. The overlap's music and
            // guide overlays are not touched by the click level.
            graph.router.setDirectSourceGain ("countIn", gain);
            graph.router.setDirectSourceGain ("countOverlayClick", gain);
        },
        [this] { return graph.masterTransport.isPlaying() || (tempoKey != nullptr && tempoKey->isActivationInProgress()); },
        [this] { return outputDevices->getSettingsFile(); },
        [this] (juce::DynamicObject& snapshot) { nextPlan->addToSnapshot (snapshot); },
        [this] { return tempoKey != nullptr && tempoKey->isStretchInProgress(); },
        [this] { return waveform != nullptr && waveform->arePeaksBeingMade(); },
        [this] { return transport != nullptr && transport->isStartHeld(); } });
}

// The report works by asking: it takes boundary seeks from the transport, passes the position and
// whether the song ended to the next plan, and gets the automation and the pads' peak through its
// lambdas. The tempo ratio, stretch delay and transport state come from the same members the other
// parts use, so a change made through setSongTiming needs no separate notice here.
std::unique_ptr<corvantix::song::PlaybackReport> AudioEngine::buildPlaybackReport()
{
    return std::make_unique<corvantix::song::PlaybackReport> (corvantix::song::PlaybackReport::Needs {
        suprimirPlaybackUpdate, graph.sessionSampleRate, graph.deviceSampleRate, deviceManager, graph.outputCallback, graph.masterTransport, transportState,
        [this]() -> CountInAudioSource& { return counts->source(); }, graph.clickBusMirrorGain, graph.router, graph.groupBuses, graph.songMixer, graph.metronomeTap, song->getTracks(), tick.stretchDelaySec, tick.tempoRatio,
        [this]() -> LoopRegionSource& { return *loopRegion; },
        [this] { return transportJumps->mapping(); },
        [this] (double newPosition) { transport->noteSeek (newPosition); },
        [this] (double songTime, bool playing) { return transport->getBoundarySeek().take (songTime, playing); },
        [this] (double seconds) { transport->loopSeek (seconds); },
        [this] (double positionSec, bool songEnded) { return nextPlan->checkNextPlan (positionSec, songEnded); },
        [this] { return originalBpm; }, [this] { return currentBpm; },
        [this] (double songSeconds) { return automation->automatizacionDelTick (songSeconds); },
        [this] { return pads->takePeak(); },
        [this] { return clickSections->runner().isActive(); },
        [this] (juce::DynamicObject& report) { clickSections->runner().addReportKeys (report); },
        [this] (const juce::String& t) { engineLog.sendDebugMessage (t); },
        [this] (const juce::var& m) { emit (m); },
        [this] { return static_cast<bool> (eventCallback); },
        tickPeriodMs,
        [this] { return transport != nullptr && transport->isStartHeld(); },
        [this]
        {
            // A late jump leaves state in both the transport jumps and the count jumps. The two
            // are cleared in one call so that neither keeps a mark the other has dropped.
            transportJumps->desarmarTrasSaltoTardio();
            countJumps->olvidarMarcasDelSaltoTardio();
        },
        [this] { return clickSections->runner().takeCompletionTime(); },
        [this] { return transport != nullptr && transport->followersRunningFlag(); } });
}

// The loader comes first because bodyReady and fillMeasured are set on the object that
// loaderHolder gives. buildTempoKey also takes the holder, so this belongs before it.
void AudioEngine::initSongLoading()
{
    song->createLoader();
    // Until this is built, the song's question about peaks being made is answered with false by
    // its null test.
    waveform = std::make_unique<corvantix::waveform::CurrentWaveform> (corvantix::waveform::CurrentWaveform::Needs {
        formatManager, [this] (const juce::String& t) { engineLog.sendDebugMessage (t); }, [this] (const juce::var& m) { emit (m); },
        [this] { return static_cast<bool> (eventCallback); }, [this] { return song->activeSongId; }, waveformAnalysis });
    // Both arrive on the loader thread, which ends before the loader (and so the engine) is gone.
    song->loaderHolder()->bodyReady = [this] (const juce::String& id, int n, int requested, double wallMs) { bodyAndFill->emitirCuerpoListo (id, n, requested, wallMs); };
    // The measurement arrives on the loader thread but is recorded on the message thread. The weak
    // reference and a copy of the engine's alive flag are captured here, so the posted call needs
    // no direct pointer to the engine.
    song->loaderHolder()->fillMeasured = [this, weak = juce::WeakReference<AudioEngine> (this), vivo = motorVivo] (double seconds)
    {
        juce::MessageManager::callAsync ([weak, vivo, seconds]
        {
            // The posted call may run after the engine is gone, since the message queue does not
            // wait for it. If the flag is down or the weak reference is empty, the measurement is
            // simply dropped.
            if (vivo->load())
                if (auto* self = weak.get())
                    self->bodyAndFill->registrarRellenoDeCabecita (seconds);
        });
    };
}
