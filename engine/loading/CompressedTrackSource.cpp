/*
 * Plays one track from three stores: resident 16-bit regions, a double ring filled on a
 * TimeSliceThread, and a short landing decoded ahead of a seek. getNextAudioBlock takes frames
 * from the first store that has them and gives silence when none does. useTimeSlice follows the
 * shared position, seeds the ring where the resident frames end and decodes ahead of the playback.
 * The two sides meet through atomics, while a mutex guards the body that instalarCuerpo hands
 * over. The client must leave the thread before its buffers go.
 */
#include "engine/loading/CompressedTrackSource.h"

#include "engine/stretch/StreamingPlanners.h"
#include "platform/json/Utf8Text.h"

#include <sched.h>

namespace
{
    // JUCE readers put float samples in the same int buffers, so the bits are copied back into a
    // float instead of converting the number. 0.5 becomes 16384, and 1.0 would be 32768, so it is
    // limited to 32767. Integer samples keep their top 16 bits.
    inline int16_t aDieciseis (int v, bool flotante) noexcept
    {
        if (flotante)
        {
            float f;
            std::memcpy (&f, &v, sizeof (f));
            const float s = juce::jlimit (-32768.0f, 32767.0f, f * 32768.0f);
            return (int16_t) s;
        }
        return (int16_t) (v >> 16);
    }

    // The same scale as aDieciseis but unrounded and unlimited, so the loop's crossfade can add
    // two samples first and limit the sum once.
    inline double aEscala (int v, bool flotante) noexcept
    {
        if (flotante)
        {
            float f;
            std::memcpy (&f, &v, sizeof (f));
            return (double) f * 32768.0;
        }
        return (double) (v >> 16);
    }

    juce::int64 ahoraUs() noexcept { return juce::Time::getHighResolutionTicks() * 1000000 / juce::Time::getHighResolutionTicksPerSecond(); }

    // Lowers the counter to v unless it is already as low. A failed exchange reloads cur, so the
    // loop ends as soon as another source has stored a smaller value; subirA does the same for a
    // maximum.
    void bajarA (std::atomic<juce::int64>* c, juce::int64 v) noexcept
    {
        if (c == nullptr) return;
        auto cur = c->load();
        while (v < cur && ! c->compare_exchange_weak (cur, v)) {}
    }

    void subirA (std::atomic<juce::int64>* c, juce::int64 v) noexcept
    {
        if (c == nullptr) return;
        auto cur = c->load();
        while (v > cur && ! c->compare_exchange_weak (cur, v)) {}
    }

    void sumar (std::atomic<juce::int64>* c, juce::int64 v) noexcept { if (c != nullptr) c->fetch_add (v); }
}

