// The engine's health as the crew reads it: the once-a-second stream-health line, the CPU
// verdict of a slow stretch of work, the message-thread gap probe and the state dump.
#include "engine/AudioEngine.h"

#include "bridge/TareaMedida.h"
#include "engine/DiagFlags.h"

#include <ctime>

namespace
{
// Turns raw counters into diagnostic lines and one JSON snapshot. The health line and the gap
// probe work on differences: each keeps the previous reading in the engine, subtracts it from the
// new one and stores the new one for the next call. Peaks gathered by other threads are read and
// zeroed in a single atomic step. The jump report runs from inside the health line, before that
// line decides whether the second was quiet, and the gap probe joins thread CPU time with the
// measured tasks to explain a stall.
juce::int64 threadCpuMicros()
{
    timespec ts {};
    // A failed clock read gives -1, which the callers treat as unknown and not as zero time.
    if (clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        return -1;
    // Seconds and nanoseconds are joined as microseconds: 2 s and 5500000 ns give 2005500.
    return (juce::int64) ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

// Read and reset are one operation, so a peak stored by another thread between the two can't be
// lost.
juce::int64 exchangeZero (std::atomic<juce::int64>& a) { return a.exchange (0, std::memory_order_relaxed); }

/** Round half to even, as the verdict prints its percentage. */
long long roundHalfEven (double v) { return std::llrint (v); }
} // namespace

namespace corvantix::diag
{
std::atomic<bool> verboseNativeDiag { false };
std::atomic<bool> streamHealthAlways { false };
// A running total that is not reset here; emitStreamHealth subtracts its previous reading to get
// the emits of the interval.
std::atomic<juce::int64> bridgeEmitCount { 0 };
}

// Compares the CPU time a thread used with the wall time that passed: 30000 of 200000 us is 15%,
// so the thread was mostly not running. An unknown CPU time or an empty interval gives an empty
// string, and the caller's line simply lacks the verdict.
juce::String AudioEngine::veredictoDeCpu (juce::int64 cpuMicros, juce::int64 wallMicros)
{
    if (cpuMicros < 0 || wallMicros <= 0)
        return {};
    const double pct = (double) cpuMicros * 100.0 / (double) wallMicros;
    // The wording follows the unrounded figure while the text shows the rounded one: 49.6 prints
    // as 50% and still reads as a thread that was not running, whereas exactly 50.0 falls on the
    // other side.
    return " | cpu=" + juce::String ((double) cpuMicros / 1000.0, 1) + "ms (" + juce::String (roundHalfEven (pct)) + "% del reloj) "
         + juce::String::fromUTF8 (pct < 50.0 ? "\xe2\x86\x92 el hilo NO estuvo corriendo: lo desalojaron o se bloque\xc3\xb3"
                                              : "\xe2\x86\x92 el trabajo es NUESTRO, corri\xc3\xb3 de verdad");
}

juce::String AudioEngine::describirTareas (const corvantix::sonda::TareasDelHiloDeMensajes& t)
{
    if (t.cuenta == 0)
        return " | tareas medidas: ninguna";
    return " | tareas medidas: " + juce::String (t.cuenta) + ", suman " + juce::String (t.msTotales, 1)
         + juce::String::fromUTF8 (" ms, la que m\xc3\xa1s tiempo se llev\xc3\xb3 por s\xc3\xad sola: \xc2\xab") + t.nombreDeLaMasLarga
         + juce::String::fromUTF8 ("\xc2\xbb ") + juce::String (t.msDeLaMasLarga, 1) + " ms";
}

void AudioEngine::revisarHuecoDelHiloDeMensajes()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    const auto cpu = threadCpuMicros();
    // Taken on every call, not just when a gap is reported.
    const auto tareas = corvantix::sonda::tomarTareas();
    // The first call has no earlier tick to compare with and only stores its readings.
    if (lastTickHiResMs > 0)
    {
        // The cast drops the fraction, so a gap of 150.9 ms becomes 150 and stays below the
        // threshold.
        const auto gap = (juce::int64) (now - lastTickHiResMs);
        if (gap >= 151)
        {
            // If either CPU reading failed, the difference is -1 and veredictoDeCpu leaves its
            // part out. The wall time goes in as gap * 1000 because that method expects
            // microseconds.
            const auto cpuDelta = cpu >= 0 && lastTickThreadCpuMicros >= 0 ? cpu - lastTickThreadCpuMicros : -1;
            sendDebugMessage ("[MSG-GAP] hilo de mensajes sin vuelta del temporizador " + juce::String (gap) + "ms"
                              + veredictoDeCpu (cpuDelta, gap * 1000) + describirTareas (tareas));
        }
    }
    // Both baselines move on every call, gap or not, so the next interval starts here.
    lastTickHiResMs = now;
    lastTickThreadCpuMicros = cpu;
}

void AudioEngine::emitStreamHealth()
{
    auto* device = deviceManager.getCurrentAudioDevice();
    auto& c = songLoader->counters;

    int devDelta = 0;
    juce::String devTotal ("n/a");
    // A driver that can't count its xruns returns a negative number; the total then stays "n/a"
    // and the baseline is left alone.
    if (device != nullptr)
        if (const int n = device->getXRunCount(); n >= 0)
        {
            // A counter that starts again lower must not give a negative difference: with 12
            // stored and 3 read, the line shows +0 and the next call counts from 3.
            devDelta = juce::jmax (0, n - lastDeviceXruns);
            lastDeviceXruns = n;
            devTotal = juce::String (n);
        }
    const auto underruns = c.faltas.load();
    const auto oldUnderruns = std::exchange (lastUnderrunTotal, underruns);

    const int m = deviceManager.getXRunCount();
    int swDelta = 0;
    if (m >= 0)
    {
        // The same clamp as for the device's own counter, with a separate baseline because the
        // manager counts on its own.
        swDelta = juce::jmax (0, m - lastManagerXruns);
        lastManagerXruns = m;
    }
    // Reading the largest gap also clears it, so it is used up even when the second turns out
    // quiet and prints nothing.
    const auto msgGap = (juce::int64) std::exchange (largestGapMs, 0u);
    const auto emitsNow = corvantix::diag::bridgeEmitCount.load();
    // emitsNow is loaded once and serves both as the minuend and as the next baseline, so an emit
    // that arrives meanwhile is counted next time.
    const auto emits = emitsNow - std::exchange (lastBridgeEmitCount, emitsNow);
    const bool playing = masterTransport.isPlaying();

    // Called ahead of the quiet test, so a jump in the mix is logged even when the health line is
    // not.
    informarSaltosDeLaMezcla (playing);

    // A quiet second says nothing; its figures wait for the next full line.
    if (swDelta == 0 && devDelta == 0 && ! playing && underruns == oldUnderruns && ! corvantix::diag::streamHealthAlways.load())
    {
        // The peaks of a quiet second are thrown away here, so the next full line doesn't blame
        // its own interval for an old one.
        router.maxBlockMicros.store (0);
        metronome.maxLockWaitMicros.store (0);
        cueGuide.maxLockWaitMicros.store (0);
        return;
    }

    const auto worst = exchangeZero (router.maxBlockMicros);
    juce::String budgetText ("n/a");
    double pct = 0;
    if (device != nullptr && device->getCurrentSampleRate() > 0 && device->getCurrentBufferSizeSamples() > 0)
    {
        // The time one block may take, in microseconds: 512 samples at 48000 Hz give about 10667
        // us. A worst block of 9700 us is then about 91% of it and gets the near-limit remark;
        // from 100% on the overrun text is used instead.
        const double budget = device->getCurrentBufferSizeSamples() / device->getCurrentSampleRate() * 1000000.0;
        pct = (double) worst / budget * 100.0;
        budgetText = juce::String (pct) + "%(" + juce::String (worst) + "/" + juce::String ((juce::int64) budget) + "us)";
        if (pct >= 100)
            budgetText << juce::String::fromUTF8 (" FUERA DE PLAZO \xe2\x80\x94 hueco de audio");
        else if (pct >= 90)
            budgetText << " AL BORDE del plazo";
    }
    // Stored after the quiet return, so a quiet second leaves the previous snapshot in place.
    // Without a usable device the percentage in it is 0.
    lastHealth = { pct, worst, swDelta, m, msgGap, emits, -1, playing };

    // The largest int64 marks that no value was recorded since the last full line, and it prints
    // as "n/a".
    const auto watermark = c.marcaDeAguaMs.exchange (std::numeric_limits<juce::int64>::max());
    const auto worstReseed = c.peorLatenciaDeSaltoUs.exchange (0), reseeds = c.reSiembras.exchange (0);
    const auto clickWait = exchangeZero (metronome.maxLockWaitMicros), guideWait = exchangeZero (cueGuide.maxLockWaitMicros);
    // Audio time and the wall time spent decoding it are taken together, as their quotient is the
    // speed below.
    const auto decoded = c.audioDecodificadoUs.exchange (0), decodeWall = c.tiempoDecodificandoUs.exchange (0);

    juce::String line ("[STREAM-HEALTH] play=");
    line << (playing ? "Y" : "N") << " xruns=+" << devDelta << "(total=" << devTotal << ")"
         << " esperaLock=" << clickWait << "us esperaLockCue=" << guideWait << "us"
         << " swXruns=+" << swDelta << "(total=" << m << ")"
         << " cbBudget=" << budgetText
         << " cpu=" << juce::String (deviceManager.getCpuUsage() * 100.0, 1) << "%"
         << " msgGap=" << msgGap << "ms emits=" << emits << " majflt=+n/a";
    if (device != nullptr)
        line << " buf=" << device->getCurrentBufferSizeSamples() << "@" << juce::String (device->getCurrentSampleRate() / 1000.0, 1)
             << "k drv=" << device->getTypeName();
    line << " underruns=+" << (underruns - oldUnderruns) << "(total=" << underruns << ")"
         << " priorityDecodes=" << c.saltosServidos.load()
         << " watermark=" << (watermark == std::numeric_limits<juce::int64>::max() ? juce::String ("n/a") : juce::String (watermark) + "ms")
         << " reSiembra=" << worstReseed << "us(n=" << reseeds << ")";
    // Both times are in microseconds: 3000000 us of audio decoded in 150000 us is a speed of 20,
    // printed as 20x(3000ms/150.0ms). With no decoding time the speed stays 0 and the line says
    // "n/a".
    const double speed = decodeWall > 0 ? (double) decoded / (double) decodeWall : 0.0;
    if (decoded < 1 || speed <= 0)
        line << " decod=n/a";
    else
        line << " decod=" << juce::roundToInt (speed) << "x(" << decoded / 1000 << "ms/" << juce::String ((double) decodeWall / 1000.0, 1) << "ms)";
    // This figure is the total so far, not a difference, so once there has been an overflow it
    // stays on the line.
    if (const auto overflows = c.anilloDesbordado.load(); overflows > 0)
        line << " ANILLO-DESBORDADO=" << overflows;
    sendDebugMessage (line);
}

void AudioEngine::informarSaltosDeLaMezcla (bool playing)
{
    // The detector counts from the start; the line reports what came since the last one.
    const auto r = router.boundaryDetector.leer();
    // Detector totals are compared with the last one seen: 7 now and 5 before means 2 new jumps.
    const int count = r.saltos - saltosInformados;
    // Stored before the early return, so a total that has gone down becomes the new baseline.
    saltosInformados = r.saltos;
    if (count <= 0)
        return;
    const float worst = r.mayorSalto, around = r.interior;
    // The size of the jump relative to the material around it: 0.3 against 0.05 gives 6.0. Silence
    // around it gives 0, which the message below words as a jump over silence.
    const double ratio = around > 0 ? worst / around : 0.0;
    const int restante = r.cruce[0], ultimo = r.cruce[1], bloques = r.cruce[2], armados = r.cruce[3], tarde = r.veredicto;
    // The order of the cases matters. A stopped transport comes first because the crossfade
    // figures are then left over from an older block, and missing data must be ruled out before
    // the figures are read. With playing, armados 2, tarde 0, restante 0 and bloques 10, the last
    // case applies. Some literals are split before an "a" because that letter is a hex digit and
    // would otherwise be read as part of the escape.
    const char* why = ! playing ? "transporte parado: el cruce no corre en pausa y sus n\xc3\xbameros son del \xc3\xbaltimo bloque que son\xc3\xb3"
                    : armados < 0 ? "sin dato del cruce"
                    : tarde == 1 ? "EL CRUCE LLEG\xc3\x93 TARDE: se arm\xc3\xb3 en los bloques que siguieron al chasquido"
                    : restante > 0 ? "el cruce estaba mezclando y no alcanz\xc3\xb3"
                    : tarde < 0 ? "todav\xc3\xad" "a no se sab\xc3\xad" "a si el cruce lleg\xc3\xb3 despu\xc3\xa9s: el aviso sali\xc3\xb3 antes de terminar de mirar"
                    : (bloques > 64 || bloques < 0) ? "lejos de cualquier cruce"
                    : "justo despu\xc3\xa9s de un cruce que ya hab\xc3\xad" "a terminado";
    sendDebugMessage ("[SALTO-AUDIO] " + juce::String (count) + " salto(s) en la mezcla | peor=" + juce::String (worst, 4) + " en el canal "
                      + juce::String (r.canal) + juce::String::fromUTF8 (" (el material ven\xc3\xad" "a dando ") + juce::String (around, 4)
                      + (ratio > 0 ? juce::String::fromUTF8 (" \xe2\x86\x92 ") + juce::String (ratio, 1) + juce::String::fromUTF8 ("\xc3\x97 su vecindario")
                                   : juce::String::fromUTF8 (" \xe2\x86\x92 salto sobre SILENCIO"))
                      + ") @ muestra " + juce::String (r.muestra) + " | play=" + (playing ? "Y" : "N") + " | cruce en ese bloque: restante="
                      + juce::String (restante) + " ultimo=" + juce::String (ultimo) + " bloques=" + juce::String (bloques) + " armados="
                      + juce::String (armados) + " tarde=" + (tarde == 1 ? "si" : tarde == 0 ? "no" : "?") + juce::String::fromUTF8 (" \xe2\x86\x92 ")
                      + juce::String::fromUTF8 (why) + juce::String::fromUTF8 (" \xe2\x80\x94 esto es un CLIC audible, no un xrun del driver"));
}

// Collects the state into one JSON object. Sections whose source is absent leave their keys out,
// so a reader must expect the device, driver, pad and preloader keys to be missing.
juce::var AudioEngine::dumpStateAsJson() const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("deviceSampleRate", deviceSampleRate.load());
    o->setProperty ("sessionSampleRate", sessionSampleRate.load());
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        o->setProperty ("currentBufferSize", device->getCurrentBufferSizeSamples());
        o->setProperty ("currentBitDepth", device->getCurrentBitDepth());
        o->setProperty ("inputLatencySamples", device->getInputLatencyInSamples());
        o->setProperty ("outputLatencySamples", device->getOutputLatencyInSamples());
        o->setProperty ("deviceName", device->getName());
        o->setProperty ("deviceTypeName", device->getTypeName());
    }
    if (auto* type = deviceManager.getCurrentDeviceTypeObject())
        o->setProperty ("driverName", type->getTypeName());
    o->setProperty ("activeSongId", activeSongId);
    // With no active song this falls back to the id kept for stretching, so the two keys can
    // differ.
    o->setProperty ("currentLoadingSongId", activeSongId.isEmpty() ? currentSongIdForStretch : activeSongId);
    o->setProperty ("currentSongIdForStretch", currentSongIdForStretch);
    o->setProperty ("originalBpm", originalBpm);
    o->setProperty ("currentBpm", currentBpm);
    o->setProperty ("currentSemitones", (double) targetSemitones);
    o->setProperty ("numTracksLoaded", (int) tracks.size());
    if (pads != nullptr)
    {
        o->setProperty ("hasPad1", pads->hasPad (1));
        o->setProperty ("hasPad2", pads->hasPad (2));
        o->setProperty ("continuePadActive", pads->continuePadActive (1));
        o->setProperty ("continuePad2Active", pads->continuePadActive (2));
        o->setProperty ("padCacheSize", pads->padCacheSize());
    }
    o->setProperty ("loopRegionActive", transportJumps->isLoopActive());
    o->setProperty ("loopRegionStart", transportJumps->getLoopStartSeconds());
    o->setProperty ("loopRegionEnd", transportJumps->getLoopEndSeconds());
    o->setProperty ("loopSeekPending", loopSeekQueued.load());
    o->setProperty ("boundarySeekActive", tickBoundarySeek.isArmed());
    o->setProperty ("boundarySeekTriggerTime", tickBoundarySeek.triggerSeconds());
    o->setProperty ("boundarySeekTargetPos", tickBoundarySeek.targetSeconds());
    o->setProperty ("groupBusCount", (int) groupBuses.size());
    juce::Array<juce::var> ids;
    for (const auto& [id, bus] : groupBuses)
        ids.add (id);
    o->setProperty ("groupBusIds", ids);
    o->setProperty ("readAheadThreadRunning", false);
    o->setProperty ("padReadAheadThreadRunning", false);
    // A missing loader reads as not running, and the key is still written.
    o->setProperty ("trackLoaderRunning", songLoader != nullptr && songLoader->isLoading());
    if (preloader != nullptr)
        o->setProperty ("preloaderRunning", preloader->isRunning());
    o->setProperty ("hasPreloadedSession", preloadedSession != nullptr);
    o->setProperty ("totalMemoryMb", (double) juce::SystemStats::getMemorySizeInMegabytes());
    o->setProperty ("numCpus", juce::SystemStats::getNumCpus());
    o->setProperty ("cpuVendor", juce::SystemStats::getCpuVendor());
    o->setProperty ("cpuModel", juce::SystemStats::getCpuModel());
    o->setProperty ("cpuSpeedMhz", juce::SystemStats::getCpuSpeedInMegahertz());
    o->setProperty ("osName", juce::SystemStats::getOperatingSystemName());
    // The var takes a counted reference to the object, which frees it once the last holder lets
    // go.
    return juce::var (o);
}
