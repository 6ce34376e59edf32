// "AUDIO_DEVICES_LIST" and the one-line portrait of the open device.
#include "engine/devices/OutputDevices.h"

namespace corvantix::devices
{

// Reads the device manager afresh on each call. The keys are set even with no type or no device
// open, so the front end gets empty arrays and strings instead of missing properties.
juce::var OutputDevices::construirListaDeDispositivos()
{
    // The object is reference counted: the var returned at the end takes it over, so it needs no
    // delete.
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "AUDIO_DEVICES_LIST");
    juce::Array<juce::var> drivers, devices, rates, buffers, active;
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        drivers.add (type->getTypeName());
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    auto* device = deviceManager.getCurrentAudioDevice();
    o->setProperty ("drivers", drivers);
    o->setProperty ("currentDriver", type != nullptr ? type->getTypeName() : juce::String());
    // false asks for outputs, not inputs. The names are those of the type's last scan, so a card
    // plugged in since then appears only after a rescan such as buscarDispositivosDeNuevo.
    if (type != nullptr)
        for (const auto& n : type->getDeviceNames (false))
            devices.add (n);
    o->setProperty ("devices", devices);
    o->setProperty ("currentDevice", device != nullptr ? device->getName() : juce::String());
    if (device != nullptr)
    {
        for (auto r : device->getAvailableSampleRates())
            rates.add (r);
        for (auto b : device->getAvailableBufferSizes())
            buffers.add (b);
    }
    o->setProperty ("sampleRates", rates);
    o->setProperty ("bufferSizes", buffers);
    // Rate and buffer come from the manager's setup, not from the device itself;
    // sendAudioDeviceList compares the two rates and logs a difference.
    const auto setup = deviceManager.getAudioDeviceSetup();
    o->setProperty ("currentSampleRate", setup.sampleRate);
    o->setProperty ("currentBufferSize", setup.bufferSize);
    // Capped at 30: a device with 8 outputs reports 8, one with 64 reports 30, and no device at
    // all reports 2.
    o->setProperty ("maxOutputChannels", device != nullptr ? juce::jmin (30, device->getOutputChannelNames().size()) : 2);
    // While the output is lost the active list stays empty, even if the manager still holds a
    // device whose name and rates are reported above.
    if (device != nullptr && ! salidaPerdida.load())
    {
        const auto names = device->getOutputChannelNames();
        const auto mask = device->getActiveOutputChannels();
        for (int i = 0; i < names.size(); ++i)
            if (mask[i])
            {
                auto* c = new juce::DynamicObject();
                // The index counts from 0, as the mask's bits do: a mask with bits 2 and 3 set
                // gives entries 2 and 3.
                c->setProperty ("index", i);
                c->setProperty ("name", names[i]);
                active.add (juce::var (c));
            }
    }
    o->setProperty ("activeOutputChannels", active);
    return juce::var (o);
}

void OutputDevices::sendAudioDeviceList()
{
    const auto list = construirListaDeDispositivos();
    const double setupRate = deviceManager.getAudioDeviceSetup().sampleRate;
    auto* device = deviceManager.getCurrentAudioDevice();
    const double actual = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    // A difference of up to 1 Hz passes as rounding; a setup of 48000 over a device at 44100 is
    // logged. The check only logs: the list goes out unchanged.
    if (device != nullptr && std::abs (setupRate - actual) > 1.0)
        sendDebugMessage ("[SR-DEBUG] *** MISMATCH *** sendAudioDeviceList: UI will show " + juce::String (setupRate)
                          + " Hz but device ACTUALLY runs at " + juce::String (actual) + " Hz! deviceSampleRate=" + juce::String (rates.deviceRate()));
    sendDebugMessage ("[SR-DEBUG] sendAudioDeviceList: setupSR=" + juce::String (setupRate) + " deviceActualSR=" + juce::String (actual)
                      + " engineDeviceSR=" + juce::String (rates.deviceRate()) + " sessionSR=" + juce::String (rates.sessionRate()));
    emit (list);
}

void OutputDevices::emitirRetratoDelDispositivo (const juce::String& origen)
{
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    auto* device = deviceManager.getCurrentAudioDevice();
    juce::String line = "[AUDIO-DEV] " + origen + " | ACTIVO: " + (type != nullptr ? type->getTypeName() : juce::String ("(ninguno)"));
    line << " / \"" << (device != nullptr ? device->getName() : juce::String ("(sin dispositivo)")) << "\"";
    if (device != nullptr)
    {
        const auto names = device->getOutputChannelNames();
        const auto mask = device->getActiveOutputChannels();
        line << " | buf=" << device->getCurrentBufferSizeSamples() << "@" << juce::String (device->getCurrentSampleRate() / 1000.0, 1) << "k"
             << " | canales de salida: " << names.size() << " del driver, " << mask.countNumberOfSetBits() << " en uso: [";
        juce::StringArray listed;
        // Channels are numbered from 1 here, unlike the list's index. Only the first 32 are named:
        // with 40 outputs the line ends in ", y 8 mas", while the count in use still covers the
        // whole mask.
        for (int i = 0; i < juce::jmin (32, names.size()); ++i)
            listed.add (juce::String (i + 1) + " \"" + names[i] + "\"" + (mask[i] ? " (en uso)" : ""));
        line << listed.joinIntoString (", ");
        if (names.size() > 32)
            line << ", y " << (names.size() - 32) << " mas";
        line << "]";
    }
    juce::StringArray types;
    for (auto* t : deviceManager.getAvailableDeviceTypes())
        types.add (t->getTypeName());
    line << " | el sistema ofrece: [" << types.joinIntoString (", ") << "]";
    sendDebugMessage (line);
}

// Refreshes only the type's own list of names. Nothing is sent from here, so a caller that wants
// the front end to see the result must send the list afterwards.
void OutputDevices::buscarDispositivosDeNuevo (const juce::String& reason, bool skipWhileSounding)
{
    if (skipWhileSounding && audioActive)
    {
        sendDebugMessage ("[AUDIO-DEV] nueva busqueda omitida (" + reason + "): el audio suena");
        return;
    }
    if (auto* type = deviceManager.getCurrentDeviceTypeObject())
        type->scanForDevices();
}
} // namespace corvantix::devices
