// Start-up of the engine: device opening on the engine-start thread, the message thread's share
// of it, and the background loader.
#include "engine/AudioEngine.h"

#include "app/storage/StorageRoot.h"
#include "platform/linux/audio/DeviceTypes.h"

double AudioEngine::secondsSinceStart() const
{
    return (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
}

void AudioEngine::startupStep (const juce::String& text) const
{
    juce::Logger::writeToLog ("[STARTUP-AE " + juce::String (secondsSinceStart(), 3) + "s] " + text);
}

void AudioEngine::initialise()
{
    startMs = juce::Time::getMillisecondCounterHiRes();
    startupStep ("initialise() START");
    sendDebugMessage ("[INIT-FLOW] initialise() ENTER on BG thread" + estadoDelTransporte (true)
                      + " | deviceSampleRate=" + juce::String (deviceSampleRate.load()));

    initSettingsFile();
    startupStep ("initSettingsFile() done");
    juce::String savedName = audioSettingsFile != nullptr ? audioSettingsFile->getValue ("deviceName") : juce::String();

    bool restored = false;
    if (audioSettingsFile == nullptr)
        sendDebugMessage ("[INIT-FLOW] FAST PATH: skipped (audioSettingsFile null)");
    else
    {
        const auto stateText = audioSettingsFile->getValue ("deviceManagerState");
        std::unique_ptr<juce::XmlElement> state;
        if (stateText.isEmpty())
            sendDebugMessage (juce::String::fromUTF8 ("[INIT-FLOW] FAST PATH: skipped (sin deviceManagerState guardado \xe2\x80\x94 normal en Android siempre / Windows sin device elegido)"));
        else if ((state = juce::parseXML (stateText)) == nullptr)
            sendDebugMessage ("[INIT-FLOW] FAST PATH: skipped (parseXML returned null) | xmlSize=" + juce::String (stateText.length()));
        else
        {
            sendDebugMessage ("[INIT-FLOW] FAST PATH: ATTEMPT initialise(savedState) | xmlSize=" + juce::String (stateText.length()));
            // Inputs are never opened from a saved state; an all-zero output mask means "no mask".
            state->removeAttribute ("audioInputDeviceName");
            state->removeAttribute ("audioDeviceInChans");
            if (state->hasAttribute ("audioDeviceOutChans"))
            {
                juce::BigInteger mask;
                mask.parseString (state->getStringAttribute ("audioDeviceOutChans"), 2);
                if (mask.isZero())
                    state->removeAttribute ("audioDeviceOutChans");
            }
            const auto error = deviceManager.initialise (0, 2, state.get(), true, {}, nullptr);
            auto* device = deviceManager.getCurrentAudioDevice();
            restored = error.isEmpty() && device != nullptr;
            if (restored && state->getStringAttribute ("audioOutputDeviceName").isNotEmpty())
                savedName = state->getStringAttribute ("audioOutputDeviceName");
            sendDebugMessage ("[INIT-FLOW] FAST PATH: " + juce::String (restored ? "OK" : "FAILED")
                              + (error.isNotEmpty() ? " | error=" + error : juce::String())
                              + " | currentDevice=" + (device != nullptr ? device->getName() : juce::String ("null")));
            startupStep (restored ? "FAST PATH OK" : juce::String::fromUTF8 ("FAST PATH FAILED \xe2\x80\x94 falling back"));
        }
    }

    if (! restored)
    {
        deviceManager.initialiseWithDefaultDevices (0, 2);
        startupStep ("initialiseWithDefaultDevices() done");
        restored = loadAudioSettings();
        startupStep (juce::String::fromUTF8 ("loadAudioSettings() done \xe2\x80\x94 restored=") + (restored ? "true" : "false"));
    }
    if (audioSettingsFile != nullptr)
        vozEntrada = audioSettingsFile->getValue ("vozEntrada");

    if (! restored)
    {
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.bufferSize = 1024;
        setup.sampleRate = 48000;
        sendDebugMessage ("[INIT-FLOW] initialise(): about to call setAudioDeviceSetup(defaults)" + estadoDelTransporte (true)
                          + juce::String::fromUTF8 (" \xe2\x80\x94 this call WILL TRIGGER prepareToPlay on entire chain (METRO RESET)"));
        auto error = deviceManager.setAudioDeviceSetup (setup, true);
        // A setup that still names a device that is gone opens nothing and reports no error:
        // the type's default device is taken instead, and the program's own virtual device
        // when the system offers no output at all.
        for (const bool virtualType : { false, true })
        {
            if (deviceManager.getCurrentAudioDevice() != nullptr)
                break;
            if (virtualType)
                deviceManager.setCurrentAudioDeviceType (corvantix::platform::virtualDeviceTypeName(), true);
            auto* type = deviceManager.getCurrentDeviceTypeObject();
            if (type == nullptr)
                continue;
            type->scanForDevices();
            const auto names = type->getDeviceNames (false);
            if (names.isEmpty())
                continue;
            setup = deviceManager.getAudioDeviceSetup();
            setup.outputDeviceName = names[juce::jmax (0, type->getDefaultDeviceIndex (false))];
            setup.inputDeviceName = {};
            setup.bufferSize = 1024;
            setup.sampleRate = 48000;
            error = deviceManager.setAudioDeviceSetup (setup, true);
        }
        startupStep ("setAudioDeviceSetup (defaults) done");
        sendDebugMessage ("[INIT-FLOW] initialise(): setAudioDeviceSetup RETURNED" + estadoDelTransporte (false)
                          + " | error=" + (error.isNotEmpty() ? error : juce::String ("none")));
        if (error.isNotEmpty())
            juce::Logger::writeToLog ("AudioEngine: Failed to set audio device setup: " + error);
    }

    auto* device = deviceManager.getCurrentAudioDevice();
    if (device != nullptr)
    {
        tomarLaFrecuenciaDeLaSalida (device->getCurrentSampleRate(), "initialise");
        salidaElegida = device->getName();
        juce::Logger::writeToLog ("AudioEngine: Audio device Configured. SR: " + juce::String (deviceSampleRate.load())
                                  + " Hz, Buffer: " + juce::String (device->getCurrentBufferSizeSamples()));
        sendDebugMessage ("[SR-DEBUG] initialize: requestedSR=" + juce::String (deviceManager.getAudioDeviceSetup().sampleRate)
                          + " actualSR=" + juce::String (device->getCurrentSampleRate()) + " deviceSampleRate=" + juce::String (deviceSampleRate.load())
                          + " device=" + device->getName() + " driver=" + device->getTypeName());
        juce::String rates;
        for (auto r : device->getAvailableSampleRates())
            rates << juce::String (r) << " ";
        sendDebugMessage ("[SR-DEBUG] initialize: availableRates=[" + rates.trimEnd() + "]");
        emitirRetratoDelDispositivo ("al arrancar");
        recalcResamplerRatio ("initialise");
    }

    const auto openedName = device != nullptr ? device->getName() : juce::String();
    savedOutputMissing = savedName.isNotEmpty() && savedName != openedName ? savedName : juce::String();
    if (savedOutputMissing.isNotEmpty())
        sendDebugMessage (juce::String::fromUTF8 ("[CFG-FIX] al arrancar no se encontr\xc3\xb3 la salida guardada '") + savedName
                          + juce::String::fromUTF8 ("'; se abri\xc3\xb3 '") + openedName + "'");
    salidaQueSuena = openedName;
    if (device != nullptr && savedOutputMissing.isNotEmpty() && audioSettingsFile != nullptr
        && audioSettingsFile->getValue ("driverType") == device->getTypeName() && device->getTypeName() != "ASIO")
    {
        salidaElegida = savedOutputMissing;
        savedOutputWillReturn = true;
        sendDebugMessage ("[CFG-FIX] la salida guardada '" + savedOutputMissing
                          + "' cuenta como la elegida: cuando aparezca, el audio pasa a ella (AUD-49)");
    }

    sendDebugMessage ("[INIT-FLOW] initialise(): about to addAudioCallback + addChangeListener" + estadoDelTransporte (false));
    deviceManager.addAudioCallback (&outputCallback);
    startupStep ("addAudioCallback done");

    sendAudioDeviceList();
    startupStep ("sendAudioDeviceList done");
    startupStep (juce::String::fromUTF8 ("initialise() SYNCHRONOUS PART DONE \xe2\x80\x94 launching async cue/click loader"));
    // Posted once the synchronous part no longer touches the device manager from this thread.
    juce::WeakReference<AudioEngine> weak (this);
    auto vivo = motorVivo;
    juce::MessageManager::callAsync ([weak, vivo]
    {
        if (vivo->load())
            if (auto* self = weak.get())
                self->startOnMessageThread();
    });
    sendDebugMessage ("[INIT-FLOW] initialise(): addAudioCallback DONE | masterTransportPlaying="
                      + juce::String (masterTransport.isPlaying() ? "Y" : "N")
                      + juce::String::fromUTF8 (" \xe2\x80\x94 changeListener + PLAYBACK_UPDATE timer posteados al message thread"));


    engineReady.exchange (true);
    sendDebugMessage (juce::String::fromUTF8 ("[INIT-FLOW] initialise(): BACKEND_READY \xe2\x80\x94 bridge gating released"));
    emitBackendReady();

    juce::MessageManager::callAsync ([weak, vivo]
    {
        if (! vivo->load())
            return;
        if (auto* self = weak.get(); self != nullptr && self->suenaLaElegida ("arranque"))
        {
            self->saveAudioSettings();
            self->sendDebugMessage (juce::String::fromUTF8 ("[INIT-FLOW] saveAudioSettings() done (deferred post-BACKEND_READY) \xe2\x80\x94 FAST PATH armado si hubo estado que persistir"));
        }
    });

    jassert (! backgroundLoaderThread.joinable());
    if (! backgroundLoaderThread.joinable())
        backgroundLoaderThread = std::thread ([this] { runBackgroundLoader(); });
}

void AudioEngine::startOnMessageThread()
{
    vozDeEntrada.recordarEntradaGuardada (vozEntrada);
    deviceManager.addChangeListener (this);
    pollerDeLaSalida.callback = [this]
    {
        vigilarLaSalida();
        recordarElDriverQueSuena();
    };
    pollerDeLaSalida.startTimer (1000);
    ultimaCuentaDeLlamadas = outputCallback.llamadas.load();
    revisorDeLaLista.callback = [this] { revisarLaListaDeDispositivos(); };
    revisorDeLaLista.startTimer (1000);
    temporizadorDeLaVuelta.callback = [this] { cuandoTocaLaVuelta(); };
    if (savedOutputWillReturn)
    {
        vuelta = {};
        vuelta.esperandoLaElegida = true;
    }
    mirarSiVuelveLaElegida();

    if (audioLog.isAudioLogOpen())
    {
        audioLog.empezarElLatido();
        auto vivo = motorVivo;
        latidoDelRegistro.callback = [this, vivo] { if (vivo->load()) audioLog.escribirElLatidoDelRegistro(); };
        latidoDelRegistro.startTimer (60000);
    }

    revisarLaListaMidi();
    midiListPoller.startTimer (1000);
    if (audioSettingsFile != nullptr && audioSettingsFile->containsKey ("sectionAnnounceFullBar"))
    {
        sectionAnnounceFullBar = audioSettingsFile->getBoolValue ("sectionAnnounceFullBar");
        cueGuide.setAnnounceFullBar (sectionAnnounceFullBar);
    }
    startTimer (tickPeriodMs);
}

bool AudioEngine::suenaLaElegida (const juce::String& origin) const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr || salidaElegida.isEmpty() || device->getName() == salidaElegida)
        return true;
    const_cast<AudioEngine*> (this)->sendDebugMessage ("[CFG-FIX] " + origin + ": no se guarda '" + device->getName()
                                                       + "'; la elegida sigue siendo '" + salidaElegida + "'");
    return false;
}

