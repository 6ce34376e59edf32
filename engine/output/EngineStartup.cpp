// Start-up of the engine: device opening on the engine-start thread, the message thread's share
// of it; the background loader's needs.
#include "engine/AudioEngine.h"
#include "engine/diagnostics/AudioEventLog.h"
#include "engine/guide/SpokenGuide.h"
#include "engine/song/Song.h"
#include "engine/voiceinput/VoiceInput.h"
#include "engine/devices/DeviceListRescan.h"
#include "engine/devices/MidiDevices.h"
#include "engine/devices/OutputDevices.h"
#include "engine/nextsong/BodyAndFillPhases.h"

// Counts from the startMs that initialise() sets: 1250 ms later this returns 1.25.
double AudioEngine::secondsSinceStart() const
{
    return (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
}

void AudioEngine::startupStep (const juce::String& text) const
{
    juce::Logger::writeToLog ("[STARTUP-AE " + juce::String (secondsSinceStart(), 3) + "s] " + text);
}

// Opens the output on the calling thread, then posts the message thread's share, marks the engine
// ready and announces it, posts the saving of the settings and starts the background loader last.
void AudioEngine::initialise()
{
    // Set before the first startupStep(), whose time stamp is measured from it.
    startMs = juce::Time::getMillisecondCounterHiRes();
    startupStep ("initialise() START");
    engineLog.sendDebugMessage ("[INIT-FLOW] initialise() ENTER on BG thread" + estadoDelTransporte (true)
                      + " | deviceSampleRate=" + juce::String (graph.deviceSampleRate.load()));

    outputDevices->openAtStart ([this] (const juce::String& text) { startupStep (text); });
    // Read before the post below, because startOnMessageThread() hands this value to the voice
    // input.
    if (auto* settings = outputDevices->getSettingsFile())
        vozEntrada = settings->getValue ("vozEntrada");
    startupStep (juce::String::fromUTF8 ("initialise() SYNCHRONOUS PART DONE \xe2\x80\x94 launching async cue/click loader"));
    // Posted once the synchronous part no longer touches the device manager from this thread.
    juce::WeakReference<AudioEngine> weak (this);
    // Captured by value, so the posted callbacks can test the flag without touching the engine,
    // which may be gone by the time they run.
    auto vivo = motorVivo;
    juce::MessageManager::callAsync ([weak, vivo]
    {
        if (vivo->load())
            if (auto* self = weak.get())
                self->startOnMessageThread();
    });
    engineLog.sendDebugMessage ("[INIT-FLOW] initialise(): addAudioCallback DONE | masterTransportPlaying="
                      + juce::String (graph.masterTransport.isPlaying() ? "Y" : "N")
                      + juce::String::fromUTF8 (" \xe2\x80\x94 changeListener + PLAYBACK_UPDATE timer posteados al message thread"));


    // Set before the announcement, so whoever reacts to it already finds the engine ready.
    engineReady.exchange (true);
    engineLog.sendDebugMessage (juce::String::fromUTF8 ("[INIT-FLOW] initialise(): BACKEND_READY \xe2\x80\x94 bridge gating released"));
    emitBackendReady();

    // Saving waits for the message thread and so does not delay the ready announcement. It happens
    // only if the output check for "arranque" succeeds.
    juce::MessageManager::callAsync ([weak, vivo]
    {
        if (! vivo->load())
            return;
        if (auto* self = weak.get(); self != nullptr && self->outputDevices->suenaLaElegida ("arranque"))
        {
            self->outputDevices->saveAudioSettings();
            self->engineLog.sendDebugMessage (juce::String::fromUTF8 ("[INIT-FLOW] saveAudioSettings() done (deferred post-BACKEND_READY) \xe2\x80\x94 FAST PATH armado si hubo estado que persistir"));
        }
    });

    backgroundLoader.start();
}

// Runs on the message thread, posted by initialise() once the output has been opened. It starts
// the device watchers, the log's heartbeat and the engine's periodic timer.
void AudioEngine::startOnMessageThread()
{
    vozDeEntrada->recordarEntradaGuardada (vozEntrada);
    outputDevices->startWatching();
    deviceListRescan->start();

    // Without an open audio log there is nothing to write to, so the heartbeat timer is not
    // started; with one it fires every 60000 ms, once a minute.
    if (audioLog->isAudioLogOpen())
    {
        audioLog->empezarElLatido();
        auto vivo = motorVivo;
        latidoDelRegistro.callback = [this, vivo] { if (vivo->load()) audioLog->escribirElLatidoDelRegistro(); };
        latidoDelRegistro.startTimer (60000);
    }

    midiDevices->startWatching();
    // The key is tested first so that a missing setting keeps the present value instead of turning
    // it off. The song and the guide each hold a copy, and both must be set.
    if (auto* settings = outputDevices->getSettingsFile(); settings != nullptr && settings->containsKey ("sectionAnnounceFullBar"))
    {
        song->sectionAnnounceFullBar = settings->getBoolValue ("sectionAnnounceFullBar");
        spokenGuide->source().setAnnounceFullBar (song->sectionAnnounceFullBar);
    }
    startTimer (tickPeriodMs);
}

corvantix::loading::BackgroundLoader::Needs AudioEngine::backgroundLoaderNeeds()
{
    // The callbacks capture the engine itself, so it must outlive the loader's use of them. The
    // second takes bundle by reference for the asset search, and the third passes a bundle on with
    // the clicks folder.
    return { [this] (double seconds) { bodyAndFill->rellenoEstimadoSec = seconds; },
             [this] (juce::File& bundle) { return assets.findAssetDir ("clicks", bundle); },
             [this] (const juce::File& clicks, const juce::File& bundle) { graph.metronome.loadClickSamples (clicks, formatManager, bundle); } };
}
