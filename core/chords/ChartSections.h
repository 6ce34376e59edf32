#pragma once

#include "core/chords/ChordData.h"

#include <string_view>

// Keeps a chart's block links in step with the song's sections while the map is edited,
// and prepares a chart for sharing. Pure; the arguments are never changed.
namespace corvantix::acordes
{
    struct ResultadoDeAutoVinculo
    {
        std::vector<BloqueDeAcordes> bloques;
        std::int32_t vinculados = 0;
    };

    struct ResultadoDeReconciliacion
    {
        std::vector<BloqueDeAcordes> bloques;
        bool cambiado = false;
    };

    /** Trims space, tab, LF and CR at both ends. */
    std::string recortarBlancos (std::string_view texto);

    /** ASCII capitals lowered, blanks (space, tab, LF, CR) folded to single inner spaces. */
    std::string nombreComparable (std::string_view nombre);
    ResultadoDeAutoVinculo autoVincular (const std::vector<BloqueDeAcordes>& bloques, const std::vector<SeccionReal>& secciones);
    ResultadoDeReconciliacion reconciliarConSecciones (const std::vector<BloqueDeAcordes>& bloques, const std::vector<std::string>& idsDeSecciones);
    int bloquesSinVincular (const std::vector<BloqueDeAcordes>& bloques, const std::vector<std::string>& idsDeSecciones);
    int seccionesSinBloque (const std::vector<BloqueDeAcordes>& bloques, const std::vector<std::string>& idsDeSecciones);
    /** Free of links, with every block named, blocks without content left out. */
    std::vector<BloqueDeAcordes> paraCompartir (const std::vector<BloqueDeAcordes>& bloques, const std::vector<SeccionReal>& secciones);
}