//==============================================================================
namespace
{
double readTuning (const juce::File& file)
{
    return file.loadFileAsString().trim().getDoubleValue();
}
}

void AudioEngine::cargarRellenoDeCabecitaPersistido()
{
    const auto v = readTuning (corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("relleno-cabecita"));
    if (v > 0 && v < 120)
        rellenoEstimadoSec = v;
}

void AudioEngine::cargarReSiembraPersistida()
{
    const auto v = readTuning (corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("re-siembra"));
    if (v > 0 && v < 30)
        reSiembraEstimada = v;
}

juce::File AudioEngine::findAssetDir (const juce::String& name, juce::File& bundle) const
{
    const auto found = corvantix_bundle::findAssetDir (name, frontEndFolder, assetSearchStart);
    bundle = found.bundle;
    return found.carpeta;
}

void AudioEngine::runBackgroundLoader()
{
    const auto begin = juce::Time::getMillisecondCounterHiRes();
    auto step = [begin] (const juce::String& text)
    {
        juce::Logger::writeToLog ("[STARTUP-BG " + juce::String ((juce::Time::getMillisecondCounterHiRes() - begin) / 1000.0, 3) + "s] " + text);
    };
    step ("background loader START");
    cargarRellenoDeCabecitaPersistido();
    cargarReSiembraPersistida();
    step (juce::String::fromUTF8 ("cues load DEFERRED (perezoso en las cuatro plataformas \xe2\x80\x94 E1.1)"));
    juce::File bundle;
    const auto clicks = findAssetDir ("clicks", bundle);
    step ("clicks dir search done");
    if (clicks.isDirectory())
    {
        metronome.loadClickSamples (clicks, formatManager, bundle);
        step ("click samples loaded from: " + clicks.getFullPathName());
    }
    else
    {
        juce::Logger::writeToLog ("AudioEngine: WARNING - Clicks directory NOT FOUND (public/ ni frontend/).");
    }
    backgroundLoadDone.store (true, std::memory_order_release);
}
