/*
 * Builds a CompressedTrackSource from a file and decodes whole tracks to 16-bit samples.
 * fuenteComprimidaDesdeArchivo chooses memory or disk, asks colchonDeDiscoResuelto for the ring
 * length of a disk body, decodes the planned regions and gives everything to the source. That ring
 * length rests on a single disk probe, kept under diskMutex, and is remembered in the load's own
 * parameters. decodeWholeToInt16 is the other way in: it tries the direct FLAC decoder first and
 * falls back to readToInt16Chunked.
 */
#include "engine/loading/SongLoader.h"

#include "engine/loading/FlacToInt16.h"
#include "media/LeadPadReader.h"
#include "engine/loading/LocalTrackFile.h"
#include "platform/linux/RegularFile.h"

// Compressed sources from files: where the body lives, which spans are decoded up front, and
// how long the ring of a body read from disk must be.
namespace corvantix::loading
{
    namespace
    {
        juce::String mbs (double bytesPerSecond) { return juce::String (bytesPerSecond / 1048576.0, 1); }
    }

    // Returns a copy taken under the lock, since a load on another thread may be storing a new
    // measurement.
    corvantix::streaming::MedicionDeDisco SongLoader::getDiskMeasurement() const
    {
        std::lock_guard<std::mutex> g (diskMutex);
        return diskMeasurement;
    }

    // Returns null on failure, with the reason in resumen when the caller passed one; on success
    // resumen holds a one-line description. The planned regions are decoded before the source
    // exists, so the call takes as long as that decoding, and one region that fails drops the
    // whole source.
    std::unique_ptr<CompressedTrackSource> SongLoader::fuenteComprimidaDesdeArchivo (const juce::File& file, bool applyLeadPad, double razon,
                                                                                    const std::vector<double>& iniciosSeg, double inicioCabecitaSeg,
                                                                                    juce::String* resumen, OpcionesDeFuenteComprimida o,
                                                                                    ParametrosDeCarga& params)
    {
        auto falla = [resumen] (const juce::String& why) -> std::unique_ptr<CompressedTrackSource>
        {
            if (resumen != nullptr) *resumen = "falla: " + why;
            return nullptr;
        };
        if (! files::isRegularFile (file)) return falla ("no existe " + file.getFullPathName());
        // A respaldo of 0 leaves the choice to the load: 2 reads the body from disk, 1 holds the
        // compressed file in memory. The options came by value, so settling them here does not
        // reach the caller.
        if (o.respaldo == 0) o.respaldo = params.backingStoreIsDisk ? 2 : 1;
        // A ring length given by the caller wins, and the disk is not consulted. The negated test
        // also treats NaN as not given.
        if (o.respaldo == 2 && ! (o.colchonSeg > 0.0))
            o.colchonSeg = colchonDeDiscoResuelto (file, o.puedeMedirDisco, params);

        std::unique_ptr<juce::MemoryBlock> body;
        std::unique_ptr<juce::AudioFormatReader> reader;
        if (o.respaldo == 1)
        {
            body = std::make_unique<juce::MemoryBlock>();
            if (! file.loadFileAsData (*body) || body->getSize() == 0)
                return falla ("no se pudo leer " + file.getFullPathName());
            // The stream reads straight from the block without copying it, so the block must live
            // as long as the reader. Both go to the source together; moving the unique_ptr leaves
            // the bytes where they are.
            reader.reset (formatManager.createReaderFor (std::make_unique<juce::MemoryInputStream> (*body, false)));
        }
        else
        {
            reader.reset (formatManager.createReaderFor (file));
        }
        if (reader == nullptr)
            return falla ("sin lector para " + file.getFileName()
                          + (body != nullptr ? " (" + juce::String ((juce::int64) body->getSize() / 1024) + "KB)" : juce::String (" (disco)")));
        if (reader->numChannels == 0 || reader->lengthInSamples < 1)
            return falla ("lector sin datos: canales=" + juce::String (reader->numChannels) + " largo=" + juce::String (reader->lengthInSamples)
                          + " " + file.getFileName());
        const double rate = reader->sampleRate > 0 ? reader->sampleRate : 44100.0;
        if (applyLeadPad)
        {
            reader = wrapWithLeadPad (std::move (reader), params.audioLeadPadSec);
            if (reader == nullptr) return falla ("no se pudo envolver con el colchon");
        }
        // Section starts are in song seconds, but a stretched file runs on its own clock. With a
        // ratio of 1.5 at 44100 Hz, a section at 60 s starts at frame 60 * 44100 / 1.5 = 1764000.
        const double ratio = razon > 0.0 ? razon : 1.0;
        // Read after the lead pad is applied, so the plan and the source's total length are those
        // of the wrapped reader.
        const auto length = reader->lengthInSamples;

        corvantix::streaming::ResidencyInput in;
        for (double s : iniciosSeg) in.sectionStarts.push_back ((int64_t) (s * rate / ratio));
        in.totalFrames = length;
        in.headStart = (int64_t) (inicioCabecitaSeg * rate / ratio);
        in.sampleRate = (int32_t) rate;
        in.sectionSeconds = corvantix::streaming::colchonDeSeccionPorReSiembra (params.reSiembraEstimada);
        in.headSeconds = 4.0;
        const auto plan = corvantix::streaming::computeResidencyPlan (in);

        const int ch = (int) reader->numChannels;
        std::vector<CompressedTrackSource::Region> regions;
        juce::int64 regionBytes = 0;
        for (const auto& r : plan.regions)
        {
            const auto failText = "region " + juce::String (r.start) + "+" + juce::String (r.length) + " de " + juce::String (length)
                                + " no se pudo decodificar";
            // Checked before the buffer is sized: a negative length would turn into a huge size_t.
            if (r.start < 0 || r.length < 1) return falla (failText);
            CompressedTrackSource::Region region;
            region.inicio = r.start;
            region.largo = r.length;
            region.muestras.assign ((size_t) (r.length * ch), 0);
            // Marked ready ahead of the decode, which is harmless because a region that fails
            // never reaches the list.
            region.lista = true;
            if (! CompressedTrackSource::decodificarEnRegion (*reader, region)) return falla (failText);
            regionBytes += (juce::int64) region.muestras.size() * 2;
            regions.push_back (std::move (region));
        }
        const double cushion = o.colchonSeg > 0.0 ? o.colchonSeg : 4.0;

        // The counts for the summary are taken now, because the moves in the next statement leave
        // body and regions empty.
        const auto c = contadoresDeFuente();
        const auto numRegions = regions.size();
        const auto bodyKb = body != nullptr ? (juce::int64) body->getSize() / 1024 : 0;
        auto src = std::make_unique<CompressedTrackSource> (std::move (body), std::move (reader), std::move (regions), readAhead, cushion, c,
                                                            CompressedTrackSource::Formato { ch, rate, length });
        if (resumen != nullptr)
        {
            *resumen = (src->esCuerpoEnDisco() ? juce::String ("cuerpo=DISCO") : "cuerpo=" + juce::String (bodyKb) + "KB")
                     + " | regiones=" + juce::String ((int) numRegions) + " (" + juce::String (regionBytes / 1024) + "KB) de "
                     + juce::String ((int) iniciosSeg.size()) + " inicios de seccion"
                     + " | anillos=" + juce::String (src->bytesDeAnillos() / 1024) + "KB (" + juce::String (cushion, 0) + "s)"
                     + (ratio != 1.0 ? " | razon=" + juce::String (ratio, 4) : juce::String())
                     + " | " + file.getFileName();
        }
        return src;
    }