// Takes over the body, the reader and the regions, and needs the regions sorted by start. A source
// may begin without a reader: it then plays its ready regions until instalarCuerpo brings one.
CompressedTrackSource::CompressedTrackSource (std::unique_ptr<juce::MemoryBlock> body, std::unique_ptr<juce::AudioFormatReader> reader,
                                              std::vector<Region> regions, juce::TimeSliceThread& thread, double ringSeconds,
                                              Contadores counters, Formato format, bool looping)
    : cuerpo (std::move (body)), lector (std::move (reader)), regiones (std::move (regions)), hilo (thread), contadores (counters)
{
    // A reader with no memory block behind it means that the body is read from disk.
    cuerpoEnDisco = cuerpo == nullptr && lector != nullptr;
    lectorDaFlotantes = lector != nullptr && lector->usesFloatingPointData;
    tieneLector.store (lector != nullptr);
    bytesDelCuerpo.store (cuerpo != nullptr ? (juce::int64) cuerpo->getSize() : 0);

    canales = juce::jmax (1, format.canales);
    frecuencia = format.frecuencia > 0.0 ? format.frecuencia : 44100.0;
    largoTotal = juce::jmax ((juce::int64) 0, format.largo);
    enBucle = looping && largoTotal > 0;
    if (enBucle)
    {
        cruce = corvantix::audio::cruceEnMuestras (largoTotal, 3.0, frecuencia);
        vuelta = corvantix::audio::muestrasPorVuelta (largoTotal, cruce);
    }
    // Five milliseconds of fade-in, rounded: 221 frames at 44100 Hz.
    largoDeEntrada = (int) (frecuencia * 0.005 + 0.5);

    // Readiness lives in atomics beside the regions, because one thread fills a region while
    // another plays. This array, not the lista flag inside Region, decides after construction.
    regionesListas.reset (new std::atomic<uint8_t>[juce::jmax ((size_t) 1, regiones.size())]);
    for (size_t i = 0; i < juce::jmax ((size_t) 1, regiones.size()); ++i)
        regionesListas[i].store (i < regiones.size() && regiones[i].lista ? 1 : 0);
    // A light copy of the spans for the producer, which refreshes its ready flags on each slice.
    for (const auto& r : regiones)
        tramos.push_back ({ r.inicio, r.largo, r.lista });

    // The ring holds at least one second, whatever was asked. The pool is used for this allocation
    // and then forgotten, so the source keeps no pointer to it.
    anillo.preparar ((uint64_t) (juce::jmax (ringSeconds, 1.0) * frecuencia), (uint64_t) canales, contadores.bolsa);
    contadores.bolsa = nullptr;

    scratch.calloc ((size_t) canales * pasoDeDecodificacion);
    for (int c = 0; c < canales; ++c) punteros.push_back (scratch.get() + c * pasoDeDecodificacion);
    intercalado.assign ((size_t) canales * pasoDeDecodificacion, 0);
    if (enBucle)
    {
        scratchPareja.calloc ((size_t) canales * pasoDeDecodificacion);
        for (int c = 0; c < canales; ++c) punterosPareja.push_back (scratchPareja.get() + c * pasoDeDecodificacion);
    }
    lecturaDelAudio.assign ((size_t) canales * maxLecturaDelAudio, 0);
    // A loop gets no landing storage, and the checks on hasStorage then keep it out of landing
    // requests.
    if (! enBucle)
        aterrizaje.prepare (canales);

    // Comes last because the thread may call useTimeSlice at once, and that needs the ring, the
    // scratch buffers and the spans in place.
    hilo.addTimeSliceClient (this, 0);
    registrado.store (true);
}

CompressedTrackSource::~CompressedTrackSource()
{
    quitarDelHilo();
}

// The exchange lets the removal run once, however often this is called. JUCE waits for a slice in
// progress, so useTimeSlice is not running once the removal returns.
void CompressedTrackSource::quitarDelHilo()
{
    if (registrado.exchange (false))
        hilo.removeTimeSliceClient (this);
}

// Ends the source's use: it leaves the thread first, then gives the region and ring memory to the
// pool. There is no lock against getNextAudioBlock, so playback of this source must have stopped.
void CompressedTrackSource::devolverBufersA (corvantix::streaming::BolsaDeBufers& pool)
{
    quitarDelHilo();
    for (auto& r : regiones)
        pool.dar (std::move (r.muestras));
    regiones.clear();
    tramos.clear();
    anillo.devolverA (pool);
}

// Hands a body in memory to a source that has no reader. When it is refused, because an argument
// is null or the source already has a body or one on its way, both pointers stay with the caller.
void CompressedTrackSource::instalarCuerpo (std::unique_ptr<juce::MemoryBlock>& body, std::unique_ptr<juce::AudioFormatReader>& reader)
{
    if (body == nullptr || reader == nullptr || cuerpoEnDisco || tieneLector.load() || hayCuerpoPendiente.load())
        return;
    {
        std::lock_guard<std::mutex> g (candado);
        bytesDelCuerpo.store ((juce::int64) body->getSize());
        cuerpoPendiente = std::move (body);
        lectorPendiente = std::move (reader);
    }
    // Raised after the pair is stored, so the producer can check this flag cheaply on each slice
    // and take the lock just when there is something to collect.
    hayCuerpoPendiente.store (true);
}

