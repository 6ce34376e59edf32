/*
 * Assembles the playback engine, takes it apart again, and handles its sample rates and outgoing
 * events. Sound runs from the group buses through the bus mixer, crossfade, fader, song mixer,
 * loop region, split router and resampler into the master transport, then through the output
 * router to the source player. The file rate and the device rate are kept in the graph, and
 * recalcResamplerRatio derives the resampler's ratio from both. Messages to the front end pass
 * through emit, which drops them while no callback is set. Construction and destruction both
 * depend on their order of steps.
 */
#include "engine/AudioEngine.h"
#include "engine/automation/SongAutomation.h"
#include "engine/click/ClickMuteWindows.h"
#include "engine/diagnostics/AudioEventLog.h"
#include "engine/diagnostics/GainTrace.h"
#include "engine/export/MixExport.h"
#include "engine/guide/SpokenGuide.h"
#include "engine/health/EngineHealth.h"
#include "engine/song/PlaybackReport.h"
#include "engine/song/Song.h"
#include "engine/voiceinput/VoiceInput.h"
#include "engine/clicksections/BoundaryClickMute.h"
#include "engine/clicksections/ClickSections.h"
#include "engine/clicksections/CountJumps.h"
#include "engine/click/TransportJumps.h"
#include "engine/loading/LoopRegionSource.h"
#include "engine/endhold/SongEndHold.h"
#include "engine/nextsong/Activation.h"
#include "engine/nextsong/BodyAndFillPhases.h"
#include "engine/nextsong/NextPlan.h"
#include "engine/nextsong/Overlap.h"
#include "engine/output/CosineSmoothedGainAudioSource.h"
#include "engine/output/SplitRouterSource.h"
#include "engine/output/ZeroLatencyResamplingSource.h"
#include "engine/pads/Pads.h"
#include "engine/waveform/CurrentWaveform.h"
#include "engine/devices/DeviceListRescan.h"
#include "engine/devices/MidiDevices.h"
#include "engine/devices/OutputDevices.h"
#include "engine/import/Imports.h"
#include "engine/nextsong/Preload.h"
#include "engine/tempokey/TempoKey.h"
#include "engine/transport/Counts.h"
#include "engine/transport/Transport.h"
#include "engine/DiagFlags.h"

#include "engine/diagnostics/BackendReady.h"
#include "media/AppAudioFormats.h"

// Initialisers run in the order the members are declared, so a part may use only members declared
// above it while it is being built. Anything later is reached through a lambda that looks it up
// when called: the log asks for audioLog.get() each time because audioLog is built after it, and
// availableMemory finds the loader the same way. The body then builds the remaining parts, each
// after those it takes references to. eventCallback is still empty throughout, so an emit made
// here goes nowhere.
AudioEngine::AudioEngine (Parts parts)
    : vozDeEntrada (buildVoiceInput (std::move (parts.microphone))),
      backgroundLoader (backgroundLoaderNeeds()),
      song (buildSong()),
      playbackReporter (buildPlaybackReport()),
      automation (buildAutomation()),
      clickMuteWindows (buildClickMuteWindows()),
      spokenGuide (buildSpokenGuide()),
      gainTrace (buildGainTrace()),
      engineLog (EngineLog::Needs {
          [this] { return static_cast<bool> (eventCallback); }, [this] (const juce::var& m) { emit (m); },
          [this] { return audioLog.get(); }, graph.outputCallback.hiloDeAudio }),
      audioLog (buildAudioLog()),
      availableMemory ([this]() -> const AvailableMemory::Source& { return song->loaderHolder()->availableMemoryProbe; }),
      mixExport (buildMixExport()),
      health (buildHealth())
{
    // Has to be in place before initSongLoading runs, as the factory is used when song loading
    // starts.
    waveformAnalysis = std::move (parts.waveformAnalysis);
    corvantix::registerAppAudioFormats (formatManager);
    claveDeNumero (0);
    // Threads other than this one make weak references to the engine: the shared master exists first.
    const juce::WeakReference<AudioEngine> prime (this);
    juce::ignoreUnused (prime);
    buildTransport();
    buildDevices();
    // The lambda holds its own share of the lifetime flag and a weak reference, not a bare
    // pointer, because a worker may call it and the posted message may run late.
    imports = std::make_unique<corvantix::import::Imports> (corvantix::import::Imports::Needs {
        formatManager, [weak = juce::WeakReference<AudioEngine> (this), vivo = motorVivo] (const juce::var& message) {
            // Built on a worker, handed over on the message thread while the engine lives.
            juce::MessageManager::callAsync ([weak, vivo, message] {
                // The flag is shared, so it can be read even after the engine is gone. The
                // destructor lowers it well before it clears the weak references, so a message
                // arriving during teardown is dropped too.
                if (! vivo->load())
                    return;
                if (auto* self = weak.get(); self != nullptr && self->eventCallback)
                    self->emit (message);
            });
        } });
    buildGraph();
    initSongLoading();
    buildTempoKey();
    buildBodyAndFill();
    // Built after the graph and the song loader, whose objects it receives, and before
    // buildNextPlan, which needs the pads. The last function reports whether the music plays or a
    // count is sounding; counts is looked up at each call.
    pads = std::make_unique<corvantix::pads::Pads> (corvantix::pads::Pads::Needs {
        graph.router, song->getMixer(), song->loaderHolder()->getEsperaPermitida(), deviceManager, graph.deviceSampleRate,
        [this] (const juce::String& t) { engineLog.sendDebugMessage (t); }, [this] (const juce::var& m) { emit (m); },
        [this] { return graph.masterTransport.isPlaying() || counts->countSoundingFlag().load(); } });
    buildSongEndHold();
    buildPreload();
    buildActivation();
    buildNextPlan();
    buildMidi();
    graph.metronome.logSink = [this] (const juce::String& t) { engineLog.sendDebugMessage (t); };
}

