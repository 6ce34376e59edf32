#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** The session marker's record and the verdict on how the previous session ended. Pure
    functions over plain values; any thread. */
namespace corvantix::observability
{
struct MarcaDeSesion
{
    uint32_t pid = 0;
    int64_t inicioMs = 0;
    int64_t ultimaSenalMs = 0;
    int64_t memoriaLibreMb = -1;
    std::string version;
    bool instalada = false;
};

/** fin: 1 "de-golpe", 2 "con-volcado", 3 "equipo-reiniciado", 4 "no-se-sabe", else "se-cerro-bien". */
struct JuicioDeSesion
{
    int32_t fin = 0;
    bool informar = false;
    std::string firma;
    int64_t ultimaSenalMs = 0;
    int64_t minutos = 0;
    int64_t memoriaLibreMb = -1;
    bool instalada = false;
};

struct EventoDelSistema
{
    int32_t flag = 0;
    int64_t time = 0;
};

struct RegistroDeEventos
{
    std::vector<EventoDelSistema> eventos;
    int64_t desdeMs = 0;
};

/** Compact JSON, keys in alphabetical order, UTF-8 unescaped. */
std::string escribirMarca (const MarcaDeSesion&);
std::optional<MarcaDeSesion> leerMarca (const std::string& text);

/** marca: the previous marker's text; volcados: names of the crash reports present; s1: when
    the machine booted; s2: when it last shut down (0 when unknown); all ms since 1970. */
JuicioDeSesion juzgarSesionAnterior (const std::optional<std::string>& marca, const std::vector<std::string>& volcados, int64_t s1, int64_t s2,
                                     const std::optional<RegistroDeEventos>& registro, bool instaladaAhora);
bool necesitaElRegistroDeEventos (const std::optional<std::string>& marca, const std::vector<std::string>& volcados, int64_t s1, int64_t s2);

/** The text the page gets for an ending. */
const char* textoDelFin (int32_t fin);
/** The "[PREV-SESSION] ..." line of a verdict; empty for a normal close. */
std::string lineaDeRegistro (const JuicioDeSesion&, const std::string& ultimaSenalTexto);
bool esCompilacionInstalada (const std::string& carpetaDelPrograma, const std::string& carpetaBase);
} // namespace corvantix::observability