// Fills a region from its own start frame. The buffer must already measure channels times frames
// exactly; a mismatch returns false before anything is written. After a failed read the region may
// be partly filled, so the caller must not mark it ready.
bool CompressedTrackSource::decodificarEnRegion (juce::AudioFormatReader& reader, Region& region)
{
    const int ch = (int) reader.numChannels;
    if (ch < 1 || region.largo < 1 || region.inicio < 0 || region.muestras.size() != (size_t) ch * (size_t) region.largo)
        return false;
    // Decoding in blocks bounds the scratch memory: a stereo block takes 2 * 131072 * 4 bytes,
    // which is 1 MB, however long the region is.
    constexpr int bloque = 131072;
    juce::HeapBlock<int> buf ((size_t) ch * bloque);
    std::vector<int*> ptrs;
    for (int c = 0; c < ch; ++c) ptrs.push_back (buf.get() + c * bloque);
    const bool flotante = reader.usesFloatingPointData;
    for (juce::int64 done = 0; done < region.largo;)
    {
        const int n = (int) juce::jmin ((juce::int64) bloque, region.largo - done);
        if (! reader.read (ptrs.data(), ch, region.inicio + done, n, true))
            return false;
        int16_t* out = region.muestras.data() + done * ch;
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < ch; ++c)
                *out++ = aDieciseis (ptrs[(size_t) c][i], flotante);
        done += n;
    }
    return true;
}

// The release here pairs with the acquire in the readers: whoever sees the 1 also sees the samples
// written before it. Call it after the region is filled.
void CompressedTrackSource::marcarRegionLista (size_t index) noexcept
{
    if (index < regiones.size())
        regionesListas[index].store (1, std::memory_order_release);
}

bool CompressedTrackSource::regionLista (size_t index) const noexcept
{
    return index < regiones.size() && regionesListas[index].load (std::memory_order_acquire) == 1;
}

// Returns how many regions this call made ready. A region that fails stays pending and the loop
// goes on, so a later call can try it again; a stop request is noticed between regions.
int CompressedTrackSource::decodificarRegionesPendientes (juce::AudioFormatReader& reader, juce::Thread* thread)
{
    // Only regions nobody reads yet are written: readers look at a region after its byte is 1.
    int decoded = 0;
    for (size_t i = 0; i < regiones.size(); ++i)
    {
        if (thread != nullptr && thread->threadShouldExit()) break;
        if (regionLista (i)) continue;
        if (decodificarEnRegion (reader, regiones[i]))
        {
            marcarRegionLista (i);
            ++decoded;
        }
    }
    return decoded;
}

// Returns the region that contains p, or -1. With starts 0, 1000 and 5000 and p = 1200, the search
// ends with lo = 2, so index 1 is the candidate; it counts only if its length reaches beyond 1200.
int CompressedTrackSource::regionEn (juce::int64 p) const noexcept
{
    int lo = 0, hi = (int) regiones.size();   // last region with inicio <= p
    while (lo < hi)
    {
        const int mid = (lo + hi) / 2;
        if (regiones[(size_t) mid].inicio <= p) lo = mid + 1; else hi = mid;
    }
    const int k = lo - 1;
    if (k < 0) return -1;
    const auto& r = regiones[(size_t) k];
    return p < r.inicio + r.largo ? k : -1;
}

// Returns the first frame after p that the ready spans do not cover, or p itself when it is not
// covered. Ready spans from 0 to 100 and from 100 to 150 give 150 for p = 20, because touching
// spans are chained; a gap or a pending span ends the chain.
juce::int64 CompressedTrackSource::finDeCobertura (const std::vector<corvantix::streaming::TramoResidente>& spans, juce::int64 p) const noexcept
{
    int k = -1;
    for (int i = 0; i < (int) spans.size(); ++i)
        if (spans[(size_t) i].inicio <= p) k = i;
    if (k < 0 || ! spans[(size_t) k].lista || p >= spans[(size_t) k].inicio + spans[(size_t) k].largo)
        return p;
    juce::int64 e = spans[(size_t) k].inicio + spans[(size_t) k].largo;
    for (size_t i = (size_t) k + 1; i < spans.size() && spans[i].inicio <= e; ++i)
        if (spans[i].lista) e = juce::jmax (e, (juce::int64) (spans[i].inicio + spans[i].largo));
    return e;
}