// Builds the chain from the source end to the output end. Each stage receives a plain pointer to
// the one before it, so that stage must already exist, and its owner must keep it while the chain
// is in use.
void AudioEngine::buildGraph()
{
    for (const auto& id : GroupBus::GROUP_IDS)
    {
        auto bus = std::make_unique<GroupBus>();
        // The second argument is true for pitched buses: "drums" gives false, and an id outside
        // the percussive list gives true.
        bus->init (id, ! corvantix::audio::isPercussiveGroup (id.toStdString()));
        // Until a song asks for another tempo or key the stretcher stays out of the path.
        bus->stagesOutOfThePath (false, false);
        graph.groupBuses[id] = std::move (bus);
    }
    for (auto& [id, bus] : graph.groupBuses)
        graph.busMixer.addInputSource (bus->tap.get());

    graph.musicCrossfade = std::make_unique<MusicCrossfadeSource> (&graph.busMixer);
    graph.musicFader = std::make_unique<CosineSmoothedGainAudioSource> (graph.musicCrossfade.get());
    graph.songMixer.addInputSource (graph.musicFader.get());
    // Loops and boundary jumps are cut on the exact sample above the song mix.
    loopRegion = std::make_unique<LoopRegionSource> (&graph.songMixer);
    graph.splitRouter = std::make_unique<SplitRouterSource> (loopRegion.get());
    // Both ids must be among GROUP_IDS. For a missing key, operator[] would insert an empty
    // pointer, which is dereferenced at once.
    graph.splitRouter->setMonitorTaps (graph.groupBuses["click"]->tap.get(), graph.groupBuses["guide"]->tap.get());
    graph.splitRouter->setRegistros (&graph.musicFader->getRegistro(), &graph.musicCrossfade->getRegistro());
    graph.splitRouter->setSuspension (&graph.router.offlineRender);
    // Starts at ratio 1.0, which means no rate change; recalcResamplerRatio sets the real ratio
    // once the rates are known.
    graph.masterResampler = std::make_unique<ZeroLatencyResamplingSource> (graph.splitRouter.get(), 2, 1.0);
    graph.masterResampler->setDiagnostico (graph.router.getResampleBlock());
    graph.metronome.musicBlock = graph.router.getResampleBlock();   // where a landing is heard, for the click
    graph.masterTransport.setSource (graph.masterResampler.get());
    graph.masterTransport.setEndProbe (graph.splitRouter.get());

    graph.router.setTransport (&graph.masterTransport);
    graph.router.setMusicResampler (graph.masterResampler.get());
    graph.router.setActiveSongFlag (&graph.songLoaded);
    graph.router.setMusicGainRecord (&graph.musicFader->getRegistro());
    graph.router.setCrossfadeRegistry (&graph.musicCrossfade->getRegistro());
    graph.musicCrossfade->setEstadisticas (&graph.crossfadeStats);
    graph.router.setCrossfadeStats (&graph.crossfadeStats);
    // Set before any audio runs; prepareToPlay uses it off the audio thread, and with it
    // the router also measures the device's real rate.
    graph.router.logCallback = [this] (const juce::String& line) { engineLog.sendDebugMessage (line); };
    graph.router.setCountInHandoff (&graph.countInHandoff);
    graph.router.setEngineFlags (&graph.routerFlags);
    // Passes on the rate held now; later changes arrive through setSessionSampleRate.
    graph.router.setSongSampleRate (graph.sessionSampleRate.load());
    graph.router.diagCallback = [this] (const corvantix::audio::DiagDelRouter& d) { engineLog.diagDelRouter (d); };
    // Counts up to the highest active channel, not the number of active ones: with only channels 2
    // and 3 open the result is 4. Without a device, or with no active channel, it is 0.
    graph.router.openChannelCountCallback = [this]
    {
        // Called from the device's prepare, where the manager's device is already set.
        if (auto* device = deviceManager.getCurrentAudioDevice())
            return device->getActiveOutputChannels().getHighestBit() + 1;
        return 0;
    };
    for (auto& [id, bus] : graph.groupBuses)
        graph.router.registerBus (id, bus->tap.get());
    graph.router.setSplitMonitorRole ("click", true);
    graph.router.setSplitMonitorRole ("guide", true);
    // The metronome goes straight to the router and is not added to the bus mixer here, so the
    // music crossfade and fader do not act on it.
    graph.router.registerDirectSource ("metronomeTap", &graph.metronomeTap);
    graph.router.setSplitMonitorRole ("metronomeTap", true);
    buildCountAndJumps();
    buildGuide();
    buildOverlap();
    // Connected last, so the player cannot pull from a router whose buses are still being
    // registered.
    graph.sourcePlayer.setSource (&graph.router);
}

