// The engine's 16 ms tick on the message thread: what the audio thread only flags becomes
// state, log lines and events here, in one fixed order.
#include "engine/AudioEngine.h"
#include "engine/guide/SpokenGuide.h"
#include "engine/health/EngineHealth.h"
#include "engine/pads/Pads.h"
#include "engine/song/PlaybackReport.h"
#include "engine/transport/Transport.h"
#include "engine/voiceinput/VoiceInput.h"
#include "platform/linux/DetachedThread.h"
#include "platform/linux/RealtimeThreads.h"
#include "platform/sonda/TareaMedida.h"
#include "engine/clicksections/ClickSections.h"
#include "engine/clicksections/CountJumps.h"
#include "engine/devices/MidiDevices.h"
#include "engine/devices/OutputDevices.h"
#include "engine/nextsong/Overlap.h"
#include "engine/nextsong/Preload.h"
#include "engine/tempokey/TempoKey.h"
#include "engine/transport/Counts.h"
#include "engine/transport/Transport.h"

// The device thread only asks the kernel; the desktop's real-time service, which a D-Bus call
// reaches, is asked for it from a thread of its own, which logs what it got.
void AudioEngine::logAudioThreadScheduling()
{
    const auto& output = graph.outputCallback;
    const auto asks = output.pedidosDeTiempoReal.load (std::memory_order_acquire);
    if (asks == tick.realtimeAsksSeen)
        return;
    tick.realtimeAsksSeen = asks;
    using corvantix::mac::Planificacion;
    const auto got = (Planificacion) output.planificacion.load (std::memory_order_relaxed);
    const auto tid = (pid_t) output.tidDelAudio.load (std::memory_order_relaxed);
    if (got == Planificacion::tiempoReal || got == Planificacion::apagada || tid <= 0)
    {
        engineLog.sendDebugMessage ("[TIEMPO-REAL] hilo de audio: " + corvantix::mac::describir (got, corvantix::mac::nivelDelAudio));
        return;
    }
    corvantix::threads::launchDetached ([this, tid, alive = motorVivo] {
        const auto granted = corvantix::mac::pedirTiempoReal (tid, corvantix::mac::nivelDelAudio, "hilo de audio");
        juce::MessageManager::callAsync ([this, granted, alive] {
            if (alive->load())
                engineLog.sendDebugMessage ("[TIEMPO-REAL] hilo de audio: " + corvantix::mac::describir (granted, corvantix::mac::nivelDelAudio));
        });
    });
}