void CompressedTrackSource::copiarAlBloque (const int16_t* src, juce::AudioBuffer<float>& b, int start, int frames) noexcept
{
    constexpr float scale = 1.0f / 32768.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
    {
        // Output channels beyond the source's own repeat its last one, so a mono track sounds on
        // both sides.
        const int sc = juce::jmin (ch, canales - 1);
        float* dst = b.getWritePointer (ch, start);
        for (int i = 0; i < frames; ++i)
            dst[i] = (float) src[i * canales + sc] * scale;
    }
    yaSono = true;
    aplicarEntrada (b, start, frames);
}

// Applies the fade-in that follows a gap. Its progress outlives the block: with 221 frames of fade
// and blocks of 128, the first call covers 128 and the second the other 93, then posDeEntrada goes
// to -1, which means no fade.
void CompressedTrackSource::aplicarEntrada (juce::AudioBuffer<float>& b, int start, int frames) noexcept
{
    const int h = posDeEntrada;
    if (h < 0 || largoDeEntrada <= 0) return;
    const int count = juce::jmin (frames, largoDeEntrada - h);
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
    {
        float* d = b.getWritePointer (ch, start);
        for (int j = 0; j < count; ++j)
            d[j] *= (float) (h + j) / (float) largoDeEntrada;
    }
    posDeEntrada = h + count >= largoDeEntrada ? -1 : h + count;
}

void CompressedTrackSource::contarEspera (EsperaEnCurso& w, bool abandono) noexcept
{
    if (! w.activa || contadores.espera == nullptr) { w.activa = false; return; }
    contadores.espera->esperas.fetch_add (1);
    contadores.espera->esperaUs.fetch_add (w.totalUs);
    if (abandono) contadores.espera->abandonos.fetch_add (1);
    w.activa = false;
}

// Fills the block in pieces, since one block may cross from a region into the ring or a landing.
// Each pass looks at the same stores in the same order; what cannot be served, even after waiting,
// becomes silence.
void CompressedTrackSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    auto& b = *info.buffer;
    juce::int64 p = posicion.load();
    int start = info.startSample, n = info.numSamples;
    EsperaEnCurso w;

    while (n > 0)
    {
        // Past the end the rest of the block is cleared and the position stays put, with no gap
        // counted.
        if (! enBucle && p >= largoTotal)
        {
            if (! b.hasBeenCleared())
                for (int ch = 0; ch < b.getNumChannels(); ++ch) b.clear (ch, start, n);
            break;
        }
        // A loop skips the regions: its frames run on past the track's length and hold the
        // crossfade, which is mixed only in the ring.
        const int k = enBucle ? -1 : regionEn (p);
        if (k >= 0 && regionesListas[(size_t) k].load (std::memory_order_acquire) == 1)
        {
            anillo.reconocerActivo();
            contarEspera (w, false);
            const auto& r = regiones[(size_t) k];
            // Stops at the region's end; the next pass looks for the remaining frames elsewhere.
            const int m = (int) juce::jmin ((juce::int64) n, r.inicio + r.largo - p);
            copiarAlBloque (r.muestras.data() + (p - r.inicio) * canales, b, start, m);
            p += m; start += m; n -= m;
            continue;
        }
        const auto got = (int) anillo.leer (p, lecturaDelAudio.data(), (uint64_t) juce::jmin (n, maxLecturaDelAudio));
        if (got >= 1)
        {
            contarEspera (w, false);
            copiarAlBloque (lecturaDelAudio.data(), b, start, got);
            p += got; start += got; n -= got;
            continue;
        }
        // A seek's target decoded before the seek was applied: it plays while the ring is seeded behind it.
        if (const int landed = aterrizaje.read (p, lecturaDelAudio.data(), juce::jmin (n, maxLecturaDelAudio)); landed >= 1)
        {
            anillo.reconocerActivo();
            contarEspera (w, false);
            copiarAlBloque (lecturaDelAudio.data(), b, start, landed);
            p += landed; start += landed; n -= landed;
            continue;
        }
        // True means try the same frame again. On a thread that is not allowed to wait this
        // returns false at once and silence follows.
        if (esperarAlProductor (p, w))
            continue;

        // A wait still open here ran out of time, so it counts as given up, and its silence as a
        // gap instead of start-up silence.
        const bool abandono = w.activa;
        contarEspera (w, abandono);
        for (int ch = 0; ch < b.getNumChannels(); ++ch) b.clear (ch, start, n);
        // Sound that returns after silence starts at zero gain, which prevents a click.
        if (largoDeEntrada > 0) posDeEntrada = 0;
        // Before the first sound, up to 0.1 s of silence in total is counted apart from gaps. At
        // 44100 Hz that is 4410 frames, so with blocks of 512 eight blocks fit and the ninth
        // counts as a gap.
        if (! abandono && ! yaSono && contadores.silenciosDeArranque != nullptr
            && silencioDeArranque + n <= (juce::int64) (0.1 * frecuencia))
        {
            silencioDeArranque += n;
            contadores.silenciosDeArranque->fetch_add (1);
        }
        else
        {
            sumar (contadores.faltas, 1);
            faltasPropias.fetch_add (1);
            if (contadores.ultimaFaltaEn != nullptr) contadores.ultimaFaltaEn->store (p);
        }
        // The position moves on through the silence, so the track keeps its place in time and does
        // not fall behind the others.
        p += n;
        n = 0;
    }
    posicion.store (p);
}

