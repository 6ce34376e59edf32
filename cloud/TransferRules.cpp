/*
 * Decides, with no state of its own, whether a transfer job carries the ids it needs and what
 * becomes of it after a failure. The reference checks for both directions share one rule for
 * covers. On the failure side, a 4xx text is matched against known rejections, agotado weighs the
 * rejection flag, attempts and elapsed time, and sigueEnVuelo builds on that. The last function
 * maps a path to a format word.
 */
#include "cloud/TransferRules.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace corvantix::transfer
{
int leerPrioridad (std::string_view word)
{
    if (word == "ahora")
        return 0;
    if (word == "pedido")
        return 1;
    return 2;
}

const char* palabraDePrioridad (int prioridad)
{
    return prioridad == 0 ? "ahora" : (prioridad == 1 ? "pedido" : "fondo");
}

namespace
{
// an image is the cover of a pad, an event or a song, the same way up and down
bool portadaValida (std::string_view refKind, std::string_view padId, std::string_view eventId, std::string_view songId)
{
    if (refKind == "pad_cover") return ! padId.empty();
    if (refKind == "event_cover") return ! eventId.empty();
    if (refKind == "song_cover") return ! songId.empty();
    return false;
}
} // namespace

bool referenciasDeSubidaSonValidas (const ReferenciasDeSubida& r)
{
    if (r.kind == "audio")
    {
        if (r.refKind == "song_original") return ! r.songId.empty();
        if (r.refKind == "pad_file") return ! r.padFileId.empty();
        if (r.refKind == "stem") return ! r.trackId.empty();
        return false;
    }
    return r.kind == "image" && portadaValida (r.refKind, r.padId, r.eventId, r.songId);
}

bool referenciasDeDescargaSonValidas (const ReferenciasDeDescarga& r)
{
    if (r.kind == "audio")
    {
        // A stem download needs the song as well as the track, while a stem upload passes with
        // trackId alone.
        if (r.refKind == "stem") return ! r.songId.empty() && ! r.trackId.empty();
        if (r.refKind == "pad_file") return ! r.padId.empty() && ! r.padFileId.empty();
        if (r.refKind == "indication") return ! r.indicationId.empty();
        if (r.refKind == "song_original") return ! r.songId.empty();
        return false;
    }
    return r.kind == "image" && portadaValida (r.refKind, r.padId, r.eventId, r.songId);
}

bool esRechazoPermanente (int httpStatus, std::string_view text)
{
    if (httpStatus < 400 || httpStatus > 499)
        return false;
    static constexpr std::array<std::string_view, 6> names { "invalid_content_hash", "invalid_size_bytes", "invalid_audio_duration",
                                                             "audio_file_too_large", "size_mismatch", "content_hash_mismatch" };
    // A substring search, so a name still matches inside a longer body such as JSON.
    return std::any_of (names.begin(), names.end(), [text] (std::string_view n) { return text.find (n) != std::string_view::npos; });
}

bool agotado (const Reintento& j, int64_t now)
{
    if (! j.failed)
        return false;
    // Both limits must be passed: with 8 attempts, an age of exactly 900000 ms is still alive and
    // 900001 is given up.
    return j.rechazoPermanente || (j.attempts >= limiteDeIntentos && now - j.referencia > ventanaDeVueloMs);
}

bool sigueEnVuelo (const Reintento& j, int64_t now)
{
    return ! j.done && ! agotado (j, now);
}

int64_t esperaDeReintento (int attempts)
{
    // The clamp keeps the shift in range: 3 attempts give 8000 ms, 10 or more give 1024000, a
    // negative count gives 1000.
    return int64_t (1000) << std::clamp (attempts, 0, 10);
}
} // namespace corvantix::transfer

namespace corvantix::cloud
{
std::string formatoDeNubeParaSubida (std::string_view path)
{
    // The whole path is searched, so "music.d/take" yields "d/take", which matches no format and
    // ends as "flac".
    const auto dot = path.rfind ('.');
    if (dot == std::string_view::npos)
        return "flac";
    std::string ext (path.substr (dot + 1));
    std::transform (ext.begin(), ext.end(), ext.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
    if (ext == "flac" || ext == "wav" || ext == "mp3" || ext == "cxop")
        return ext;
    return "flac";
}
} // namespace corvantix::cloud