void AudioEngine::buildMidi()
{
    corvantix::devices::MidiDevices::Needs needs;
    needs.emit = [this] (const juce::var& event) { emit (event); };
    // Unlike emit, which calls the callback within the caller's own call, post queues the event
    // for the message thread. The engine may be gone by then, hence the weak reference and the
    // lifetime flag.
    needs.post = [this] (const juce::var& event)
    {
        juce::WeakReference<AudioEngine> weak (this);
        juce::MessageManager::callAsync ([weak, vivo = motorVivo, event]
        {
            if (auto* self = weak.get(); self != nullptr && vivo->load() && self->eventCallback)
                self->emit (event);
        });
    };
    needs.log = [this] (const juce::String& t) { engineLog.sendDebugMessage (t); };
    midiDevices = std::make_unique<corvantix::devices::MidiDevices> (std::move (needs),
                                                                     makeProgramMidiBackend ([] (const juce::String& t) { juce::Logger::writeToLog (t); }));
}

AudioEngine::~AudioEngine()
{
    // Every thread is asked to end and waited for; none is killed. An export in flight drives the
    // graph, so it stops before anything of the graph goes.
    mixExport->shutDown();
    tempoKey->shutDown();
    backgroundLoader.join();
    spokenGuide->voices().join();
    // From here on, messages already queued by the imports and the MIDI part find the flag down
    // and are dropped, although their weak references still resolve.
    motorVivo->store (false);
    stopTimer();
    imports->shutDown();
    preload->stopPreloader();   // joins its thread and workers; posted results are dropped
    outputDevices->stopWatching();
    deviceListRescan->stop();
    latidoDelRegistro.stopTimer();
    midiDevices->closeAll();
    // The player lets go of the router first, then the callback is removed, and only then does the
    // device close. After these steps no device callback pulls from the graph, so the song and its
    // sources can be taken down.
    graph.sourcePlayer.setSource (nullptr);
    deviceManager.removeAudioCallback (&graph.outputCallback);
    deviceManager.closeAudioDevice();
    pads.reset();   // joins its threads while what they report to still exists
    song->teardownSong();
    song->releaseLoader();
    graph.masterTransport.stop();
    // Cuts the transport off from the chain that leads to loopRegion. That member is declared
    // after graph and is therefore destroyed before it, while the transport still exists.
    graph.masterTransport.setSource (nullptr);
    outputDevices->closeSettingsFile();
    // Makes every remaining weak reference return null before the members themselves are
    // destroyed.
    masterReference.clear();
}

// Uses find and not operator[], so an unknown id gives null and adds nothing to the map. The
// engine keeps ownership of the bus.
GroupBus* AudioEngine::getGroupBus (const juce::String& id) const
{
    auto it = graph.groupBuses.find (id);
    return it == graph.groupBuses.end() ? nullptr : it->second.get();
}