// Lets one chosen thread wait for the decoder instead of receiving silence; for other threads, or
// with no wait state, it returns false. Each call is a single attempt, and the loop in
// getNextAudioBlock repeats it.
bool CompressedTrackSource::esperarAlProductor (juce::int64 p, EsperaEnCurso& w)
{
    auto* e = contadores.espera;
    if (e == nullptr) return false;
    const auto permitido = e->hiloQueEspera.load();
    if (permitido == nullptr || permitido != juce::Thread::getCurrentThreadId()) return false;

    const auto now = ahoraUs();
    if (w.activa)
    {
        // The time between two attempts counts for at most 50 ms, so a long pause of the whole
        // process uses up little of the limit, which is about ten seconds.
        w.totalUs += juce::jlimit ((juce::int64) 0, (juce::int64) 50000, now - w.ultimoTick);
        if (w.totalUs > 9999999) return false;
    }
    else
    {
        w = { true, 0, 0, 0 };
    }
    w.ultimoTick = now;
    // Published now because the block normally stores its position at its end, and the producer
    // must know which frame is missing.
    posicion.store (p);
    posicionUrgente.store (p);
    // Moves to the front of the queue on the first attempt and every sixteenth after it, not each
    // time, as the thread serves other clients too.
    if (w.intentos % 16 == 0)
        hilo.moveToFrontOfQueue (this);
    // The first 64 attempts just yield, which keeps a short wait short; after that it sleeps so as
    // not to hold a core.
    if (w.intentos > 63) juce::Thread::sleep (1);
    else sched_yield();
    ++w.intentos;
    posicionUrgente.store (-1);
    return true;
}

// Moves of up to 2048 frames pass as small corrections; a longer one is recorded as a jump so that
// its latency can be measured. A loop accepts positions beyond its length, since its frames keep
// counting up turn after turn.
void CompressedTrackSource::setNextReadPosition (juce::int64 p)
{
    p = enBucle ? juce::jmax ((juce::int64) 0, p) : juce::jlimit ((juce::int64) 0, largoTotal, p);
    if (std::abs (p - posicion.load()) > 2048)
    {
        destinoDelSalto.store (p);
        faltasAlSaltar.store (faltasPropias.load());
        // Stored after the target and the gap count: the producer takes this time first and then
        // reads the other two. Zero means no jump, hence the minimum of 1.
        saltoPedidoEn.store (juce::jmax ((juce::int64) 1, ahoraUs()));
    }
    posicion.store (p);
}

// The environment is read once per process, so a change while running has no effect. The smaller
// refill budget in useTimeSlice is off unless the variable is exactly 1.
bool CompressedTrackSource::recargaPorUrgenciaApagada()
{
    static const bool apagada = corvantix::json::environmentText ("CORVANTIX_C6") != "1";
    return apagada;
}

void CompressedTrackSource::convertir (const int* const* src, int frames, int16_t* out) const noexcept
{
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < canales; ++c)
            *out++ = aDieciseis (src[c][i], lectorDaFlotantes);
}

