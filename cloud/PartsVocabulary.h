#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/** The saved state of an upload by parts, the range text the queue file keeps its finished
    parts in, and the classes of the backend's and the storage's answers. Pure. */
namespace corvantix::cloud
{
struct EstadoDePartes
{
    std::string uploadId;
    int64_t tamano = 0;
    std::vector<int> hechas;
    int64_t desde = 0;
    int intentosEnCero = 0;
    int intentosSinRespuesta = 0;
    bool noAplica = false;
};

enum class AccionPorPartes { iniciar, firmar, estado, completar, abortar, parte };
const char* palabraDeAccion (AccionPorPartes a);

enum class ClaseDeRespuesta
{
    aceptada = 0, apagado, noAplica, perdida, faltanPartes, verificando, puertaSinError, firmaVencida, sesionRechazada, otroFallo
};

/** 1, 2, 3, 5, 7, 8 as "1-3,5,7-8"; numbers below 1 are left out. */
std::string codificarRangos (std::vector<int> numbers);
/** The numbers of a range text, sorted and without repeats; unreadable pieces are skipped. */
std::vector<int> decodificarRangos (std::string_view text);

ClaseDeRespuesta clasificarRespuestaPorPartes (AccionPorPartes accion, int httpStatus, std::string_view text);

namespace detalle
{
bool contiene (std::string_view text, std::string_view piece);
/** The text has an "error" member, as a JSON answer writes it. */
bool traeError (std::string_view text);
/** The text holds the name in double quotes. */
bool traeNombre (std::string_view text, std::string_view name);
} // namespace detalle
} // namespace corvantix::cloud
