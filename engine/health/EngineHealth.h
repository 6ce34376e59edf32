#pragma once

#include "platform/sonda/TareaMedida.h"
#include "engine/click/CueAudioSource.h"
#include "engine/click/MetronomeAudioSource.h"
#include "engine/loading/LoopRegionSource.h"
#include "engine/loading/SongLoader.h"
#include "engine/loading/TrackGains.h"
#include "engine/pads/Pads.h"
#include "engine/output/MultiBusRouter.h"
#include "engine/output/MusicTransport.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>
#include <memory>

/** The engine's health as the crew reads it: the once-a-second "[STREAM-HEALTH]" line (with the
    mix's jumps and the loop seams it reports first), the CPU verdict of a slow stretch of work
    and the message-thread gap probe. It reads the graph's counters and resets them; it owns only
    what it measured last. Needs the device manager, the graph's parts it reads, the song's tracks
    and loader, the pads and a log line sink. Message thread only. */
class EngineHealth
{
public:
    /** What the last full health line measured; read by the metrics collector. */
    struct EngineHealthSnapshot
    {
        double cbBudgetPctMax = 0;
        juce::int64 cbMaxMicros = 0;
        int swXrunDelta = 0, swXrunTotal = 0;
        juce::int64 msgGapMs = 0, bridgeEmits = 0, majFaultDelta = -1;
        bool playing = false;
    };

    struct Needs
    {
        juce::AudioDeviceManager& devices;
        MultiBusRouter& router;
        MusicTransport& transport;
        MetronomeAudioSource& metronome;
        CueAudioSource& guide;
        const corvantix::loading::MezcladorDePistas::TrackMap& tracks;
        // Owned by the engine and built or torn down around this part: read through the pointer.
        const std::unique_ptr<corvantix::loading::SongLoader>& loader;
        const std::unique_ptr<corvantix::pads::Pads>& pads;
        const std::unique_ptr<LoopRegionSource>& loopRegion;
        const std::atomic<double>& deviceSampleRate;
        /** The re-seed estimate the streams size their section cushion from; refined here. */
        std::atomic<double>& reSiembraEstimada;
        std::function<void (const juce::String&)> log;
    };

    explicit EngineHealth (Needs needs);

    /** The tick, every time: the health line once per ticksPerSecond ticks. */
    void everyTick (int ticksPerSecond);
    /** The tick: the gap since the previous tick, the largest of which the next line reports. */
    void noteTickGap (juce::uint32 gapMs) noexcept { largestGapMs = juce::jmax (largestGapMs, gapMs); }
    void emitStreamHealth();
    void revisarHuecoDelHiloDeMensajes();
    const EngineHealthSnapshot& getLastHealth() const noexcept { return lastHealth; }

    /** Whether a thread's CPU time over a wall time says the work was ours or the thread was kept
        off the processor; empty without figures. */
    static juce::String veredictoDeCpu (juce::int64 cpuMicros, juce::int64 wallMicros);
    static juce::String describirTareas (const corvantix::sonda::TareasDelHiloDeMensajes& tareas);

    void registrarReSiembra (double seconds);
    juce::String reSiembrasLentasParaSalud();
    juce::String decodParaSalud();
    juce::String respaldoParaSalud() const;

private:
    void informarSaltosDeLaMezcla (bool playing);
    void informarCosturas (bool playing);

    Needs needs;
    EngineHealthSnapshot lastHealth;
    int healthCounter = 0, saltosInformados = 0;
    int lastDeviceXruns = 0, lastManagerXruns = 0;
    juce::int64 lastUnderrunTotal = 0, lastBridgeEmitCount = 0, lastPadUnderrunTotal = 0, lastPadStartGapTotal = 0;
    juce::uint32 largestGapMs = 0;
    double lastTickHiResMs = 0;
    juce::int64 lastTickThreadCpuMicros = -1;
};