// Decodes frames from f and appends them to the ring. The caller keeps frames within one decoding
// step, the size of the scratch buffers; on failure nothing is written and the ring's write frame
// stays put.
bool CompressedTrackSource::decodificarEnAnillo (juce::int64 f, int frames)
{
    if (lector == nullptr) return false;
    if (enBucle) return decodificarVueltaEnAnillo (f, frames);
    if (! lector->read (punteros.data(), canales, f, frames, true)) return false;
    convertir (punteros.data(), frames, intercalado.data());
    anillo.escribir (intercalado.data(), (uint64_t) frames);
    return true;
}

// Fills one step of a loop, which may span several stretches: the crossfade at the start of a
// turn, the plain part, then the next turn.
bool CompressedTrackSource::decodificarVueltaEnAnillo (juce::int64 f, int frames)
{
    int done = 0;
    while (done < frames)
    {
        const auto punto = corvantix::audio::posicionEnElLoop (f + done, largoTotal, cruce);
        const bool mezcla = punto.partner >= 0;
        const juce::int64 finDelTramo = mezcla ? cruce : vuelta;
        // Cuts at the end of the crossfade or of the turn, so each read is wholly mixed or wholly
        // plain. A length of zero would repeat forever, hence the exit below.
        const int n = (int) juce::jmin ((juce::int64) (frames - done), finDelTramo - punto.position);
        if (n <= 0) return false;
        if (! lector->read (punteros.data(), canales, punto.position, n, true)) return false;
        int16_t* out = intercalado.data() + (size_t) done * canales;
        if (! mezcla)
        {
            convertir (punteros.data(), n, out);
        }
        else
        {
            if (! lector->read (punterosPareja.data(), canales, punto.partner, n, true)) return false;
            for (int i = 0; i < n; ++i)
            {
                // The gains follow the place inside the crossfade, from 0 towards 1. gainIn
                // belongs to the turn's own frame and gainOut to its partner.
                const auto g = corvantix::audio::cruceIgualPotencia ((double) (punto.position + i) / (double) cruce);
                for (int c = 0; c < canales; ++c)
                {
                    const double v = aEscala (punteros[(size_t) c][i], lectorDaFlotantes) * g.gainIn
                                   + aEscala (punterosPareja[(size_t) c][i], lectorDaFlotantes) * g.gainOut;
                    *out++ = (int16_t) juce::jlimit (-32768.0, 32767.0, v);
                }
            }
        }
        done += n;
    }
    // Written once the whole step is ready, so a failed read in a later stretch leaves no partial
    // step in the ring.
    anillo.escribir (intercalado.data(), (uint64_t) frames);
    return true;
}

