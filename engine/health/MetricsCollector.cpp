/*
 * Builds a snapshot of engine, process and memory figures on a timer and hands it to the sink, and
 * separately appends queued text lines to a rotating file. The two paths meet only in the failure
 * reports. encolarJsonl puts lines in a bounded queue under queueLock and wakes the writer thread,
 * which takes the whole queue at once and does the file work without the lock. What goes wrong
 * while queueing, starting the thread or rotating is kept in counters and flags, which the next
 * timer tick turns into log lines.
 */
#include "engine/health/MetricsCollector.h"

#include "platform/linux/SystemServices.h"

MetricsCollector::MetricsCollector (Needs n, std::function<void (const juce::var&)> s, const juce::File& logsFolder)
    : needs (std::move (n)), sink (std::move (s)),
      metricsFile (logsFolder.getChildFile ("metrics.jsonl")), rotatedFile (logsFolder.getChildFile ("metrics.1.jsonl"))
{
    logsFolder.createDirectory();
}

MetricsCollector::~MetricsCollector()
{
    // The timer stops first, so no tick starts a snapshot during the wait below.
    stopTimer();
    // Signalled, then waited for; the writer finishes what is queued and closes the file itself.
    writer.signalThreadShouldExit();
    // The writer sleeps without a time limit, so the exit signal needs this wake-up to be seen.
    writer.notify();
    writer.waitForThreadToExit (5000);
}

void MetricsCollector::start()
{
    // setActive may come before this call: it then only stores the flag, which picks the first
    // period here.
    started = true;
    startTimer (active ? 250 : 2000);
}

void MetricsCollector::setActive (bool on)
{
    active = on;
    if (started && isTimerRunning())
        startTimer (active ? 250 : 2000);
}

void MetricsCollector::encolarJsonl (const juce::String& line)
{
    {
        const juce::ScopedLock sl (queueLock);
        // With 120 lines waiting, the next one pushes out the oldest and raises lostLines, so the
        // newest are kept. Lines the writer has already taken no longer count towards the limit.
        if ((int) pendingLines.size() >= queueCapacity)
        {
            pendingLines.pop_front();
            lostLines.fetch_add (1);
        }
        pendingLines.push_back (line);
    }
    // The thread starts with the first line. If the start fails the line stays queued, and the
    // next call tries again. Once the exit signal is given, no new start is made.
    if (! writer.isThreadRunning() && ! writer.threadShouldExit())
        writerStartFailed = ! writer.startThread();
    writer.notify();
}

bool MetricsCollector::waitUntilWritten (int timeoutMs) const
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (juce::Time::getMillisecondCounter() < end)
    {
        {
            const juce::ScopedLock sl (queueLock);
            // An empty queue is not enough, since the writer may still hold lines it took. Both
            // are read under the lock that escribirLoPendiente holds while it moves lines from one
            // to the other.
            if (pendingLines.empty() && writing.load() == 0)
                return true;
        }
        juce::Thread::sleep (2);
    }
    return false;
}

void MetricsCollector::HiloDeEscritura::run()
{
    while (! threadShouldExit())
    {
        owner.escribirLoPendiente();
        // A notify that arrives while lines are being written stays pending, so this wait returns
        // at once and the new lines are not left behind.
        wait (-1);
    }
    // Lines queued after the last pass but before the exit signal are written here.
    owner.escribirLoPendiente();
    if (owner.metricsStream != nullptr)
    {
        owner.metricsStream->flush();
        owner.metricsStream.reset();
    }
}

void MetricsCollector::escribirLoPendiente()
{
    std::deque<juce::String> taken;
    {
        // The swap keeps the lock short, and writing is set before it is released; otherwise
        // waitUntilWritten could see an empty queue and an idle writer with lines still in hand.
        const juce::ScopedLock sl (queueLock);
        taken.swap (pendingLines);
        writing.store ((int) taken.size());
    }
    for (const auto& line : taken)
        appendJsonl (line);
    writing.store (0);
}