    // Gives a source pointers into this loader's own counters, so its sources add to the same
    // totals and the loader must outlive them.
    CompressedTrackSource::Contadores SongLoader::contadoresDeFuente()
    {
        CompressedTrackSource::Contadores c;
        c.faltas = &counters.faltas;
        c.reSiembras = &counters.reSiembras;
        c.marcaDeAguaMs = &counters.marcaDeAguaMs;
        c.peorLatenciaDeSaltoUs = &counters.peorLatenciaDeSaltoUs;
        c.saltosServidos = &counters.saltosServidos;
        c.audioDecodificadoUs = &counters.audioDecodificadoUs;
        c.tiempoDecodificandoUs = &counters.tiempoDecodificandoUs;
        c.anilloDesbordado = &counters.anilloDesbordado;
        c.espera = &espera;
        return c;
    }

    // Settles the ring length for one load, in seconds. The first call that finds the disk probed
    // stores its answer in p and later calls return it, so the stems of a song agree. A caller
    // that may not measure before that gets a provisional value, worked out again on the next
    // call.
    int SongLoader::colchonDeDiscoResuelto (const juce::File& file, bool puedeMedir, ParametrosDeCarga& p)
    {
        // Held for the whole calculation, so stems loading in parallel wait for one answer instead
        // of each making their own. The lock order is cushionMutex, then diskMutex; taking them
        // the other way round elsewhere could deadlock.
        std::lock_guard<std::mutex> g (p.cushionMutex);
        if (p.cushionResolved) return p.cushionSec;
        corvantix::streaming::MedicionDeDisco m;
        bool probed = false;
        {
            std::lock_guard<std::mutex> d (diskMutex);
            m = puedeMedir ? medirDiscoUnaVez (file) : diskMeasurement;
            probed = diskProbed;
        }
        const int n = p.stemCount >= 2 ? p.stemCount : 1;
        const auto size = file.getSize();
        // This file's average byte rate stands for each stem. Eight stems, with this one at
        // 30000000 bytes over 240 s, ask for 8 * 125000 = 1000000 bytes per second. An unknown
        // duration or size gives a demand of 0.
        const double demand = (p.songDurationSec > 0 && size > 0) ? n * ((double) size / p.songDurationSec) : 0.0;
        const auto plan = corvantix::streaming::planificarLecturaDeDisco (m, { demand });
        // The plan looks at speed alone; this second step may shorten the ring so that the rings
        // of n stems fit the memory budget.
        const auto trimmed = corvantix::streaming::ajustarColchonAlPresupuesto (plan.cushionSeconds, n, 44100.0, 2, p.diskBudgetBytes);
        p.cushionSec = trimmed.seconds;
        if (probed) p.cushionResolved = true;
        // Indexed by plan.estado, so the order of the words must follow its values; the clamp
        // keeps an unexpected value inside the array.
        static const char* const verdicts[] = { "apto", "LENTO", "sin medicion" };
        sendDebugMessage ("[E3.6] pre-vuelo | disco=" + mbs (m.bytesPerSecond) + "MB/s p99="
                          + (m.latencyMs < 0 ? juce::String ("?") : juce::String (m.latencyMs, 1) + "ms")
                          + " | la cancion pide " + mbs (demand) + "MB/s entre " + juce::String (n) + " pistas | margen="
                          + juce::String (plan.margin, 1) + "x veredicto=" + verdicts[juce::jlimit (0, 2, (int) plan.estado)]
                          + " | colchon=" + juce::String (trimmed.seconds) + "s" + (trimmed.cut ? " (RECORTADO por memoria)" : "")
                          + " = " + juce::String (trimmed.bytes / 1048576) + "MB de anillos"
                          + (p.cushionResolved ? juce::String() : juce::String (" | SIN medir todavia (hilo de mensajes)")));
        // Sent for the slow verdict alone. The event is posted to the message thread, so the sink
        // does not run under the cushion lock, and the weak reference drops it if the loader has
        // gone by then.
        if (plan.estado == 1 && eventSink)
        {
            juce::DynamicObject::Ptr o = new juce::DynamicObject();
            o->setProperty ("action", "DISK_PREFLIGHT_WARNING");
            o->setProperty ("throughputMbs", m.bytesPerSecond / 1048576.0);
            o->setProperty ("p99Ms", m.latencyMs);
            o->setProperty ("margen", plan.margin);
            o->setProperty ("colchonSeg", trimmed.seconds);
            const juce::var msg (o.get());
            juce::MessageManager::callAsync ([weak = self, msg] { if (auto* l = weak.get()) l->emit (msg); });
        }
        return p.cushionSec;
    }