// One turn of the producer: it collects a new body, answers a landing request, decides whether the
// ring still suits the position, then decodes up to a budget. The result is the delay in
// milliseconds before the next turn: 0 while the ring has room for another step, 10 when there is
// nothing to do.
int CompressedTrackSource::useTimeSlice()
{
    const auto inicioUs = ahoraUs();
    // The swap happens here because this is the thread that reads through lector, so no read can
    // be under way.
    if (hayCuerpoPendiente.load())
    {
        std::lock_guard<std::mutex> g (candado);
        if (cuerpoPendiente != nullptr)
        {
            cuerpo = std::move (cuerpoPendiente);
            lector = std::move (lectorPendiente);
            lectorDaFlotantes = lector != nullptr && lector->usesFloatingPointData;
            tieneLector.store (lector != nullptr);
        }
        hayCuerpoPendiente.store (false);
    }
    // Served before the ring, as someone may be waiting for it, and after the body swap, so that a
    // new reader can answer.
    if (const auto f = aterrizaje.takeRequest(); f >= 0 && aterrizaje.hasStorage())
        decodificarAterrizaje (f);
    if (const auto t = saltoPedidoEn.exchange (0); t > 0)
        saltoPendiente = t;

    for (size_t i = 0; i < tramos.size(); ++i)
        tramos[i].lista = regionesListas[i].load (std::memory_order_acquire) == 1;

    const juce::int64 p = posicion.load();
    // the ring is seeded where the resident frames end, a seek's landing included
    const juce::int64 e = enBucle ? p : juce::jmax (finDeCobertura (tramos, p), aterrizaje.endFrom (p));
    // A small distance from the ring is normally tolerated. A waiting reader needs exactly its own
    // frame, so the tolerance drops to 0; otherwise the ring could be kept while that reader never
    // gets its frame.
    const juce::int64 margen = posicionUrgente.load() >= 0 ? 0 : 2048;
    const int activo = anillo.getActivo();
    bool seQueda = false;
    if (activo >= 0)
    {
        const auto r = anillo.frameDeLectura (activo), w = anillo.frameDeEscritura (activo);
        // While resident frames play, the ring may lie ahead of the position. It stays if it is
        // near p, or if it starts no later than e and can hold at least 12288 frames beyond e;
        // otherwise the sound would stop where the resident frames end.
        if (e > p)
            seQueda = std::abs (r - p) <= margen || (r <= e && e + 12288 - r <= (juce::int64) anillo.capacidadEnFrames());
        else
            seQueda = r <= p && p <= w + margen;   // behind the ring's read frame the ring cannot serve
    }
    if (seQueda)
    {
        saltoPendiente = 0;
    }
    else
    {
        // When the ring cannot begin a new seeding yet, the slice ends and asks again a
        // millisecond later, with saltoPendiente kept for that turn.
        if (! anillo.empezarSiembra (e))
            return 1;
        sumar (contadores.reSiembras, 1);
        saltoEnServicio = saltoPendiente;
        saltoPendiente = 0;
        destinoEnSiembra = destinoDelSalto.load();
        // Counts how long the frames already in memory last from the jump's target: 22050 frames
        // at 44100 Hz give 500000 microseconds. The statistics compare the latency with this.
        const auto cobertura = juce::jmax (finDeCobertura (tramos, destinoEnSiembra), aterrizaje.endFrom (destinoEnSiembra)) - destinoEnSiembra;
        colchonDelSaltoUs = cobertura > 0 ? (juce::int64) ((double) cobertura * 1000000.0 / frecuencia) : 0;
        faltasEnSiembra = faltasAlSaltar.load();
    }

    // Limits one slice to 32768 frames. When the switch is on, nobody is waiting and the ring
    // holds under half a second, the limit falls to 4096, so the shared thread reaches the other
    // tracks sooner.
    int presupuesto = 32768;
    if (posicionUrgente.load() < 0 && ! recargaPorUrgenciaApagada()
        && (double) anillo.framesEnAnillo (anillo.objetivo()) < 0.5 * frecuencia)
        presupuesto = 4096;

    int total = 0;
    while (lector != nullptr)
    {
        const int objetivo = anillo.objetivo();
        if (anillo.framesLibres (objetivo) < (uint64_t) pasoDeDecodificacion) break;
        const auto f = anillo.frameDeEscritura (objetivo);
        if (f < 0) break;
        int frames = pasoDeDecodificacion;
        if (enBucle)
        {
            if (vuelta > 0)
            {
                vueltaActual = f / vuelta;
                vueltasDecodificadas.store (vueltaActual, std::memory_order_relaxed);
            }
        }
        else
        {
            // Shortens the last step so that decoding ends exactly at the track's end.
            frames = (int) juce::jmin ((juce::int64) pasoDeDecodificacion, largoTotal - f);
            if (frames <= 0) break;
        }
        if (! decodificarEnAnillo (f, frames)) break;
        total += frames;
        if (total >= presupuesto) break;
    }
    if (total > 0 && contadores.audioDecodificadoUs != nullptr && contadores.tiempoDecodificandoUs != nullptr)
    {
        contadores.audioDecodificadoUs->fetch_add ((juce::int64) ((double) total * 1000000.0 / frecuencia));
        contadores.tiempoDecodificandoUs->fetch_add (ahoraUs() - inicioUs);
    }
    anillo.publicarSiembra();
    // The jump counts as served on the first slice that decodes something after the reseeding.
    if (total > 0 && saltoEnServicio > 0)
        estadisticasDelSalto();

    const int act = anillo.getActivo();
    // Keeps the lowest fill level seen, in milliseconds; with no active ring it counts as 0.
    if (contadores.marcaDeAguaMs != nullptr)
        bajarA (contadores.marcaDeAguaMs, act >= 0 ? (juce::int64) ((double) anillo.framesEnAnillo (act) * 1000.0 / frecuencia) : 0);

    if (lector == nullptr || act < 0) return 10;
    // A ring that already holds the end of the track has nothing left to decode.
    if (! enBucle && anillo.frameDeEscritura (act) >= largoTotal) return 10;
    return anillo.framesLibres (act) >= (uint64_t) pasoDeDecodificacion ? 0 : 10;
}

