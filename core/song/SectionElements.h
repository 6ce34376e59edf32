#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

/** Which of a song's per-section elements (automation cues and the like) are in force in
    each appearance of a section, and what happens to them when an appearance is
    customised, split in two, or when the song map is rebuilt.

    An element is either shared (it belongs to its section and sounds in every appearance
    that is not customised for its kind) or belongs to one appearance. Lookups by id always
    take the first match in list order. Pure functions, any thread, no state.
*/
namespace corvantix::state
{
    /** Kind of element; each kind has its own customisation flag in an appearance. The rules
        treat every kind alike except for the flag they select. */
    enum class TipoDeElemento : std::int32_t
    {
        marcadores = 0,
        cuesMidi = 1,
        automatizacion = 2
    };

    inline constexpr std::size_t kTiposDeElemento = 3;

    struct AparicionParaLaRegla
    {
        std::string id;
        std::string seccionId;
        bool excluida = false;   // counts as absent for every rule
        std::array<bool, kTiposDeElemento> propias {};   // customised, by kind
    };

    struct SeccionParaLaRegla
    {
        std::string id;
        double inicio = 0.0;     // s
        double duracion = 0.0;   // s
    };

    struct ElementoDeSeccion
    {
        bool porTiempo = false;   // placed by its time; otherwise attached to seccionId only
        double tiempo = 0.0;      // s, used when porTiempo and finite
        std::string seccionId;    // a hint for elements placed by time
        std::string aparicionId;  // empty for a shared element
        bool libre = false;       // outside the rules: always in force, never copied or lost
    };

    struct MitadesDeUnaAparicion
    {
        std::string dividida;   // keeps the first half
        std::string nueva;      // takes the second half
    };

    struct RepartoAlDividir
    {
        std::vector<std::string> aparicionPorElemento;   // one per input element
        std::vector<std::string> aMarcarPropias;

        bool operator== (const RepartoAlDividir&) const = default;
    };

    struct CompartidoQueCalla
    {
        std::int64_t elemento = 0;   // index in the input list
        std::string aparicionId;

        bool operator== (const CompartidoQueCalla&) const = default;
    };

    using Apariciones = std::vector<AparicionParaLaRegla>;
    using SeccionesParaLaRegla = std::vector<SeccionParaLaRegla>;
    using Elementos = std::vector<ElementoDeSeccion>;

    /** inicio - 1 ms <= t < inicio + duracion. */
    bool contieneElTiempo (const SeccionParaLaRegla& seccion, double t) noexcept;

    /** The section an element belongs to; empty when a timed element lies in no section. */
    std::string seccionDelElemento (const ElementoDeSeccion& elemento, const SeccionesParaLaRegla& secciones);

    /** Whether an element that belongs to an appearance still has a place to sound. */
    bool vivo (const ElementoDeSeccion& elemento, const Apariciones& apariciones,
               const SeccionesParaLaRegla& secciones);

    /** Whether the appearance is customised for the kind: by its own flag, or because some
        element of that kind names it. `idsConPropios` holds every element's aparicionId. */
    bool personalizadaEn (const AparicionParaLaRegla& aparicion, TipoDeElemento tipo,
                          const std::vector<std::string>& idsConPropios);

    bool suenaEnLaAparicion (const std::string& aparicionIdDelElemento, const AparicionParaLaRegla& aparicion,
                             bool personalizada);

    /** Index of the appearance of the section in force (current, then hint, then the first one
        after the current, then the first one); -1 when none plays it. */
    int aparicionVigente (const Apariciones& apariciones, const std::string& seccionId, int actual, int pista);

    std::vector<bool> elementosQueRigen (const Elementos& elementos, TipoDeElemento tipo,
                                         const Apariciones& apariciones, const SeccionesParaLaRegla& secciones,
                                         int actual, int pista);

    std::vector<bool> aCopiarAlPersonalizar (const Elementos& elementos, const Apariciones& apariciones,
                                             const SeccionesParaLaRegla& secciones, int indice);

    RepartoAlDividir repartoAlDividir (const Elementos& elementos, const Apariciones& apariciones,
                                       const std::vector<MitadesDeUnaAparicion>& mitades, double tiempoDeCorte,
                                       TipoDeElemento tipo);

    std::vector<bool> perdidosAlMapear (const Elementos& elementos,
                                        const Apariciones& aparicionesAntes, const SeccionesParaLaRegla& seccionesAntes,
                                        const Apariciones& aparicionesDespues, const SeccionesParaLaRegla& seccionesDespues);

    std::vector<CompartidoQueCalla> compartidosQueCallanAlMapear (
        const Elementos& elementos, TipoDeElemento tipo,
        const Apariciones& aparicionesAntes, const SeccionesParaLaRegla& seccionesAntes,
        const Apariciones& aparicionesDespues, const SeccionesParaLaRegla& seccionesDespues,
        const std::vector<MitadesDeUnaAparicion>& mitades);
}