    // Must be called with diskMutex held, since it reads and writes the measurement without
    // locking. It measures sequential speed first, then the latency of scattered reads.
    const corvantix::streaming::MedicionDeDisco& SongLoader::medirDiscoUnaVez (const juce::File& file)
    {
        if (diskProbed) return diskMeasurement;
        // Set before the file is opened, so a file that cannot be opened also uses up the one
        // attempt and the measurement stays as it was.
        diskProbed = true;
        juce::FileInputStream in (file);
        if (! in.openedOk()) return diskMeasurement;
        juce::HeapBlock<char> buf (65536, true);
        juce::int64 readBytes = 0;
        const double t0 = juce::Time::getMillisecondCounterHiRes();
        // Stops at 16 MB or 400 ms, whichever comes first. The clock is checked between reads of
        // 64 KB, so one slow read can run past the limit.
        while (readBytes < 16777216 && juce::Time::getMillisecondCounterHiRes() - t0 < 400.0)
        {
            const int got = in.read (buf.get(), 65536);
            if (got <= 0) break;
            readBytes += got;
        }
        const double seqMs = juce::Time::getMillisecondCounterHiRes() - t0;
        double latencies[24];
        int count = 0;
        // Scattered reads start beyond the part just read, which the system may still hold in its
        // cache, and end inside the file. With 20000000 bytes and 16777216 read, span is 3157248,
        // so the last possible read ends at byte 19999999. A short file leaves no room and gets no
        // latency samples.
        const auto span = file.getSize() - 65536 - readBytes;
        if (span > 0)
        {
            // The fixed seed makes two runs over the same sizes read the same offsets, so their
            // figures can be compared.
            juce::Random rnd (20260902);
            for (int i = 0; i < 24; ++i)
            {
                const auto r = rnd.nextInt64();
                const auto offset = (juce::int64) ((r < 0 ? -(r + 1) + 1 : r) % span) + readBytes;
                const double a = juce::Time::getMillisecondCounterHiRes();
                in.setPosition (offset);
                const int got = in.read (buf.get(), 65536);
                if (got <= 0) break;
                latencies[count++] = juce::Time::getMillisecondCounterHiRes() - a;
            }
        }
        diskMeasurement = corvantix::streaming::resumirSondeo (readBytes, seqMs / 1000.0, latencies, count);
        sendDebugMessage ("[E3.6] disco medido | " + juce::String (readBytes / 1024) + "KB en " + juce::String (juce::roundToInt (seqMs)) + "ms = "
                          + mbs (diskMeasurement.bytesPerSecond) + "MB/s | p99="
                          + (diskMeasurement.latencyMs < 0 ? juce::String ("sin medir") : juce::String (diskMeasurement.latencyMs, 1) + "ms")
                          + " (n=" + juce::String (count) + ") | " + file.getFileName());
        return diskMeasurement;
    }