// Decodes the frames at a seek's target ahead of the jump. It publishes even when it decoded
// nothing, for want of a reader or after a failed read, because whoever asked waits for an answer
// and not for a full buffer.
void CompressedTrackSource::decodificarAterrizaje (juce::int64 f)
{
    auto* out = aterrizaje.beginWrite();
    const int frames = lector != nullptr && f >= 0 ? (int) juce::jlimit ((juce::int64) 0, (juce::int64) SeekLanding::kFrames, largoTotal - f) : 0;
    int done = 0;
    while (done < frames)
    {
        const int k = juce::jmin (pasoDeDecodificacion, frames - done);
        if (! lector->read (punteros.data(), canales, f + done, k, true))
            break;
        convertir (punteros.data(), k, out + (size_t) done * (size_t) canales);
        done += k;
    }
    aterrizaje.publish (f, done);
}

// Asks the sources for a landing and blocks until they have answered or maxMs has passed. It
// sleeps between checks, so it does not belong on the audio thread. False means that at least one
// answer was still missing.
bool CompressedTrackSource::prepararAterrizajes (const std::vector<CompressedTrackSource*>& sources, juce::int64 frame, int maxMs)
{
    pedirAterrizajes (sources, frame);
    const auto end = juce::Time::getMillisecondCounterHiRes() + maxMs;
    for (;;)
    {
        if (aterrizajesRespondidos (sources, frame))
            return true;
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::Thread::sleep (1);
    }
}

// Used both for asking and for checking, so a source that was not asked, such as a loop or a track
// that ends before the frame, is not waited for.
bool CompressedTrackSource::puedeAterrizarEn (juce::int64 frame) const noexcept
{
    return aterrizaje.hasStorage() && frame >= 0 && frame < largoTotal;
}

void CompressedTrackSource::pedirAterrizajes (const std::vector<CompressedTrackSource*>& sources, juce::int64 frame)
{
    for (auto* s : sources)
        if (s != nullptr && s->puedeAterrizarEn (frame))
        {
            s->aterrizaje.request (frame);
            s->hilo.moveToFrontOfQueue (s);
        }
}

bool CompressedTrackSource::aterrizajesRespondidos (const std::vector<CompressedTrackSource*>& sources, juce::int64 frame)
{
    for (auto* s : sources)
        if (s != nullptr && s->puedeAterrizarEn (frame) && ! s->aterrizaje.answeredAt (frame))
            return false;
    return true;
}

// Sorts a served jump by comparing its latency with the resident sound at its target. With a
// cushion of 500000 microseconds, a latency of 300000 goes unmarked and one of 600000 counts as
// slow; with no cushion it counts as unprepared.
void CompressedTrackSource::estadisticasDelSalto()
{
    const auto latencia = ahoraUs() - saltoEnServicio;
    saltoEnServicio = 0;
    subirA (contadores.peorLatenciaDeSaltoUs, latencia);
    sumar (contadores.saltosServidos, 1);
    // True when this source has had a gap since the jump was asked for, which separates late
    // refills that were heard from those that were not.
    const bool conFalta = faltasEnSiembra < faltasPropias.load();
    const auto colchon = colchonDelSaltoUs;
    if (colchon <= 0 || latencia < 0)
    {
        reSiembrasSinPreparar.fetch_add (1);
        if (conFalta) reSiembrasSinPrepararConSilencio.fetch_add (1);
    }
    else if (latencia > colchon)
    {
        reSiembrasLentas.fetch_add (1);
        if (conFalta) reSiembrasLentasConSilencio.fetch_add (1);
        // The worst latency is stored together with the cushion it had, so the two figures
        // describe the same jump.
        if (latencia > peorReSiembraUs.load())
        {
            peorReSiembraUs.store (latencia);
            colchonDeLaPeorUs.store (colchon);
        }
    }
}
