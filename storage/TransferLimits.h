#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** What a download, a feed or an archive may take before it is stopped: what we expect of it
    (announced size, ratio, entry count), a total deadline and a minimum rate. Each limit is a
    named default, read once from its environment setting, and can be changed for tests. Any
    thread. */
namespace corvantix::limits
{
struct Transferencia
{
    juce::int64 plazoTotalMs = 0;    // the whole transfer, connection included
    juce::int64 ritmoMinimoBps = 0;  // bytes per second over every window
    juce::int64 ventanaMs = 0;       // how long the rate may stay below the minimum
};

struct Archivo
{
    juce::int64 maxEntradas = 0;
    juce::int64 maxRatio = 0;       // content bytes per archive byte
    juce::int64 maxContenido = 0;   // content bytes in all
};

inline constexpr juce::int64 plazoTotalPorDefectoS = 3600;          // "CORVANTIX_TRANSFER_DEADLINE_S"
inline constexpr juce::int64 ritmoMinimoPorDefectoBps = 1024;       // "CORVANTIX_TRANSFER_MIN_RATE"
inline constexpr juce::int64 ventanaPorDefectoS = 60;               // "CORVANTIX_TRANSFER_RATE_WINDOW_S"
inline constexpr juce::int64 sinTamanoPorDefectoMB = 4096;          // "CORVANTIX_DOWNLOAD_UNSIZED_CAP_MB"
inline constexpr juce::int64 feedPorDefectoKB = 1024;               // "CORVANTIX_FEED_CAP_KB"
inline constexpr juce::int64 margenDeDiscoPorDefectoMB = 256;       // "CORVANTIX_DOWNLOAD_DISK_MARGIN_MB"
inline constexpr juce::int64 entradasDelZipPorDefecto = 10000;      // "CORVANTIX_ZIP_MAX_ENTRIES"
inline constexpr juce::int64 ratioDelZipPorDefecto = 100;           // "CORVANTIX_ZIP_MAX_RATIO"
inline constexpr juce::int64 contenidoDelZipPorDefectoMB = 32768;   // "CORVANTIX_ZIP_MAX_CONTENT_MB"

Transferencia transferencias();
void setTransferencias (Transferencia limits);
/** Bytes a body of no announced size may have. */
juce::int64 limiteSinTamano();
void setLimiteSinTamano (juce::int64 bytes);
/** Bytes a download leaves free on its disk: it stops before the disk has less. */
juce::int64 margenDeDisco();
void setMargenDeDisco (juce::int64 bytes);
/** Bytes an update feed (and its signature) may have. */
juce::int64 limiteDelFeed();
void setLimiteDelFeed (juce::int64 bytes);
Archivo archivos();
void setArchivos (Archivo limits);

/** Watches one transfer: revisar gives the name of the limit it broke, or nullptr. */
class Vigilante
{
public:
    explicit Vigilante (Transferencia limits, juce::int64 nowMs = juce::Time::currentTimeMillis());
    const char* revisar (juce::int64 bytes, juce::int64 nowMs = juce::Time::currentTimeMillis());

    /** The error texts, as the events carry them. */
    static constexpr const char* plazo = "plazo_total_agotado";
    static constexpr const char* lento = "ritmo_minimo_no_alcanzado";

private:
    Transferencia l;
    juce::int64 inicio, ventanaDesde, bytesAlAbrir = 0;
};

/** How a capped read of a stream ended. */
struct Lectura
{
    bool ok = false;
    juce::int64 bytes = 0;
    /** Why it stopped early: a Vigilante text, "demasiado_grande", "escritura_fallida",
        "detenida" (stop said so), or empty when the stream ended. */
    juce::String motivo;
};
inline constexpr const char* demasiadoGrande = "demasiado_grande";

/** Copies the stream into out, at most cap bytes (one more is refused), under the limits.
    stop, when set, is asked before every read; each read is handed to progress. */
Lectura copiarConLimites (juce::InputStream& in, juce::OutputStream& out, juce::int64 cap, Transferencia limits,
                          const std::function<bool()>& stop = {}, const std::function<void (juce::int64)>& progress = {});

/** Why an archive of this size and these entries is refused, or empty. */
juce::String archivoExcesivo (juce::int64 archiveBytes, juce::int64 entries, juce::int64 contentBytes, Archivo limits = archivos());
} // namespace corvantix::limits
