/*
 * Decides which debug messages go into the audio log, appends lines under a size limit, and words
 * the heartbeat and sleep notices. It opens no file itself: agregarAlRegistro works through the
 * DiscoDelRegistro it is given. Only EnergiaDelEquipo keeps state between calls, and it takes the
 * time from its caller.
 */
#include "engine/output/AudioEventLogRules.h"

#include <cmath>
#include <cstdio>

namespace corvantix::audio
{
namespace
{
bool startsWith (std::string_view text, std::string_view prefix)
{
    return text.substr (0, prefix.size()) == prefix;
}

const char* yn (bool b) { return b ? "S" : "N"; }

std::string fixed (int decimals, double value)
{
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%.*f", decimals, value);
    return buffer;
}
} // namespace

bool vaAlRegistroDeAudio (std::string_view t)
{
    // Nine is the length of the shortest tags, [CFG-FIX] and [ENERGIA].
    if (t.size() < 9)
        return false;
    for (auto tag : { "[CFG-FIX]", "[DEVICE-REBUILD]", "[CHANGE-LISTENER]", "[AUDIO-DEV]", "[ENERGIA]" })
        if (startsWith (t, tag))
            return true;
    if (startsWith (t, "[SR-DEBUG]") && t.find ("CLOCK MISMATCH") != std::string_view::npos)
        return true;
    constexpr std::string_view transport = "Native: TRANSPORT_CONTROL ";
    if (startsWith (t, transport))
    {
        // The rest must equal a command exactly; PLAY with anything after it stays out.
        const auto command = t.substr (transport.size());
        for (auto c : { "PLAY", "STOP", "PAUSE", "RESUME", "FADE_IN", "FADE_OUT" })
            if (command == c)
                return true;
    }
    return false;
}

ResultadoDelRegistro agregarAlRegistro (DiscoDelRegistro& disco, std::string_view linea, unsigned long limite)
{
    std::string line (linea);
    for (auto& c : line)
        if (c == '\r' || c == '\n')
            c = ' ';
    line += '\n';

    ResultadoDelRegistro result;
    const auto size = disco.tamanoDelActual();
    // With a limit of 100 and 95 bytes in the file, four characters plus the newline still fit and
    // five rotate. An empty or missing file is not rotated, so a line longer than the limit is
    // still written.
    if (size > 0 && (unsigned long long) size + line.size() > limite)
    {
        if (! disco.pasarElActualAlAnterior())
        {
            disco.borrarElAnterior();
            if (! disco.pasarElActualAlAnterior())
            {
                // The current file cannot be moved aside, so it is deleted and its lines are lost
                // to keep the limit; rotado and rotacionFallida then both end true. If the
                // deletion fails too, the new line is not written.
                result.rotacionFallida = true;
                if (! disco.borrarElActual())
                    return result;
            }
        }
        result.rotado = true;
    }
    result.escrita = disco.agregarAlActual (line);
    return result;
}

std::string lineaDelLatido (const EstadoDelLatido& e)
{
    std::string s = "[LATIDO] salida ";
    if (e.hayDispositivo)
    {
        s += "'" + e.nombre + "'";
        if (! e.tipo.empty())
            s += " (" + e.tipo + ")";
        s += std::string (" abierta=") + yn (e.abierta) + " arrancada=" + yn (e.arrancada) + " ";
        if (! std::isfinite (e.frecuencia))
            s += "?";
        else if (std::abs (e.frecuencia - std::round (e.frecuencia)) <= 1e-9)
            s += fixed (0, e.frecuencia);
        else
            s += fixed (1, e.frecuencia);
        s += " Hz buffer " + std::to_string (e.bufer);
    }
    else
    {
        s += "(ninguna)";
    }
    s += " | vueltas " + std::to_string (e.vueltas);
    s += " | xruns " + (e.xruns < 0 ? std::string ("?") : std::to_string (e.xruns));
    s += std::string (" | cadena=") + yn (e.cadena);
    s += std::string (" | perdida=") + yn (e.perdida) + " prueba=" + yn (e.prueba) + " turno=" + std::to_string (e.turno);
    s += std::string (" | sonando=") + yn (e.sonando) + " pos " + (std::isfinite (e.posicion) ? fixed (1, e.posicion) : "?") + " s";
    s += " | musica " + (e.hayMusica ? fixed (3, e.gananciaActual) + " -> " + fixed (3, e.gananciaObjetivo) : std::string ("(ninguna)"));
    // The logarithm of zero is not finite, so a peak of 0 is worded as silence. A peak of 0.5
    // gives -6.0 dBFS.
    s += " | pico " + (e.pico <= 0 ? std::string ("silencio") : fixed (1, 20.0 * std::log10 ((double) e.pico)) + " dBFS");
    return s;
}

std::string EnergiaDelEquipo::alSuspenderse (long long now)
{
    // A repeated notice keeps the first time, from which alVolver measures the sleep.
    if (suspendido)
        return {};
    suspendido = true;
    desde = now;
    return "[ENERGIA] el equipo se suspende";
}

std::string EnergiaDelEquipo::alVolver (long long now)
{
    if (! suspendido)
    {
        // A further return less than 30 s after the last one logged is dropped without moving
        // ultimaVuelta, so repeats cannot stretch the window. If the clock went back the
        // difference is negative and the notice is logged.
        if (hayVuelta && now - ultimaVuelta >= 0 && now - ultimaVuelta < 30000)
            return {};
        hayVuelta = true;
        ultimaVuelta = now;
        return "[ENERGIA] aviso de vuelta sin aviso de suspension antes: una suspension critica, que no avisa, "
               "o una que el sistema cancelo antes de empezar";
    }
    suspendido = false;
    hayVuelta = true;
    ultimaVuelta = now;
    if (now < desde)
        return "[ENERGIA] el equipo volvio de la suspension (el reloj del sistema retrocedio: no se sabe cuanto duro)";
    // Whole seconds, rounded down: 5999 ms reads as 5 s, while 4999 ms takes the last text with 4.
    const auto seconds = std::to_string ((now - desde) / 1000);
    if (now - desde >= 5000)
        return "[ENERGIA] el equipo volvio de la suspension tras " + seconds + " s";
    return "[ENERGIA] el sistema aviso la vuelta " + seconds + " s despues de avisar la suspension: no llego a dormir o durmio menos de 5 s";
}
}
