#pragma once

#include "core/song/ClickShape.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

/** Copies of the indication markers of one appearance of a section into the other places
    the same material plays: other appearances along the song map and click boxes. Each copy
    keeps its musical distance from the start of what is heard there, trims included.
    Pure function, any thread.
*/
namespace corvantix::indications
{
    enum class Ancla : std::int32_t
    {
        seccion = 0,   // "seccion"
        recuadro = 1   // "recuadro"
    };

    struct MarcadorParaReplicar
    {
        std::string id, entryId, sectionId;
        std::int32_t offsetBars = 0, offsetBeats = 0;
        double offsetSubBeat = 0.0;
        double recorteInicial = 0.0;   // s trimmed from the start of the entry it was placed in
    };

    struct DestinoDeReplica
    {
        std::string entryId;
        Ancla ancla = Ancla::seccion;
        std::string sectionId;
        std::optional<double> sectionStartTime;   // s
        double recorteInicial = 0.0;              // s
        state::FormaDeClick recuadro;             // for a box destination
    };

    struct ContextoDeReplica
    {
        double bpm = 120.0;
        std::int32_t numerador = 4;
    };

    struct CopiaDeMarcador
    {
        std::string fuenteId, entryId;
        Ancla ancla = Ancla::seccion;
        std::string sectionId;      // section copies
        std::string clickEntryId;   // box copies
        std::int32_t offsetBars = 0, offsetBeats = 0;
        double offsetSubBeat = 0.0;
        std::optional<double> time;

        bool operator== (const CopiaDeMarcador&) const = default;
    };

    struct ResultadoDeReplica
    {
        std::vector<CopiaDeMarcador> copias;
        int fueraDelRecuadro = 0;   // markers that did not fit a destination box
    };

    /** Sources: the markers of `sectionIdFuente` when given, else those placed in entry
        `entryFuente`. Copies follow the destinations' order, then the sources' order. */
    ResultadoDeReplica replicarMarcadores (const std::vector<MarcadorParaReplicar>& markers, const std::string& entryFuente,
                                           const std::string& sectionIdFuente, const std::vector<DestinoDeReplica>& destinations,
                                           const ContextoDeReplica& context);
}
