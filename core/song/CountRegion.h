#pragma once

#include "core/song/TimeMaps.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/** Rules about a count that a song carries in its own audio (a section named as a count)
    and about placing a count in a song: where the count region lies and when it governs,
    how a start point relates to the count's box and where it snaps, whether a placement is
    acceptable, what to do with a count when its song moves to another tempo or metre, and
    which of the count's two sources play. Times compare with 50 ms of tolerance. Pure.
*/
namespace corvantix::state
{
    struct SeccionParaEntrada
    {
        std::string id, nombre;
        double inicio = 0.0, duracion = 0.0;
    };

    struct EntradaDeArreglo
    {
        std::string id, sectionId;
        bool isClick = false;
        double trimStart = 0.0, trimEnd = 0.0;
    };

    struct RegionDeCuenta
    {
        double inicio = 0.0, duracion = 0.0;
        std::string sectionId;
        std::int32_t indiceDeEntrada = -1;   // -1: found without entries

        bool operator== (const RegionDeCuenta&) const = default;
    };

    struct RecuadroDeCuenta
    {
        bool colocado = false;   // the box has an extent
        double inicio = 0.0, fin = 0.0;
    };

    struct RangoDeTiempo
    {
        double inicio = 0.0, fin = 0.0;

        bool operator== (const RangoDeTiempo&) const = default;
    };

    struct TempoYCompas
    {
        double bpm = 0.0;
        std::int32_t numerador = 4, denominador = 4;
    };

    struct PedidoDeColocacion
    {
        double inicio = 0.0;    // where the count starts
        double entrada = 0.0;   // where the music enters
        std::string seccionPropia;   // left out of the collision test
        std::vector<SeccionParaEntrada> secciones;
        std::vector<double> tiemposDelUno;   // downbeats
        double inicioDelAudio = 0.0, finDelAudio = 0.0;
        std::int32_t numerador = 4, denominador = 4;
    };

    enum class ClaseDeCuenta : std::int32_t { ninguna = 0, recuadroSintetico = 1, recuadroColocado = 2, punto = 3 };
    enum class LugarDelPunto : std::int32_t { antes = 0, enLaCuenta = 1, despues = 2 };
    enum class AjusteDelPunto : std::int32_t { ninguno = 0, alCompas = 1, fueraDeLaCuenta = 2 };
    enum class MotivoDeColocacion : std::int32_t { ok = 0, fueraDelAudio = 1, chocaConSeccion = 2, entradaFueraDel1 = 3, compasNoSoportado = 4 };
    enum class DecisionAlMover : std::int32_t { conservar = 0, automaticoConOpcion = 1, automaticoSinOpcion = 2 };

    struct ValidacionDeColocacion
    {
        MotivoDeColocacion motivo = MotivoDeColocacion::ok;
        std::string sectionId, nombre;   // the colliding section

        bool operator== (const ValidacionDeColocacion&) const = default;
    };

    struct AjusteDeCuenta
    {
        std::optional<double> tiempoFijo;
        std::optional<std::int32_t> compasFijo;
        std::optional<bool> ajusteManual;          // only whether it is set counts
        std::optional<TempoYCompas> tempoYCompas;  // what the count was made for
    };

    struct FuentesDeCuenta
    {
        bool primera = false, segunda = false;
        bool primeraEnRango = false, segundaEnRango = false;
        std::optional<RangoDeTiempo> rango;

        bool operator== (const FuentesDeCuenta&) const = default;
    };

    std::string_view textoDe (ClaseDeCuenta v) noexcept;
    std::string_view textoDe (LugarDelPunto v) noexcept;
    std::string_view textoDe (AjusteDelPunto v) noexcept;
    std::string_view textoDe (MotivoDeColocacion v) noexcept;
    std::string_view textoDe (DecisionAlMover v) noexcept;

    std::optional<RegionDeCuenta> resolverRegionDeCuenta (const std::vector<SeccionParaEntrada>& secciones,
                                                          const std::vector<EntradaDeArreglo>& entradas, bool enCualquierLugar);

    /** Within 50 ms of the region's start or end. */
    bool laRegionGobiernaEn (const RegionDeCuenta& region, double t) noexcept;

    bool countRegionGovernsAtEntry (const std::vector<SeccionParaEntrada>& secciones,
                                    const std::vector<EntradaDeArreglo>& entradas, double t);

    /** Where t lies against the count's box, and the point to start from. */
    std::pair<LugarDelPunto, double> clasificarPuntoInicial (double t, const RecuadroDeCuenta& recuadro) noexcept;

    /** The candidate a start point snaps to; inside the count's range it snaps out of it. */
    std::pair<AjusteDelPunto, double> validarPuntoInicial (double t, std::vector<double> candidatos,
                                                           std::optional<double> extra, std::optional<RangoDeTiempo> rango);

    ValidacionDeColocacion validarColocacionDeCuenta (const PedidoDeColocacion& pedido);

    DecisionAlMover decidirAjusteAlMover (const AjusteDeCuenta& ajuste, const std::optional<TempoYCompas>& nuevo, bool opcion) noexcept;

    FuentesDeCuenta resolverFuentesDeCuenta (ClaseDeCuenta clase, bool p, bool q, bool r, bool s,
                                             const std::optional<RangoDeTiempo>& rango) noexcept;
}