    // Decodes an integer reader into one array per channel. Each array in channels must already
    // hold the reader's full length. Float readers are refused, because the shift below would cut
    // up their bit patterns. False can come after some chunks were written, so the content is then
    // incomplete.
    bool SongLoader::readToInt16Chunked (juce::AudioFormatReader* reader, std::vector<Int16Channel>& channels, juce::Thread* thread, int chunkFrames,
                                         std::atomic<double>* heartbeat)
    {
        if (reader == nullptr || reader->usesFloatingPointData || reader->lengthInSamples <= 0 || reader->numChannels == 0)
            return false;
        const int ch = (int) reader->numChannels;
        juce::HeapBlock<int> scratch ((size_t) ch * (size_t) chunkFrames);
        std::vector<int*> ptrs;
        for (int c = 0; c < ch; ++c) ptrs.push_back (scratch.get() + c * chunkFrames);
        const auto total = reader->lengthInSamples;
        for (juce::int64 at = 0; at < total;)
        {
            if (thread != nullptr && thread->threadShouldExit()) return false;
            // The last chunk is shorter: 100000 frames in chunks of 65536 are read as 65536 and
            // 34464.
            const int count = (int) juce::jmin ((juce::int64) chunkFrames, total - at);
            if (! reader->read (ptrs.data(), ch, at, count, false)) return false;
            // Stored after each chunk that came back, so a watcher can tell a slow decode from a
            // stuck one.
            if (heartbeat != nullptr) heartbeat->store (juce::Time::getMillisecondCounterHiRes());
            for (int c = 0; c < ch && c < (int) channels.size(); ++c)
            {
                int16_t* dst = channels[(size_t) c].datos.get() + at;
                // JUCE integer readers fill the top bits of 32, whatever the file's depth, so the
                // upper half is the 16-bit sample.
                for (int i = 0; i < count; ++i) dst[i] = (int16_t) (ptrs[(size_t) c][i] >> 16);
            }
            at += count;
        }
        return true;
    }

    // Fills channels from the whole track and returns false when asked to stop or when the length
    // cannot be believed. Anything already in channels is replaced on the fallback path, so a
    // half-finished FLAC attempt leaves nothing behind.
    bool SongLoader::decodeWholeToInt16 (juce::AudioFormatReader& reader, const juce::String& url, std::vector<Int16Channel>& channels,
                                         juce::Thread* thread, int chunkFrames, std::atomic<double>* heartbeat)
    {
        // The decoder asks between its blocks: each ask is also a block back from the disk.
        const auto mustExit = [thread, heartbeat] {
            if (heartbeat != nullptr) heartbeat->store (juce::Time::getMillisecondCounterHiRes());
            return thread != nullptr && thread->threadShouldExit();
        };
        const auto file = archivoLocalExistente (url);
        if (file != juce::File() && file.hasFileExtension ("flac"))
        {
            bool framesDisagree = false;
            // The direct result counts only if it has the reader's channel count and length;
            // otherwise the rest of the engine would work with two different lengths for one
            // track.
            if (decodeFlacToInt16 (file, leadPadFramesOf (reader), channels, mustExit, &framesDisagree) && channels.size() == (size_t) reader.numChannels
                && ! channels.empty() && channels.front().largo == reader.lengthInSamples)
                return true;
            // Asked again because a stop request also makes the direct decoder fail, and falling
            // back then would start the whole decode anew. Disagreeing frames end it too, with no
            // second try through the reader.
            if (mustExit() || framesDisagree) return false;
            // The reader would give the same lying length as silence.
            if (! flacLengthFitsTheFile (reader.lengthInSamples, file.getSize())) return false;
        }
        // The reader writes every frame, silence past the file's end included: no zero fill first.
        channels.clear();
        for (unsigned c = 0; c < reader.numChannels; ++c)
            channels.emplace_back (reader.lengthInSamples, Int16Channel::uninitialised);
        return readToInt16Chunked (&reader, channels, thread, chunkFrames, heartbeat);
    }
}
