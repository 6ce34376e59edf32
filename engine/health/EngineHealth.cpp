// The engine's health as the crew reads it: the once-a-second stream-health line, the CPU
// verdict of a slow stretch of work and the message-thread gap probe.
#include "engine/health/EngineHealth.h"

#include "engine/DiagFlags.h"
#include "engine/loading/CompressedTrackSource.h"
#include "engine/stretch/StreamingPlanners.h"
#include "storage/StorageRoot.h"
#include "platform/linux/FileWrite.h"

#include <ctime>

namespace
{
// CPU time is counted for the calling thread alone, so two readings can be subtracted only when
// both come from the same thread. A failed clock gives -1, which callers must test before using
// the figure.
juce::int64 threadCpuMicros()
{
    timespec ts {};
    if (clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        return -1;
    // The cast comes before the product, so the seconds are multiplied in 64 bits. 2 s and
    // 345678901 ns give 2345678; the rest below a microsecond is dropped.
    return (juce::int64) ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

// Reads and clears in one atomic step: a peak stored by another thread between a separate load and
// store would be lost. Relaxed order is enough because the figure stands alone and guards no other
// data.
juce::int64 exchangeZero (std::atomic<juce::int64>& a) { return a.exchange (0, std::memory_order_relaxed); }

/** Round half to even, as the verdict prints its percentage. */
long long roundHalfEven (double v) { return std::llrint (v); }
} // namespace

namespace corvantix::diag
{
std::atomic<bool> verboseNativeDiag { false };
// Makes emitStreamHealth write its full line on quiet seconds too.
std::atomic<bool> streamHealthAlways { false };
// A running total that emitStreamHealth never clears; it keeps the last value it saw and prints
// the difference.
std::atomic<juce::int64> bridgeEmitCount { 0 };
}

EngineHealth::EngineHealth (Needs n) : needs (std::move (n)) {}

void EngineHealth::everyTick (int ticksPerSecond)
{
    // Counts calls, not time: with 30 ticks per second the 30th call emits and the count starts
    // again. The >= keeps it working if the caller passes a smaller number midway.
    if (++healthCounter >= ticksPerSecond)
    {
        healthCounter = 0;
        emitStreamHealth();
    }
}

// Tells a thread that worked through a stretch from one that was kept waiting, by the share of
// wall time it spent on the CPU. 30000 us of CPU in 200000 us is 15%, so the thread was mostly not
// running; 180000 us is 90%, so the work was its own.
juce::String EngineHealth::veredictoDeCpu (juce::int64 cpuMicros, juce::int64 wallMicros)
{
    // An unknown CPU time (-1) gives no verdict rather than a wrong one, and an empty stretch
    // would divide by zero. The empty text lets callers append the result unconditionally.
    if (cpuMicros < 0 || wallMicros <= 0)
        return {};
    const double pct = (double) cpuMicros * 100.0 / (double) wallMicros;
    // The verdict compares the unrounded share: 49.6 prints as 50% and still reads as not running.
    return " | cpu=" + juce::String ((double) cpuMicros / 1000.0, 1) + "ms (" + juce::String (roundHalfEven (pct)) + "% del reloj) "
         + juce::String::fromUTF8 (pct < 50.0 ? "\xe2\x86\x92 el hilo NO estuvo corriendo: lo desalojaron o se bloque\xc3\xb3"
                                              : "\xe2\x86\x92 el trabajo es NUESTRO, corri\xc3\xb3 de verdad");
}

juce::String EngineHealth::describirTareas (const corvantix::sonda::TareasDelHiloDeMensajes& t)
{
    if (t.cuenta == 0)
        return " | tareas medidas: ninguna";
    return " | tareas medidas: " + juce::String (t.cuenta) + ", suman " + juce::String (t.msTotales, 1)
         + juce::String::fromUTF8 (" ms, la que m\xc3\xa1s tiempo se llev\xc3\xb3 por s\xc3\xad sola: \xc2\xab") + t.nombreDeLaMasLarga
         + juce::String::fromUTF8 ("\xc2\xbb ") + juce::String (t.msDeLaMasLarga, 1) + " ms";
}

// Meant for each turn of the message thread's timer, and on that thread, since the CPU clock read
// here is the caller's own. The time between two calls is the gap being judged.
void EngineHealth::revisarHuecoDelHiloDeMensajes()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    const auto cpu = threadCpuMicros();
    const auto tareas = corvantix::sonda::tomarTareas();
    // The first call has no earlier turn to compare with and only leaves its marks.
    if (lastTickHiResMs > 0)
    {
        const auto gap = (juce::int64) (now - lastTickHiResMs);
        // The gap was cut to whole milliseconds, so 150.9 counts as 150 and stays silent; 151 is
        // the first to be logged.
        if (gap >= 151)
        {
            // If either reading failed the difference is -1, and the CPU verdict is left out of
            // the line while the gap is still reported.
            const auto cpuDelta = cpu >= 0 && lastTickThreadCpuMicros >= 0 ? cpu - lastTickThreadCpuMicros : -1;
            needs.log ("[MSG-GAP] hilo de mensajes sin vuelta del temporizador " + juce::String (gap) + "ms"
                              + veredictoDeCpu (cpuDelta, gap * 1000) + describirTareas (tareas));
        }
    }
    // The marks are the readings from the top of the method, so time spent writing the log line
    // counts towards the next gap instead of vanishing.
    lastTickHiResMs = now;
    lastTickThreadCpuMicros = cpu;
}

// Works in a fixed order: differences against the last totals, the two reports with lines of their
// own, the quiet-second exit, and only then the figures that are cleared by reading. The loader
// must be present here; the device, the pads and the loop region may be null.
void EngineHealth::emitStreamHealth()
{
    auto* device = needs.devices.getCurrentAudioDevice();
    auto& c = needs.loader->counters;

    int devDelta = 0;
    juce::String devTotal ("n/a");
    // A negative count means the driver does not report xruns; the total then stays "n/a" and the
    // last count is kept.
    if (device != nullptr)
        if (const int n = device->getXRunCount(); n >= 0)
        {
            // A newly opened device may count from the start again: after 12, a reading of 3 gives
            // 0 rather than -9, and 3 becomes the new base.
            devDelta = juce::jmax (0, n - lastDeviceXruns);
            lastDeviceXruns = n;
            devTotal = juce::String (n);
        }
    const auto underruns = c.faltas.load();
    const auto oldUnderruns = std::exchange (lastUnderrunTotal, underruns);
    const auto padUnderruns = needs.pads != nullptr ? needs.pads->underruns() : 0;
    const auto oldPadUnderruns = std::exchange (lastPadUnderrunTotal, padUnderruns);
    const auto padGaps = needs.pads != nullptr ? needs.pads->startGaps() : 0;
    const auto oldPadGaps = std::exchange (lastPadStartGapTotal, padGaps);

    // The device manager's own count, kept apart from the device's and with its own last value.
    const int m = needs.devices.getXRunCount();
    int swDelta = 0;
    if (m >= 0)
    {
        swDelta = juce::jmax (0, m - lastManagerXruns);
        lastManagerXruns = m;
    }
    // Taken before the quiet-second test, as are the emits below, so both always cover the time
    // since the previous pass.
    const auto msgGap = (juce::int64) std::exchange (largestGapMs, 0u);
    const auto emitsNow = corvantix::diag::bridgeEmitCount.load();
    const auto emits = emitsNow - std::exchange (lastBridgeEmitCount, emitsNow);
    const bool playing = needs.transport.isPlaying();

    // Both run before the quiet-second exit because they decide for themselves whether to log, and
    // their records must be taken every second.
    informarSaltosDeLaMezcla (playing);
    informarCosturas (playing);

    // A quiet second says nothing; its figures wait for the next full line.
    if (swDelta == 0 && devDelta == 0 && ! playing && underruns == oldUnderruns && padUnderruns == oldPadUnderruns && padGaps == oldPadGaps
        && ! corvantix::diag::streamHealthAlways.load())
    {
        // Peaks from a quiet second are dropped, so the next full line does not blame playback for
        // them. The loader's counters are left alone here and add up until that line.
        needs.router.maxBlockMicros.store (0);
        needs.router.maxDetectorMicros.store (0);
        needs.metronome.maxLockWaitMicros.store (0);
        needs.guide.maxLockWaitMicros.store (0);
        needs.guide.skippedBlocks.store (0);
        needs.guide.catchUpEvents.store (0);
        needs.guide.largestCatchUp.store (0);
        return;
    }

    const auto worst = exchangeZero (needs.router.maxBlockMicros);
    juce::String budgetText ("n/a");
    double pct = 0;
    if (device != nullptr && device->getCurrentSampleRate() > 0 && device->getCurrentBufferSizeSamples() > 0)
    {
        // The budget is how long one block lasts: 480 frames at 48000 Hz give 10000 us. A worst
        // block of 9200 us is then 92% and is marked as near the limit; from 100% the block took
        // longer to make than to play.
        const double budget = device->getCurrentBufferSizeSamples() / device->getCurrentSampleRate() * 1000000.0;
        pct = (double) worst / budget * 100.0;
        budgetText = juce::String (pct) + "%(" + juce::String (worst) + "/" + juce::String ((juce::int64) budget) + "us)";
        if (pct >= 100)
            budgetText << juce::String::fromUTF8 (" FUERA DE PLAZO \xe2\x80\x94 hueco de audio");
        else if (pct >= 90)
            budgetText << " AL BORDE del plazo";
    }
    // Set only when a full line goes out; after a quiet second it still holds the figures of the
    // last one.
    lastHealth = { pct, worst, swDelta, m, msgGap, emits, -1, playing };

    // The largest value stands for no reading, and is put back so that any real one is below it;
    // if it is still there the line prints "n/a".
    const auto watermark = c.marcaDeAguaMs.exchange (std::numeric_limits<juce::int64>::max());
    const auto worstReseed = c.peorLatenciaDeSaltoUs.exchange (0), reseeds = c.reSiembras.exchange (0);
    // Fed before the line is built, so the section cushion printed below already counts this
    // re-seed. The estimate works in seconds: 250000 us goes in as 0.25.
    if (reseeds > 0 && worstReseed > 0)
        registrarReSiembra ((double) worstReseed / 1000000.0);
    const auto clickWait = exchangeZero (needs.metronome.maxLockWaitMicros), guideWait = exchangeZero (needs.guide.maxLockWaitMicros);
    const auto guideLockless = needs.guide.skippedBlocks.exchange (0), guideLate = needs.guide.catchUpEvents.exchange (0);
    const auto guideLateness = needs.guide.largestCatchUp.exchange (0);
    const double guideRate = needs.deviceSampleRate.load();
    // Frames to milliseconds at the device's rate: 480 frames at 48000 Hz are 10 ms. Before a rate
    // is known it prints 0.
    const double guideLateMs = guideRate > 0 ? (double) guideLateness * 1000.0 / guideRate : 0.0;

    juce::String line ("[STREAM-HEALTH] play=");
    line << (playing ? "Y" : "N") << " xruns=+" << devDelta << "(total=" << devTotal << ")"
         << " esperaLock=" << clickWait << "us esperaLockCue=" << guideWait << "us"
         << " guiaSinCandado=+" << guideLockless << " guiaSeekTarde=+" << guideLate << "/" << juce::String (guideLateMs, 1) << "ms"
         << " detector=" << exchangeZero (needs.router.maxDetectorMicros) << "us"
         << " swXruns=+" << swDelta << "(total=" << m << ")"
         << " cbBudget=" << budgetText
         << " cpu=" << juce::String (needs.devices.getCpuUsage() * 100.0, 1) << "%"
         << " msgGap=" << msgGap << "ms emits=" << emits << " majflt=+n/a";
    if (device != nullptr)
        line << " buf=" << device->getCurrentBufferSizeSamples() << "@" << juce::String (device->getCurrentSampleRate() / 1000.0, 1)
             << "k drv=" << device->getTypeName();
    // The position is -1 when there are no pads. The helpers at the end of this statement clear
    // counters as they read them, so each must be called once per line.
    line << " underruns=+" << (underruns - oldUnderruns) << "(total=" << underruns << ")"
         << " padUnderruns=+" << (padUnderruns - oldPadUnderruns) << "(total=" << padUnderruns << ", ultimaPos="
         << (needs.pads != nullptr ? needs.pads->lastUnderrunPosition() : (juce::int64) -1) << ")"
         << " padArranque=+" << (padGaps - oldPadGaps) << "(total=" << padGaps << ")"
         << " priorityDecodes=" << c.saltosServidos.load()
         << " watermark=" << (watermark == std::numeric_limits<juce::int64>::max() ? juce::String ("n/a") : juce::String (watermark) + "ms")
         << " reSiembra=" << worstReseed << "us(n=" << reseeds << ")"
         << " colchonSeccion=" << juce::String (corvantix::streaming::colchonDeSeccionPorReSiembra (needs.reSiembraEstimada.load()), 3) << "s"
         << reSiembrasLentasParaSalud() << decodParaSalud() << respaldoParaSalud();
    needs.log (line);
}

void EngineHealth::registrarReSiembra (double seconds)
{
    // the re-seed estimate the streams size their section cushion from (loaded at start)
    const double next = corvantix::streaming::actualizarRellenoEstimado (needs.reSiembraEstimada.load(), seconds);
    // An estimate that did not move is not written to disk again.
    if (next == needs.reSiembraEstimada.load())
        return;
    needs.reSiembraEstimada.store (next);
    // a failed write leaves the estimate in memory only
    corvantix::files::writeReplacing (corvantix::datos::carpetaDeDatosDeLaApp().getChildFile ("re-siembra"), juce::String (next, 5));
}

// Gathers and clears the re-seed counters of the compressed tracks; a second call in the same pass
// would find zeros.
juce::String EngineHealth::reSiembrasLentasParaSalud()
{
    // The worst starts at -1 so that a slow re-seed measured as 0 us still names its track.
    juce::int64 slow = 0, slowSilent = 0, unprepared = 0, unpreparedSilent = 0, worstUs = -1, givenUs = 0;
    juce::String worstKey;
    for (const auto& [id, t] : needs.tracks)
        if (auto* src = t != nullptr ? dynamic_cast<CompressedTrackSource*> (t->source.get()) : nullptr)
        {
            // Cleared for every compressed track, slow or not, so nothing from this period leaks
            // into the next line.
            const auto n = src->reSiembrasLentas.exchange (0), ns = src->reSiembrasLentasConSilencio.exchange (0);
            const auto w = src->peorReSiembraUs.exchange (0), g = src->colchonDeLaPeorUs.exchange (0);
            slow += n;
            slowSilent += ns;
            unprepared += src->reSiembrasSinPreparar.exchange (0);
            unpreparedSilent += src->reSiembrasSinPrepararConSilencio.exchange (0);
            // Time and cushion are kept from the same track, so the pair can be compared. With
            // 80000 us on one track and 120000 us on another, the second one's time, cushion and
            // id are printed.
            if (n > 0 && w > worstUs)
            {
                worstUs = w;
                givenUs = g;
                worstKey = id;
            }
        }
    juce::String out (" reSiembraLenta=+");
    out << slow;
    if (slow > 0)
        out << "(silencio=" << slowSilent << ",peor=" << juce::String ((double) worstUs / 1000.0, 1) << "ms/" << juce::String ((double) givenUs / 1000.0, 1)
            << "ms,pista=" << worstKey << ")";
    out << " reSiembraSinPreparar=+" << unprepared;
    if (unprepared > 0)
        out << "(silencio=" << unpreparedSilent << ")";
    // Read without clearing: once an overflow has happened, the total shows in every later full
    // line.
    if (const auto overflows = needs.loader->counters.anilloDesbordado.load(); overflows > 0)
        out << " ANILLO-DESBORDADO=" << overflows;
    return out;
}

// Decoding speed as audio time over work time: 6000000 us of audio decoded in 200000 us prints
// 30x. Both counters are cleared, and with nothing decoded the figure is "n/a".
juce::String EngineHealth::decodParaSalud()
{
    auto& c = needs.loader->counters;
    const auto decoded = c.audioDecodificadoUs.exchange (0), wall = c.tiempoDecodificandoUs.exchange (0);
    const double speed = wall > 0 ? (double) decoded / (double) wall : 0.0;
    if (decoded < 1 || speed <= 0)
        return " decod=n/a";
    return " decod=" + juce::String (juce::roundToInt (speed)) + "x(" + juce::String (decoded / 1000) + "ms/" + juce::String ((double) wall / 1000.0, 1) + "ms)";
}

juce::String EngineHealth::respaldoParaSalud() const
{
    int streamed = 0, onDisk = 0;
    double ringSeconds = -1;
    for (const auto& [id, t] : needs.tracks)
        if (const auto* src = t != nullptr ? dynamic_cast<const CompressedTrackSource*> (t->source.get()) : nullptr)
        {
            ++streamed;
            if (src->esCuerpoEnDisco())
                ++onDisk;
            // The first stream with a known rate speaks for all; the rings are not added up.
            // 1536000 bytes are 384000 samples of 4 bytes, which in stereo at 48000 Hz last 4 s.
            if (ringSeconds < 0 && src->getFrecuencia() > 0)
                ringSeconds = (double) (src->bytesDeAnillos() / 4) / (juce::jmax (1, src->getCanales()) * src->getFrecuencia());
        }
    juce::String padText;
    if (needs.pads != nullptr)
        if (const auto r = needs.pads->respaldo(); r.streams > 0)
            padText << " pads=" << r.streams << "x colchon(" << r.memoryBytes / 1048576 << "MB) enLinea=" << r.directReads << " vueltas=" << r.laps
                    << " pos=" << juce::String (r.positionSeconds, 1) << "s";
    // With no compressed tracks only the pads' text is left, which may be empty.
    if (streamed == 0)
        return padText;
    if (onDisk == 0)
        return " respaldo=ram" + padText;
    juce::String out (" respaldo=disco(");
    out << juce::String (juce::jmax (0.0, ringSeconds)) << "s)";
    // Mixed backing: of 8 streams with 6 on disk, "/2ram" is added.
    if (streamed > onDisk)
        out << "/" << (streamed - onDisk) << "ram";
    return out + padText;
}

void EngineHealth::informarCosturas (bool playing)
{
    if (needs.loopRegion == nullptr)
        return;
    // taken whether or not the line goes out: the record starts again every second
    auto& s = needs.loopRegion->seamStats;
    const int measured = s.seamsMeasured.exchange (0), clicks = s.seamClicks.exchange (0), late = s.lateBoundaries.exchange (0);
    const int controls = s.controlsMeasured.exchange (0), controlClicks = s.controlClicks.exchange (0);
    const float worst = s.worstSeamStep.exchange (0), controlWorst = s.worstControlStep.exchange (0);
    const int kind = s.worstSeamKind.exchange (-1);
    const float around = s.worstSeamNeighbourhood.load(), controlAround = s.worstControlNeighbourhood.load();
    // A late boundary is reported even if no seam was measured; control measurements alone do not
    // bring out a line.
    if (measured <= 0 && late <= 0)
        return;
    // How far the worst step stands out from the audio around it: 0.3 over 0.05 is 6 times. With
    // silence around there is no ratio, and the line says so instead.
    const double ratio = around > 0 ? worst / around : 0.0;
    needs.log ("[COSTURA] medidas=" + juce::String (measured) + " clic=" + juce::String (clicks) + " tarde=" + juce::String (late)
                      + " | peor=" + juce::String (worst, 4) + " vecindario=" + juce::String (around, 4)
                      + " veces=" + (ratio > 0 ? juce::String (ratio, 1) : juce::String ("sobre-silencio"))
                      + " tipo=" + (kind == 0 ? "loop" : kind == 1 ? "salto" : "-")
                      + " | control=" + juce::String (controls) + " clic=" + juce::String (controlClicks) + " peor=" + juce::String (controlWorst, 4)
                      + " vecindario=" + juce::String (controlAround, 4) + " | play=" + (playing ? "Y" : "N"));
}

void EngineHealth::informarSaltosDeLaMezcla (bool playing)
{
    // The detector counts from the start; the line reports what came since the last one.
    const auto r = needs.router.boundaryDetector.leer();
    const int count = r.saltos - saltosInformados;
    // Moved even when nothing new came, so the base follows the detector if its total ever drops.
    // With 3 reported and 5 read, 2 are logged.
    saltosInformados = r.saltos;
    if (count <= 0)
        return;
    const float worst = r.mayorSalto, around = r.interior;
    const double ratio = around > 0 ? worst / around : 0.0;
    const int restante = r.cruce[0], ultimo = r.cruce[1], bloques = r.cruce[2], armados = r.cruce[3], tarde = r.veredicto;
    // The first case that holds wins, so the order matters: a stopped transport comes first
    // because its crossfade numbers are old, and missing data comes before any test that relies on
    // it. While playing, with data, not late and nothing remaining, 10 blocks reads as just after
    // a crossfade and 100 as far from any.
    const char* why = ! playing ? "transporte parado: el cruce no corre en pausa y sus n\xc3\xbameros son del \xc3\xbaltimo bloque que son\xc3\xb3"
                    : armados < 0 ? "sin dato del cruce"
                    : tarde == 1 ? "EL CRUCE LLEG\xc3\x93 TARDE: se arm\xc3\xb3 en los bloques que siguieron al chasquido"
                    : restante > 0 ? "el cruce estaba mezclando y no alcanz\xc3\xb3"
                    : tarde < 0 ? "todav\xc3\xad" "a no se sab\xc3\xad" "a si el cruce lleg\xc3\xb3 despu\xc3\xa9s: el aviso sali\xc3\xb3 antes de terminar de mirar"
                    : (bloques > 64 || bloques < 0) ? "lejos de cualquier cruce"
                    : "justo despu\xc3\xa9s de un cruce que ya hab\xc3\xad" "a terminado";
    // The reason holds raw UTF-8 bytes, hence the explicit conversion; the plain constructor from
    // a char pointer is for ASCII text.
    needs.log ("[SALTO-AUDIO] " + juce::String (count) + " salto(s) en la mezcla | peor=" + juce::String (worst, 4) + " en el canal "
                      + juce::String (r.canal) + juce::String::fromUTF8 (" (el material ven\xc3\xad" "a dando ") + juce::String (around, 4)
                      + (ratio > 0 ? juce::String::fromUTF8 (" \xe2\x86\x92 ") + juce::String (ratio, 1) + juce::String::fromUTF8 ("\xc3\x97 su vecindario")
                                   : juce::String::fromUTF8 (" \xe2\x86\x92 salto sobre SILENCIO"))
                      + ") @ muestra " + juce::String (r.muestra) + " | play=" + (playing ? "Y" : "N") + " | cruce en ese bloque: restante="
                      + juce::String (restante) + " ultimo=" + juce::String (ultimo) + " bloques=" + juce::String (bloques) + " armados="
                      + juce::String (armados) + " tarde=" + (tarde == 1 ? "si" : tarde == 0 ? "no" : "?") + juce::String::fromUTF8 (" \xe2\x86\x92 ")
                      + juce::String::fromUTF8 (why) + juce::String::fromUTF8 (" \xe2\x80\x94 esto es un CLIC audible, no un xrun del driver"));
}
