/*
 * Wires the pad slots into the engine: the needs become the slots' environment first, then the pad
 * output joins the router and the mixer gets a callback to the pad gains.
 */
#include "engine/pads/Pads.h"

#include "platform/json/Utf8Text.h"

namespace corvantix::pads
{
PadSlots::Entorno Pads::entornoDe (const Needs& needs)
{
    Entorno e;
    e.debug = needs.debug;
    e.emit = needs.emit;
    // Captures the device manager and rate themselves, not the needs, which die with the
    // constructor; each call therefore reads the current values.
    e.salida = [&devices = needs.devices, &deviceRate = needs.deviceRate]
    {
        // The open device's block and rate; without one, the setup's block and the engine's rate.
        int block = 0;
        double rate = deviceRate.load();
        if (auto* device = devices.getCurrentAudioDevice())
        {
            block = device->getCurrentBufferSizeSamples();
            rate = device->getCurrentSampleRate();
        }
        else
            block = devices.getAudioDeviceSetup().bufferSize;
        return std::pair<int, double> { block, rate };
    };
    e.espera = &needs.espera;
    e.baseDeDesarrollo = corvantix::json::environmentText ("CORVANTIX_DEV_SERVER", "http://127.0.0.1:5173");
    return e;
}

Pads::Pads (Needs needs) : PadSlots (entornoDe (needs)), showSounding (std::move (needs.showSounding))
{
    needs.router.registerDirectSource ("pads", &getOutput());
    needs.mixer.alRecalcularLosPads = [this] (float padRampSec) { recalcularGanancias (padRampSec); };
}
} // namespace corvantix::pads
