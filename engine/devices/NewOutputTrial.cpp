// An output the person asks for is judged before the one that plays is closed: while a song
// sounds, a choice that cannot serve must not cost the song.
#include "engine/devices/OutputDevices.h"

namespace corvantix::devices
{

namespace
{
// An empty rate list returns the wanted rate and leaves the verdict to open. Otherwise the closest
// wins: with 44100 and 96000 on offer, 48000 gives 44100.
double nearestRate (juce::AudioIODevice& device, double wanted)
{
    const auto rates = device.getAvailableSampleRates();
    if (rates.isEmpty() || rates.contains (wanted))
        return wanted;
    double best = rates.getFirst();
    for (auto r : rates)
        if (std::abs (r - wanted) < std::abs (best - wanted))
            best = r;
    return best;
}

int bufferFor (juce::AudioIODevice& device, int wanted)
{
    return device.getAvailableBufferSizes().contains (wanted) ? wanted : device.getDefaultBufferSize();
}
} // namespace

// Returns an empty string when the output can serve, otherwise the reason it cannot. Without abrir
// it only checks that outputs exist; with it, the device is really opened and closed beside the
// one that plays.
juce::String OutputDevices::probarLaSalidaNueva (juce::AudioIODeviceType& tipo, const juce::String& nombre,
                                                 const juce::AudioDeviceManager::AudioDeviceSetup& setup, bool abrir)
{
    if (tipo.getDeviceNames (false).isEmpty())
        return "'" + tipo.getTypeName() + "' no tiene ninguna salida";
    std::unique_ptr<juce::AudioIODevice> device (tipo.createDevice (nombre, {}));
    // A name the type does not know is the framework's to answer when nothing sounds.
    if (device == nullptr)
        return abrir ? "'" + nombre + "' no esta en la lista de '" + tipo.getTypeName() + "'" : juce::String();
    const int outputs = device->getOutputChannelNames().size();
    if (outputs == 0)
        return "'" + nombre + "' no tiene ninguna salida";
    if (! abrir)
        return {};

    juce::BigInteger channels;
    if (setup.useDefaultOutputChannels || setup.outputChannels.isZero())
        channels.setRange (0, juce::jmin (2, outputs), true);
    else
        channels = setup.outputChannels;
    // Drops channels the device lacks: on 2 outputs, a mask of bits 0 to 3 clears two bits from
    // bit 2 and keeps 0 and 1. A mask of only bits 4 and 5 ends up empty, so bit 0 is set instead.
    channels.setRange (outputs, juce::jmax (0, channels.getHighestBit() + 1 - outputs), false);
    if (channels.isZero())
        channels.setBit (0);
    const double t0 = juce::Time::getMillisecondCounterHiRes();
    const auto rate = nearestRate (*device, setup.sampleRate > 0 ? setup.sampleRate : 48000.0);
    auto error = device->open ({}, channels, rate, bufferFor (*device, setup.bufferSize > 0 ? setup.bufferSize : 1024));
    // No error text is not proof enough: the device must also report itself open with at least one
    // active output.
    if (error.isEmpty() && ! device->isOpen())
        error = "'" + nombre + "' no quedo abierta";
    else if (error.isEmpty() && device->getActiveOutputChannels().isZero())
        error = "'" + nombre + "' no abrio ninguna salida";
    // Closed whatever the verdict, so the trial does not keep hold of the device when it is opened
    // for real. It was never started, so it played nothing.
    device->close();
    sendDebugMessage ("[AUDIO-DEV] prueba de '" + nombre + "' (" + tipo.getTypeName() + ") junto a la que suena -> "
                      + (error.isEmpty() ? juce::String ("abre") : "no sirve: " + error) + ", "
                      + juce::String (juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - t0)) + " ms");
    return error;
}
} // namespace corvantix::devices
