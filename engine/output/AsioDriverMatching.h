#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvantix::audio
{
/** Why an ASIO driver has its place in the order of trial. */
enum class MotivoDeCandidatoAsio : std::int32_t
{
    UltimoQueSono = 0,
    CoincideConLaSalida = 1,
    Generico = 2,
    OrdenDeJuce = 3,
};

/** One installed driver in the order the engine tries them. */
struct CandidatoDeDriverAsio
{
    std::string nombre;
    MotivoDeCandidatoAsio motivo = MotivoDeCandidatoAsio::OrdenDeJuce;
    std::string salida;   // the output it matched; empty unless placed by a match
};

/** The lower-case ASCII words of a UTF-8 name, accents folded (M-Audio gives "maudio"). */
std::vector<std::string> palabras (const std::string& texto);

/** A driver that serves any hardware (ASIO4ALL, FlexASIO, the built-in output, routers). */
bool esDriverAsioGenerico (const std::string& nombre);

/** The first output device name that names the driver's maker or model, or empty. */
std::string salidaQueCoincideConElDriver (const std::string& driver, const std::vector<std::string>& salidas);

/** Every distinct driver once: those matching an output, then the generic ones, then the rest,
    with the driver that sounded last at the front of its own group. */
std::vector<CandidatoDeDriverAsio> candidatosDeDriverAsio (const std::vector<std::string>& drivers, const std::string& ultimoQueSono,
                                                           const std::vector<std::string>& salidas);

/** The reason's text for log lines; empty for an unknown value. */
const char* textoDelMotivo (MotivoDeCandidatoAsio motivo);
} // namespace corvantix::audio
