// The output at start: the saved setup or the defaults opened on the engine-start thread, then
// the message thread's watch over it.
#include "engine/devices/OutputDevices.h"

#include "platform/linux/audio/DeviceTypes.h"

namespace corvantix::devices
{
// The reference members are bound from needs and not from n, which has been moved from by then;
// this relies on needs being declared ahead of them in the class. They alias objects owned
// elsewhere, which must outlive this one.
OutputDevices::OutputDevices (Needs n)
    : needs (std::move (n)), deviceManager (needs.manager), outputCallback (needs.output), router (needs.router),
      transport (needs.transport), rates (needs.rates), exportRetieneLaSalida (needs.exportHoldsOutput), audioActive (needs.audioActive)
{
}

OutputDevices::~OutputDevices()
{
    // The timer callbacks capture this, so they must stop before the members go.
    stopWatching();
}

// Tries up to three sources in turn: the saved XML state, then loadAudioSettings over the default
// devices, then a plain setup of 48000 Hz and 1024 samples. restored carries the verdict from one
// to the next. Failing them all is not fatal: the callback is still registered, with no device
// open.
void OutputDevices::openAtStart (const std::function<void (const juce::String&)>& step)
{
    initSettingsFile();
    step ("initSettingsFile() done");
    // The name to compare at the end with what really opened; a successful saved state replaces it
    // with its own output name.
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
                // "11" selects channels 0 and 1, while "00" parses to zero; without the attribute
                // JUCE falls back to its default output channels.
                if (mask.isZero())
                    state->removeAttribute ("audioDeviceOutChans");
            }
            // The fourth argument lets JUCE open a default device when the saved one fails, so
            // success here does not prove that the saved output is the one open.
            const auto error = deviceManager.initialise (0, 2, state.get(), true, {}, nullptr);
            auto* device = deviceManager.getCurrentAudioDevice();
            restored = error.isEmpty() && device != nullptr;
            if (restored && state->getStringAttribute ("audioOutputDeviceName").isNotEmpty())
                savedName = state->getStringAttribute ("audioOutputDeviceName");
            sendDebugMessage ("[INIT-FLOW] FAST PATH: " + juce::String (restored ? "OK" : "FAILED")
                              + (error.isNotEmpty() ? " | error=" + error : juce::String())
                              + " | currentDevice=" + (device != nullptr ? device->getName() : juce::String ("null")));
            step (restored ? "FAST PATH OK" : juce::String::fromUTF8 ("FAST PATH FAILED \xe2\x80\x94 falling back"));
        }
    }

    if (! restored)
    {
        deviceManager.initialiseWithDefaultDevices (0, 2);
        step ("initialiseWithDefaultDevices() done");
        restored = loadAudioSettings();
        step (juce::String::fromUTF8 ("loadAudioSettings() done \xe2\x80\x94 restored=") + (restored ? "true" : "false"));
    }

    if (! restored)
    {
        // Starts from the setup the manager already holds, so its device name, possibly stale, is
        // kept for this first try.
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.bufferSize = 1024;
        setup.sampleRate = 48000;
        sendDebugMessage ("[INIT-FLOW] initialise(): about to call setAudioDeviceSetup(defaults)" + transport.describe (true)
                          + juce::String::fromUTF8 (" \xe2\x80\x94 this call WILL TRIGGER prepareToPlay on entire chain (METRO RESET)"));
        auto error = deviceManager.setAudioDeviceSetup (setup, true);
        // A setup that still names a device that is gone opens nothing and reports no error:
        // the type's default device is taken instead, and the program's own virtual device
        // when the system offers no output at all.
        for (const bool virtualType : { false, true })
        {
            // The first pass stays with the current device type and the second moves to the
            // virtual one. If a device was open already, or the first pass opened one, the loop
            // ends here.
            if (deviceManager.getCurrentAudioDevice() != nullptr)
                break;
            if (virtualType)
                deviceManager.setCurrentAudioDeviceType (corvantix::platform::virtualDeviceTypeName(), true);
            auto* type = deviceManager.getCurrentDeviceTypeObject();
            if (type == nullptr)
                continue;
            // JUCE requires a scan before a type can be asked for its device names.
            type->scanForDevices();
            const auto names = type->getDeviceNames (false);
            if (names.isEmpty())
                continue;
            setup = deviceManager.getAudioDeviceSetup();
            // A default index of -1 becomes 0, which exists because names is not empty here.
            setup.outputDeviceName = names[juce::jmax (0, type->getDefaultDeviceIndex (false))];
            setup.inputDeviceName = {};
            setup.bufferSize = 1024;
            setup.sampleRate = 48000;
            // Overwrites the earlier error, so the one logged below belongs to the last try.
            error = deviceManager.setAudioDeviceSetup (setup, true);
        }
        step ("setAudioDeviceSetup (defaults) done");
        sendDebugMessage ("[INIT-FLOW] initialise(): setAudioDeviceSetup RETURNED" + transport.describe (false)
                          + " | error=" + (error.isNotEmpty() ? error : juce::String ("none")));
        if (error.isNotEmpty())
            juce::Logger::writeToLog ("AudioEngine: Failed to set audio device setup: " + error);
    }

    auto* device = deviceManager.getCurrentAudioDevice();
    if (device != nullptr)
    {
        // Goes ahead of the log lines because they read rates.deviceRate().
        rates.take (device->getCurrentSampleRate(), "initialise");
        salidaElegida = device->getName();
        juce::Logger::writeToLog ("AudioEngine: Audio device Configured. SR: " + juce::String (rates.deviceRate())
                                  + " Hz, Buffer: " + juce::String (device->getCurrentBufferSizeSamples()));
        sendDebugMessage ("[SR-DEBUG] initialize: requestedSR=" + juce::String (deviceManager.getAudioDeviceSetup().sampleRate)
                          + " actualSR=" + juce::String (device->getCurrentSampleRate()) + " deviceSampleRate=" + juce::String (rates.deviceRate())
                          + " device=" + device->getName() + " driver=" + device->getTypeName());
        juce::String available;
        for (auto r : device->getAvailableSampleRates())
            available << juce::String (r) << " ";
        sendDebugMessage ("[SR-DEBUG] initialize: availableRates=[" + available.trimEnd() + "]");
        emitirRetratoDelDispositivo ("al arrancar");
        rates.recalcResampler ("initialise");
    }

    const auto openedName = device != nullptr ? device->getName() : juce::String();
    // With "A" saved and "B" open this holds "A"; with no saved name, or the same one, it stays
    // empty. If nothing opened, the saved name counts as missing as well.
    savedOutputMissing = savedName.isNotEmpty() && savedName != openedName ? savedName : juce::String();
    if (savedOutputMissing.isNotEmpty())
        sendDebugMessage (juce::String::fromUTF8 ("[CFG-FIX] al arrancar no se encontr\xc3\xb3 la salida guardada '") + savedName
                          + juce::String::fromUTF8 ("'; se abri\xc3\xb3 '") + openedName + "'");
    salidaQueSuena = openedName;
    // The missing output stays the choice only if the open device is of the driver type in the
    // settings and that type is not ASIO. Otherwise the device that opened remains the chosen one.
    if (device != nullptr && savedOutputMissing.isNotEmpty() && audioSettingsFile != nullptr
        && audioSettingsFile->getValue ("driverType") == device->getTypeName() && device->getTypeName() != "ASIO")
    {
        salidaElegida = savedOutputMissing;
        savedOutputWillReturn = true;
        sendDebugMessage ("[CFG-FIX] la salida guardada '" + savedOutputMissing
                          + "' cuenta como la elegida: cuando aparezca, el audio pasa a ella (AUD-49)");
    }

    sendDebugMessage ("[INIT-FLOW] initialise(): about to addAudioCallback + addChangeListener" + transport.describe (false));
    // With a device open, JUCE prepares the callback as it is added, so the rate has been taken
    // before this. The change listener waits for startWatching.
    deviceManager.addAudioCallback (&outputCallback);
    step ("addAudioCallback done");

    sendAudioDeviceList();
    step ("sendAudioDeviceList done");
}

