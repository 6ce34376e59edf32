#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/** The rules upload and download jobs share: priority words, which ids a job needs,
    permanent rejections, and when a failed job is retried or given up. Pure; any thread. */
namespace corvantix::transfer
{
/** "ahora" 0, "pedido" 1, anything else 2 ("fondo"). Exact, case-sensitive. */
int leerPrioridad (std::string_view word);
/** The word of a priority: 0 "ahora", 1 "pedido", anything else "fondo". */
const char* palabraDePrioridad (int prioridad);

struct ReferenciasDeSubida
{
    std::string_view kind, refKind, songId, trackId, padId, padFileId, eventId;
};
bool referenciasDeSubidaSonValidas (const ReferenciasDeSubida& r);

struct ReferenciasDeDescarga
{
    std::string_view kind, refKind, songId, trackId, padId, padFileId, indicationId, eventId;
};
bool referenciasDeDescargaSonValidas (const ReferenciasDeDescarga& r);

/** A 4xx whose text names a rejection of the file itself: retrying cannot help. */
bool esRechazoPermanente (int httpStatus, std::string_view text);

constexpr int limiteDeIntentos = 8;
constexpr int64_t ventanaDeVueloMs = 900000;

/** What the retry rules look at in one job. */
struct Reintento
{
    bool failed = false;
    bool done = false;
    bool rechazoPermanente = false;
    int attempts = 0;
    int64_t updatedAt = 0;
    int64_t referencia = 0; // the later of the last progress (or creation) and the first attempt
};

/** A failed job is given up when rejected for good, or after 8 failures with neither
    progress nor a first attempt in the last 15 minutes. */
bool agotado (const Reintento& j, int64_t now);
/** Not done and not given up. */
bool sigueEnVuelo (const Reintento& j, int64_t now);
/** Back-off of a failed job: 1000 x 2^min(attempts, 10) ms after its last update. */
int64_t esperaDeReintento (int attempts);
} // namespace corvantix::transfer

namespace corvantix::cloud
{
/** The backend's format word for a local file: its extension when flac, wav, mp3 or cxop, else "flac". */
std::string formatoDeNubeParaSubida (std::string_view path);
} // namespace corvantix::cloud
