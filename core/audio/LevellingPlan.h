#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/** Songs of a set list brought towards one reference loudness with a per-song gain. Pure. */
namespace corvantix::audio
{
    struct CancionMedida
    {
        std::string id;
        bool valida = false;
        double lufs = 0.0;
        double picoDbfs = -200.0;
    };

    struct NivelDeCancion
    {
        std::string id;
        double gananciaDb = 0.0;  // rounded to 0.1 dB
        bool topada = false;      // limited by the peak headroom or the clamp
        bool medida = false;      // the song took part
    };

    struct PlanDeNivelacion
    {
        bool hayReferencia = false;
        double referenciaLufs = 0.0;
        std::vector<NivelDeCancion> canciones;
    };

    /** The reference is the given one when finite, else the median of the measured songs. A
        boost never lifts a song's peak above -1 dBFS; gains stay within -24..+12 dB. */
    PlanDeNivelacion planificarNivelacion (const std::vector<CancionMedida>& canciones, std::optional<double> referencia);

    /** Clamped to -24..+12 dB; a non-finite value gives 0. */
    double acotarNivelacionDb (double db);
    /** The linear factor of a clamped levelling offset; 1 for a non-finite value. */
    float gananciaDeNivelacion (double db);
    /** The click, cue and guide tracks keep their level whatever the song's levelling. */
    bool pistaEntraEnLaNivelacion (std::string_view instrumentType, std::string_view groupId);
}
