#pragma once

#include "engine/loading/CompressedTrackSource.h"
#include "engine/loading/TrackGains.h"
#include "engine/pads/PadSlots.h"
#include "engine/output/MultiBusRouter.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>

namespace corvantix::pads
{
/** The pads as a part of the engine: the two slots with their cache and pad bus, wired in at
    construction (the bus on the router as "pads", the mixer's recalculations to the pads'
    gains, the loader's one waiting offline reader). It also says whether the show sounds, for
    the pad conversions' turn. Message thread, but noteTick (the tick) and isSoundingForPads
    (any thread). */
class Pads : public PadSlots
{
public:
    struct Needs
    {
        MultiBusRouter& router;
        corvantix::loading::MezcladorDePistas& mixer;
        EsperaPermitida& espera;
        juce::AudioDeviceManager& devices;           // the open output's block and rate
        const std::atomic<double>& deviceRate;       // the rate while no output is open
        std::function<void (const juce::String&)> debug;
        std::function<void (const juce::var&)> emit;
        std::function<bool()> showSounding;          // any thread: the transport plays or a count sounds
    };
    explicit Pads (Needs);

    /** The tick: whether a pad sounds, for readers off the message thread. */
    void noteTick() { sonando.store (suena()); }
    /** Any thread: the transport, a count or a pad sounds. */
    bool isSoundingForPads() const noexcept { return showSounding() || sonando.load(); }

private:
    static Entorno entornoDe (const Needs& needs);
    std::function<bool()> showSounding;
    std::atomic<bool> sonando { false };   // written by the tick, read by the pad conversions' turn
};
} // namespace corvantix::pads