void OutputDevices::startWatching()
{
    deviceManager.addChangeListener (this);
    // The order matters: the second call reads the verdict that the first one stores.
    pollerDeLaSalida.callback = [this]
    {
        vigilarLaSalida();
        recordarElDriverQueSuena();
    };
    pollerDeLaSalida.startTimer (1000);
    // The baseline for the first poll; without it, callbacks made before watching began would pass
    // for fresh ones.
    ultimaCuentaDeLlamadas = outputCallback.llamadas.load();
    temporizadorDeLaVuelta.callback = [this] { cuandoTocaLaVuelta(); };
    if (savedOutputWillReturn)
    {
        vuelta = {};
        vuelta.esperandoLaElegida = true;
    }
    mirarSiVuelveLaElegida();
}

// Leaves the device open and the output callback registered; just the watching ends.
void OutputDevices::stopWatching()
{
    pollerDeLaSalida.stopTimer();
    temporizadorDeReconexion.stopTimer();
    temporizadorDeLaVuelta.stopTimer();
    deviceManager.removeChangeListener (this);
}

// Tells whether the open device may be recorded as the choice. It is false in one case: a device
// is open, a choice exists and their names differ. No device or no choice gives true.
bool OutputDevices::suenaLaElegida (const juce::String& origin) const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr || salidaElegida.isEmpty() || device->getName() == salidaElegida)
        return true;
    sendDebugMessage ("[CFG-FIX] " + origin + ": no se guarda '" + device->getName() + "'; la elegida sigue siendo '" + salidaElegida + "'");
    return false;
}
} // namespace corvantix::devices
