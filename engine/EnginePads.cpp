/*
 * Builds the pad slots by filling an Entorno with callbacks into the engine, then hands their
 * output to the router and lets the mixer call back for gains.
 */
#include "engine/AudioEngine.h"

void AudioEngine::buildPads()
{
    corvantix::pads::PadSlots::Entorno e;
    e.debug = [this] (const juce::String& t) { sendDebugMessage (t); };
    e.emit = [this] (const juce::var& m) { emit (m); };
    // Queried on each call, so a device change is seen without rebuilding the pads.
    e.salida = [this]
    {
        // The open device's block and rate; without one, the setup's block and the engine's rate.
        int block = 0;
        double rate = deviceSampleRate.load();
        if (auto* device = deviceManager.getCurrentAudioDevice())
        {
            block = device->getCurrentBufferSizeSamples();
            rate = device->getCurrentSampleRate();
        }
        else
            block = deviceManager.getAudioDeviceSetup().bufferSize;
        return std::pair<int, double> { block, rate };
    };
    e.espera = &songLoader->getEsperaPermitida();
    e.baseDeDesarrollo = juce::SystemStats::getEnvironmentVariable ("CORVANTIX_DEV_SERVER", "http://127.0.0.1:5173");
    pads = std::make_unique<corvantix::pads::PadSlots> (std::move (e));
    // Needs the PadSlots built above, since it passes the address of their output.
    router.registerDirectSource ("pads", &pads->getOutput());
    mezclador.alRecalcularLosPads = [this] (float padRampSec) { pads->recalcularGanancias (padRampSec); };
}
