#pragma once

namespace corvantix::audio
{
/** What one watchdog poll read of the output device. */
enum class LecturaDeLaSalida : int
{
    sinLectura = 0,            // not judged in this poll
    suena = 1,
    reabiertaSinArrancar = 2,
    frecuenciaCero = 3,
    sinLlamadasAlCallback = 4
};

/** The text log lines use for a reading (empty for sinLectura). */
inline const char* textoDeLaLectura (LecturaDeLaSalida l) noexcept
{
    switch (l)
    {
        case LecturaDeLaSalida::suena:                 return "suena";
        case LecturaDeLaSalida::reabiertaSinArrancar:  return "reabierta sin arrancar";
        case LecturaDeLaSalida::frecuenciaCero:        return "frecuencia 0";
        case LecturaDeLaSalida::sinLlamadasAlCallback: return "sin llamadas al callback";
        case LecturaDeLaSalida::sinLectura:
        default:                                       return "";
    }
}
} // namespace corvantix::audio