// The new rate is stored before anything else because recalcResamplerRatio reads it back from the
// graph. A rate of zero or less changes nothing and the previous one stays in force.
void AudioEngine::setSessionSampleRate (double rate)
{
    if (rate <= 0)
        return;
    graph.sessionSampleRate.store (rate);
    // a loop region or a jump the page arms right after the load is read at the song's own rate
    if (transportJumps != nullptr)
        transportJumps->followSessionRate (rate);
    graph.router.setSongSampleRate (rate);
    graph.splitRouter->setForcedRate (rate);
    recalcResamplerRatio ("sesion");
}

void AudioEngine::recalcResamplerRatio (const juce::String& origin)
{
    const double device = graph.deviceSampleRate.load(), session = graph.sessionSampleRate.load();
    // The ratio is source samples per device sample: a 44100 Hz song on a 48000 Hz device gives
    // 0.91875. A difference of up to 1 Hz counts as equal, so 44100 against 44100.5 stays at 1.0,
    // as does the case where either rate is still unknown.
    const double ratio = (device > 0 && session > 0 && std::abs (session - device) > 1.0) ? session / device : 1.0;
    graph.masterResampler->setRatio (ratio);
    engineLog.sendDebugMessage ("[SR-DEBUG] recalcResamplerRatio(" + origin + "): sessionSR=" + juce::String (session, 0)
                      + " deviceSR=" + juce::String (device, 0) + " ratio=" + juce::String (ratio, 6));
}

// Returns whether the rate was accepted. A device that reports 0 Hz leaves the last good rate in
// place, so later divisions and ratios still have a usable value. Storing the rate does not touch
// the resampler; that follows when recalcResamplerRatio next runs.
bool AudioEngine::tomarLaFrecuenciaDeLaSalida (double rate, const juce::String& origin)
{
    if (rate <= 0)
    {
        engineLog.sendDebugMessage ("[CFG-FIX] " + origin + ": la salida reporta " + juce::String (rate) + " Hz; se conserva "
                          + juce::String (graph.deviceSampleRate.load()) + " (AUD-27)");
        return false;
    }
    graph.deviceSampleRate.store (rate);
    juce::Logger::writeToLog ("AudioEngine: device rate " + juce::String (rate) + " Hz (" + origin + ")");
    return true;
}

//==============================================================================
void AudioEngine::emit (const juce::var& message)
{
    if (eventCallback)
    {
        // Only messages that reach a callback are counted, and they are counted before delivery.
        // Relaxed order is enough because the counter guards no other data.
        corvantix::diag::bridgeEmitCount.fetch_add (1, std::memory_order_relaxed);
        eventCallback ("fromNative", message);
    }
}

//==============================================================================
juce::var AudioEngine::construirBackendReady() const
{
    // The device pointer is null while none is open; the rate passed is then the last one stored.
    return corvantix::backendready::construirBackendReady (deviceManager.getCurrentAudioDevice(), graph.deviceSampleRate.load(),
                                                           outputDevices->getSavedOutputMissing(), outputDevices->savedOutputReturns());
}

void AudioEngine::emitBackendReady()
{
    // emit makes the same test, but checking here avoids building the message when nobody listens.
    if (eventCallback)
        emit (construirBackendReady());
}

void AudioEngine::fullReset()
{
    // The song stays loaded and plays at once on the next PLAY; only what sounds is silenced.
    transport->stop();
    pads->fullReset();
    song->getMixer().silenciarElClic();
    song->clicCalladoPorElReinicio = true;
    // fromUTF8 is needed because the plain String constructor expects ASCII, and this text
    // contains bytes above 127.
    juce::Logger::writeToLog (juce::String::fromUTF8 ("AudioEngine: fullReset \xe2\x80\x94 all sources silenced"));
    engineLog.sendDebugMessage (juce::String::fromUTF8 ("fullReset \xe2\x80\x94 all sources silenced"));
}

juce::String AudioEngine::estadoDelTransporte (bool withSong) const
{
    // The read position is in samples at the file rate, so it is divided by the session rate:
    // 96000 at 48000 Hz prints 2.000s. The lower bound of 1.0 prevents a division by zero while no
    // rate is set.
    auto s = " | masterTransportPlaying=" + juce::String (graph.masterTransport.isPlaying() ? "Y" : "N")
             + " | masterTransportPos=" + juce::String ((double) graph.masterTransport.getNextReadPosition() / juce::jmax (1.0, graph.sessionSampleRate.load()), 3) + "s";
    if (withSong)
        s += " | currentSongId=" + (song->currentSongIdForStretch.isEmpty() ? juce::String ("(none)") : song->currentSongIdForStretch.substring (0, 8));
    return s;
}
