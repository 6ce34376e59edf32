/*
 * Keeps one process-wide set of limits for downloads, feeds and archives, and applies them. The
 * values are atomics in a single static object, filled from the environment on first use and
 * replaceable through the setters. copiarConLimites moves a stream chunk by chunk and lets a
 * Vigilante judge deadline and rate after each write, while archivoExcesivo judges an archive from
 * its totals alone. Both work on limits passed by value, so a later setter does not affect a copy
 * already running.
 */
#include "storage/TransferLimits.h"

#include "platform/json/Utf8Text.h"

#include <algorithm>
#include <atomic>

namespace corvantix::limits
{
namespace
{
// Missing, non-numeric, zero or negative text falls back to the default, so the environment cannot
// switch a limit off. The unit scales either source: "90" with unit 1000 gives 90000 ms.
juce::int64 setting (const char* name, juce::int64 fallback, juce::int64 unit)
{
    const auto text = corvantix::json::environmentText (name).trim();
    const auto v = text.getLargeIntValue();
    return (text.isNotEmpty() && v > 0 ? v : fallback) * unit;
}

// Read once, before any worker runs a transfer; tests change them through the setters.
struct Valores
{
    std::atomic<juce::int64> plazoMs { setting ("CORVANTIX_TRANSFER_DEADLINE_S", plazoTotalPorDefectoS, 1000) };
    std::atomic<juce::int64> ritmo { setting ("CORVANTIX_TRANSFER_MIN_RATE", ritmoMinimoPorDefectoBps, 1) };
    std::atomic<juce::int64> ventanaMs { setting ("CORVANTIX_TRANSFER_RATE_WINDOW_S", ventanaPorDefectoS, 1000) };
    std::atomic<juce::int64> sinTamano { setting ("CORVANTIX_DOWNLOAD_UNSIZED_CAP_MB", sinTamanoPorDefectoMB, 1 << 20) };
    std::atomic<juce::int64> feed { setting ("CORVANTIX_FEED_CAP_KB", feedPorDefectoKB, 1024) };
    std::atomic<juce::int64> margen { setting ("CORVANTIX_DOWNLOAD_DISK_MARGIN_MB", margenDeDiscoPorDefectoMB, 1 << 20) };
    std::atomic<juce::int64> entradas { setting ("CORVANTIX_ZIP_MAX_ENTRIES", entradasDelZipPorDefecto, 1) };
    std::atomic<juce::int64> ratio { setting ("CORVANTIX_ZIP_MAX_RATIO", ratioDelZipPorDefecto, 1) };
    std::atomic<juce::int64> contenido { setting ("CORVANTIX_ZIP_MAX_CONTENT_MB", contenidoDelZipPorDefectoMB, 1 << 20) };
};

Valores& valores()
{
    static Valores v;
    return v;
}
} // namespace

Transferencia transferencias()
{
    auto& v = valores();
    return { v.plazoMs.load (std::memory_order_acquire), v.ritmo.load (std::memory_order_acquire), v.ventanaMs.load (std::memory_order_acquire) };
}

// Values are stored as given, already in milliseconds and bytes. Unlike the environment, a zero
// here does get through, and Vigilante takes it as no limit.
void setTransferencias (Transferencia l)
{
    auto& v = valores();
    v.plazoMs.store (l.plazoTotalMs, std::memory_order_release);
    v.ritmo.store (l.ritmoMinimoBps, std::memory_order_release);
    v.ventanaMs.store (l.ventanaMs, std::memory_order_release);
}

juce::int64 limiteSinTamano() { return valores().sinTamano.load (std::memory_order_acquire); }
void setLimiteSinTamano (juce::int64 bytes) { valores().sinTamano.store (bytes, std::memory_order_release); }
juce::int64 margenDeDisco() { return valores().margen.load (std::memory_order_acquire); }
void setMargenDeDisco (juce::int64 bytes) { valores().margen.store (bytes, std::memory_order_release); }
juce::int64 limiteDelFeed() { return valores().feed.load (std::memory_order_acquire); }
void setLimiteDelFeed (juce::int64 bytes) { valores().feed.store (bytes, std::memory_order_release); }

Archivo archivos()
{
    auto& v = valores();
    return { v.entradas.load (std::memory_order_acquire), v.ratio.load (std::memory_order_acquire), v.contenido.load (std::memory_order_acquire) };
}

void setArchivos (Archivo l)
{
    auto& v = valores();
    v.entradas.store (l.maxEntradas, std::memory_order_release);
    v.ratio.store (l.maxRatio, std::memory_order_release);
    v.contenido.store (l.maxContenido, std::memory_order_release);
}

// The deadline and the first rate window both start at construction, with no bytes counted yet.
Vigilante::Vigilante (Transferencia limits, juce::int64 nowMs) : l (limits), inicio (nowMs), ventanaDesde (nowMs) {}

const char* Vigilante::revisar (juce::int64 bytes, juce::int64 nowMs)
{
    if (l.plazoTotalMs > 0 && nowMs - inicio >= l.plazoTotalMs)
        return plazo;
    // Until a window is full the rate is not judged, so a slow start or a short pause passes.
    const auto span = nowMs - ventanaDesde;
    if (l.ritmoMinimoBps <= 0 || l.ventanaMs <= 0 || span < l.ventanaMs)
        return nullptr;
    // every full window must have brought its share: a trickle never holds the line for long
    if ((bytes - bytesAlAbrir) * 1000 < l.ritmoMinimoBps * span)
        return lento;
    // The next window counts only from here, so a fast beginning cannot make up for a later stall.
    // With 1024 bytes per second over 60 s, each window needs 61440 bytes; a check that comes late
    // demands more in proportion, since the real span is used.
    ventanaDesde = nowMs;
    bytesAlAbrir = bytes;
    return nullptr;
}

Lectura copiarConLimites (juce::InputStream& in, juce::OutputStream& out, juce::int64 cap, Transferencia limits,
                          const std::function<bool()>& stop, const std::function<void (juce::int64)>& progress)
{
    Lectura r;
    Vigilante watch (limits);
    juce::HeapBlock<char> chunk (65536);
    for (;;)
    {
        // An unset stop would throw when called, hence the test before it.
        if (stop && stop())
        {
            r.motivo = "detenida";
            return r;
        }
        // never more than one byte past the cap is asked for
        const auto want = (int) std::min<juce::int64> (65536, std::max<juce::int64> (cap - r.bytes + 1, 1));
        // The extra byte tells a body of exactly cap bytes from a longer one. With cap 100000,
        // after 65536 bytes the next read asks for 34465, and getting them all means the body is
        // too large.
        const auto n = in.read (chunk.get(), want);
        if (n <= 0)
            break;
        // Tested before writing, so out never receives more than cap bytes; the chunk that goes
        // over is dropped whole.
        if (r.bytes + n > cap)
        {
            r.motivo = demasiadoGrande;
            return r;
        }
        if (! out.write (chunk.get(), (size_t) n))
        {
            r.motivo = "escritura_fallida";
            return r;
        }
        // Counts only what was written, and progress receives this running total, not the chunk's
        // size.
        r.bytes += n;
        if (progress)
            progress (r.bytes);
        if (const auto* why = watch.revisar (r.bytes))
        {
            r.motivo = why;
            return r;
        }
    }
    r.ok = true;
    return r;
}

juce::String archivoExcesivo (juce::int64 archiveBytes, juce::int64 entries, juce::int64 contentBytes, Archivo l)
{
    if (l.maxEntradas > 0 && entries > l.maxEntradas)
        return "the archive holds " + juce::String (entries) + " entries (at most " + juce::String (l.maxEntradas) + ")";
    if (l.maxContenido > 0 && contentBytes > l.maxContenido)
        return "the archive holds " + juce::String (contentBytes) + " bytes (at most " + juce::String (l.maxContenido) + ")";
    // Multiplying avoids the rounding of a division: for 10 archive bytes and a ratio of 100, 1000
    // content bytes pass and 1001 do not. An archive size of zero counts as one byte.
    if (l.maxRatio > 0 && contentBytes > l.maxRatio * std::max<juce::int64> (archiveBytes, 1))
        return "the archive expands " + juce::String (contentBytes / std::max<juce::int64> (archiveBytes, 1)) + " times (at most "
               + juce::String (l.maxRatio) + ")";
    return {};
}
} // namespace corvantix::limits