void MetricsCollector::ensureStreamOpen()
{
    if (metricsStream != nullptr)
        return;
    auto stream = std::make_unique<juce::FileOutputStream> (metricsFile, 16384);
    // After a failed open metricsStream stays null, so the next line tries to open the file again.
    if (stream->openedOk())
        metricsStream = std::move (stream);   // opened at the file's end: lines are appended
}

void MetricsCollector::appendJsonl (const juce::String& line)
{
    ensureStreamOpen();
    if (metricsStream == nullptr)
        return;
    metricsStream->writeText (line + "\n", false, false, nullptr);
    // The size is looked up on every 32nd line, not each time, so the file can pass rotationBytes
    // by up to that many lines before it rotates.
    if (linesSinceSizeCheck++ >= 31)
    {
        linesSinceSizeCheck = 0;
        if (metricsFile.getSize() >= rotationBytes)
        {
            metricsStream->flush();
            // The stream must be closed before the move, and ensureStreamOpen then starts a new
            // file with the next line. If the move fails, that line reopens the same file and
            // rotation is tried again 32 lines later.
            metricsStream.reset();
            rotatedFile.deleteFile();
            if (! metricsFile.moveFileTo (rotatedFile))
                rotationFailures.fetch_add (1);
            return;
        }
    }
    // Flushing after each line keeps finished records from waiting in the 16 KB buffer.
    metricsStream->flush();
}

void MetricsCollector::informarPerdidas()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    // The time is tested before the exchange, so losses inside the 10 seconds stay in the counter
    // and go into the next report. The exchange reads and clears in one step.
    if (now - lastLossReportMs >= 10000)
        if (const auto lost = lostLines.exchange (0); lost > 0)
        {
            lastLossReportMs = now;
            needs.log ("[METRICS] se descartaron " + juce::String (lost)
                                     + juce::String::fromUTF8 (" l\xc3\xadneas de m\xc3\xa9tricas: el disco no alcanz\xc3\xb3 a escribirlas"));
        }
    if (! rotationFailureReported && rotationFailures.load() > 0)
    {
        rotationFailureReported = true;
        needs.log ("[METRICS] no se pudo rotar metrics.jsonl (otro programa tiene abierto metrics.1.jsonl?): el archivo sigue creciendo por encima de 50 MB");
    }
    if (! writerFailureReported && writerStartFailed)
    {
        writerFailureReported = true;
        needs.log (juce::String::fromUTF8 ("[METRICS] no arranc\xc3\xb3 el hilo que escribe las m\xc3\xa9tricas: no se guardan en disco"));
    }
}

void MetricsCollector::timerCallback()
{
    informarPerdidas();
    const auto snapshot = buildSnapshot();
    // Without an audio device buildSnapshot returns a void value, and the sink is not called for
    // that tick.
    if (! snapshot.isVoid())
        sink (snapshot);
}