void AudioEngine::timerCallback()
{
    corvantix::sonda::TareaMedida task ("temporizador", "del motor");
    health->revisarHuecoDelHiloDeMensajes();
    tick.tickCount.fetch_add (1, std::memory_order_relaxed);
    vozDeEntrada->alPasarElTick();

    tick.audioActive = graph.masterTransport.isPlaying() || transportState.load() == 1 || transport->isStartHeld();
    tick.tempoRatio = (currentBpm > 0 && originalBpm > 0) ? currentBpm / originalBpm : 1.0;
    tick.stretchDelaySec = 0.0;   // no stretcher in the path until a song asks for one
    transportJumps->setMapping (tick.tempoRatio, tick.stretchDelaySec, graph.sessionSampleRate.load());
    tempoKey->avisarLoopALaPracticaEnVivo();
    tempoKey->vigilarLecturasEnVivo();
    logAudioThreadScheduling();
    if (const auto report = graph.metronome.takeTruncationReport(); report.isNotEmpty() && ! graph.metronome.logLine)
        engineLog.sendDebugMessage (report);
    if (counts->source().loopWrapped.exchange (false))
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("action", "COUNT_IN_REPEAT_FIRED");
        emit (juce::var (o));
        engineLog.sendDebugMessage ("[COUNT-IN] REPEAT_FIRED (wrap)");
    }

    pads->noteTick();
    engineLog.drenarLogsDeAudio();
    transport->tomarSaltoEjecutado();
    clickSections->tick();
    countJumps->tick();
    clickSections->arrancarClicDelSaltoSiLaCuentaSuena ("temporizador");
    spokenGuide->tick (counts->region().startSec, counts->region().endSec);
    preload->pollMemRecovery();

    // The output was prepared again: after a close (a reopen) or without one.
    if (graph.router.preparedSinceTick.exchange (false))
    {
        const double gap = graph.router.releaseGapMs.load();
        if (gap >= 0)
        {
            engineLog.sendDebugMessage ("[DEVICE-REBUILD] salida cerrada->abierta en " + juce::String (juce::roundToInt (gap)) + "ms"
                              + " | hueco del hilo de mensajes=" + juce::String ((int) tick.lastStallMs) + "ms (parecidos => bloquea la reapertura)");
            outputDevices->emitirRetratoDelDispositivo ("salida reabierta");
        }
        else
            engineLog.sendDebugMessage ("[DEVICE-REBUILD] la salida se re-preparo SIN cierre previo | hueco del hilo de mensajes=" + juce::String ((int) tick.lastStallMs)
                              + "ms => el bloqueo NO es la reapertura");
        tick.lastStallMs = 0;
    }

    // A reopened output restarted the clocks: a playing song follows what the audio last
    // reported, a stopped one goes back to where it was.
    {
        double seconds = 0;
        juce::int64 samples = 0;
        bool wasSounding = false;
        if (graph.router.tomarRelojes (seconds, samples, wasSounding))
        {
            transport->resincronizarFrecuenciaDeSalida ("CLOCK-RESYNC");
            if (! wasSounding)
                transport->volverAlMomentoDeAntesDeReabrir (seconds, samples);
            else if (playbackReporter->audioPosition > 0)
            {
                engineLog.sendDebugMessage ("[CLOCK-RESYNC] cambio de salida: relojes reiniciados | transporte antes=" + juce::String (seconds, 3) + "s"
                                  + " | audio (verdad)=" + juce::String (playbackReporter->audioPosition, 3) + "s" + " -> re-sincronizando");
                transport->setPosition (playbackReporter->audioPosition, true);
            }
            else
                engineLog.sendDebugMessage (juce::String::fromUTF8 ("[CLOCK-RESYNC] cambio de salida detectado pero el audio no reporta posicion (audioSrc=0) \xe2\x80\x94 NO se re-sincroniza | transporte antes=")
                                  + juce::String (seconds, 3) + "s");
        }
    }

    // A block over its time budget, kept by the router until now.
    if (graph.router.overrunRecord.pendiente.load (std::memory_order_acquire))
    {
        const auto& r = graph.router.overrunRecord;
        auto ms = [] (juce::int64 micros) { return juce::String ((double) micros / 1000.0, 1); };
        const double budgetMs = graph.deviceSampleRate.load() > 0 && r.blockSize > 0 ? r.blockSize * 1000.0 / graph.deviceSampleRate.load() : 0.0;
        const double totalMs = (double) r.micros / 1000.0;
        juce::String worst;
        if (r.maxPullIndex == -2)
            worst = "countIn overlay";
        else if (r.maxPullIndex >= 0)
            worst = graph.router.directSourceName (r.maxPullIndex);
        else
            worst = "(ninguna)";
        engineLog.sendDebugMessage ("[CB-LENTO] callback FUERA DE PLAZO: total=" + ms (r.micros) + "ms ("
                          + juce::String (juce::roundToInt (budgetMs > 0 ? totalMs * 100.0 / budgetMs : 0.0)) + "% de " + juce::String (budgetMs, 1) + ")"
                          + " | transporte=" + ms (r.musicMicros) + "ms | fuentes directas=" + ms (r.directMicros) + "ms (peor: " + worst + "="
                          + ms (r.maxPullMicros) + "ms) | resto=" + ms (r.micros - r.directMicros - r.musicMicros) + "ms"
                          + " | bloque=" + juce::String (r.blockSize) + " | @ muestra " + juce::String (r.samplesRendered)
                          + EngineHealth::veredictoDeCpu (r.cpuSobreRatio >= 0 ? (juce::int64) r.cpuSobreRatio : -1, r.micros));
        graph.router.overrunRecord.pendiente.store (false, std::memory_order_release);
    }

    // A message thread that stopped for over a second.
    const auto now = juce::Time::getMillisecondCounter();
    if (tick.previousTickMs > 0)
    {
        const auto gap = now - tick.previousTickMs;
        health->noteTickGap (gap);
        if (gap > 1000)
        {
            tick.lastStallMs = gap;
            engineLog.sendDebugMessage ("[MSG-STALL] hilo de mensajes DETENIDO " + juce::String ((int) gap) + juce::String::fromUTF8 ("ms \xe2\x80\x94 ni una vuelta del temporizador"));
        }
    }
    tick.previousTickMs = now;

    // Health once a second; the health report itself belongs to the stream-health checks.
    const int cadence = tickPeriodMs > 0 ? juce::jmax (1, 1000 / tickPeriodMs) : 30;
    health->everyTick (cadence);

    counts->tick();
    overlap->tick();
    playbackReporter->run();
    // A silent standby still follows the song time here, so a takeover sends from where it is.
    midiDevices->getCues().dispatchMidiCuesAtTime (playbackReporter->audioPosition, graph.masterTransport.isPlaying(), clickSections->runner().isRunning());
}

void AudioEngine::setStandbySilence (bool silenced)
{
    tick.standbySilence.store (silenced);
    // The primary sends the lights and patch changes; a standby sending them too doubles them.
    if (midiDevices != nullptr)
        midiDevices->getCues().setSilenced (silenced);
    graph.router.standbyGainTarget.store (silenced ? 0.0f : 1.0f, std::memory_order_release);
}