juce::var MetricsCollector::buildSnapshot() const
{
    auto* device = needs.devices.getCurrentAudioDevice();
    if (device == nullptr)
        return {};
    const double rate = device->getCurrentSampleRate();
    const int buffer = device->getCurrentBufferSizeSamples();
    auto* o = new juce::DynamicObject();
    o->setProperty ("action", "METRICS_NATIVE_SNAPSHOT");
    o->setProperty ("xruns", device->getXRunCount());
    o->setProperty ("sampleRate", rate);
    o->setProperty ("bufferSize", buffer);
    const auto micros = needs.router.lastBlockMicros.load();
    // The budget is the time one buffer lasts: 480 frames at 48000 Hz are 10000 microseconds, so a
    // block of 2500 gives 25%. Both properties are left out when a figure is missing, which also
    // avoids dividing by zero.
    if (rate > 0 && buffer > 0 && micros > 0)
    {
        o->setProperty ("callbackMicros", (int) micros);
        o->setProperty ("callbackBudgetPct", (double) micros / ((double) buffer / rate * 1000000.0) * 100.0);
    }
    const auto& h = needs.health.getLastHealth();
    o->setProperty ("cbBudgetPctMax", h.cbBudgetPctMax);
    o->setProperty ("cbMaxMicros", h.cbMaxMicros);
    o->setProperty ("swXrunDelta", h.swXrunDelta);
    o->setProperty ("swXrunTotal", h.swXrunTotal);
    o->setProperty ("msgGapMs", h.msgGapMs);
    o->setProperty ("bridgeEmits", h.bridgeEmits);
    o->setProperty ("majFaultDelta", h.majFaultDelta);
    o->setProperty ("enginePlaying", h.playing);
    const auto downloads = needs.downloads ? needs.downloads() : DownloadFigures {};
    o->setProperty ("dlActivos", downloads.active);
    o->setProperty ("dlBytes", downloads.bytes);
    o->setProperty ("dlEventos", downloads.events);
    o->setProperty ("dlLecturas", downloads.reads);
    o->setProperty ("dlLecturaProm", downloads.readAverageBytes);
    o->setProperty ("dlLecturaMin", downloads.readMinimumBytes);
    o->setProperty ("uptimeMs", (juce::int64) (juce::Time::getMillisecondCounterHiRes() - startMs));
    // A negative reading means no figure, and both properties are then absent. Otherwise they
    // carry the same value.
    if (const auto process = corvantix::mac::memoriaDelProcesoBytes(); process >= 0)
    {
        o->setProperty ("workingSetBytes", (juce::int64) process);
        o->setProperty ("privateBytes", (juce::int64) process);
    }
    const auto available = corvantix::mac::memoriaDisponibleBytes();
    const auto totalMb = (juce::int64) juce::SystemStats::getMemorySizeInMegabytes();
    if (available >= 0 && totalMb > 0)
    {
        const auto total = (uint64_t) totalMb * 1048576u;
        // The free share is rounded down, so the load rounds up: 255 free of 1000 gives 25, hence
        // 75%.
        const auto avail = (uint64_t) available;
        // Computed without unsigned wrap: more available than total (a container) is 0% load.
        const auto usedPct = avail >= total ? 0 : (int) (100u - avail * 100u / total);
        o->setProperty ("availPhysBytes", (juce::int64) available);
        o->setProperty ("totalPhysBytes", (juce::int64) total);
        o->setProperty ("memoryLoadPct", juce::jmax (0, usedPct));
    }
    const auto mem = needs.figures.memoryBreakdown();
    o->setProperty ("memTracksBytes", mem.tracks);
    o->setProperty ("memTracksOrigBytes", mem.tracksOrig);
    o->setProperty ("memPadsBytes", mem.pads);
    o->setProperty ("memPadRingBytes", mem.padRing);
    o->setProperty ("memPreloadBytes", mem.preload);
    o->setProperty ("memTranscoderBytes", mem.transcoder);
    o->setProperty ("memCueBytes", mem.cue);
    o->setProperty ("memOverlayBytes", mem.overlay);
    o->setProperty ("memTracksDecodedBytes", mem.tracksDecoded);
    o->setProperty ("memPreloadDecodedBytes", mem.preloadDecoded);
    o->setProperty ("memTracksCompressedBytes", mem.tracksCompressed);
    o->setProperty ("memTracksResidentBytes", mem.tracksResident);
    o->setProperty ("memTracksRingBytes", mem.tracksRing);
    juce::Array<juce::var> ratios;
    // Ratios within 0.001 of 1 count as unstretched: 1.0005 is skipped, 1.02 is listed. If none
    // remain, bpmRatios is absent.
    for (const auto& [bus, ratio] : needs.figures.bpmRatiosByBus())
        if (std::abs (ratio - 1.0f) >= 0.001f)
        {
            auto* r = new juce::DynamicObject();
            r->setProperty ("busId", bus);
            r->setProperty ("ratio", (double) ratio);
            ratios.add (juce::var (r));
        }
    if (! ratios.isEmpty())
        o->setProperty ("bpmRatios", ratios);
    return juce::var (o);
}
