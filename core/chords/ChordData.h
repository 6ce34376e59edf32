#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The stored chord chart of a song version ("chordData"): an ordered list of blocks.
// Reads the current form ("v": 2, "blocks") and the older per-section form, repairing
// what it can; writes the current form.
namespace corvantix::acordes
{
    struct BloqueDeAcordes
    {
        std::string id;
        std::string name;
        std::string chordLyrics;
        std::string performanceNote;
        std::vector<std::string> sectionIds;
        std::int32_t repeatCount = 0;              // 0: none given
        nlohmann::json indicacionesPorVez;         // opaque, kept as read; null when absent
        bool operator== (const BloqueDeAcordes&) const = default;
    };

    struct SeccionReal
    {
        std::string id;
        std::string name;
    };

    /** Never fails: a value of the wrong shape gives an empty list. */
    std::vector<BloqueDeAcordes> normalizarChordData (const nlohmann::json& chordData, const std::vector<SeccionReal>& secciones);
    nlohmann::json serializarChordData (const std::vector<BloqueDeAcordes>& bloques);
    /** The effective repeat count: the stored one when 2 or more, else 1. */
    int repeticiones (const BloqueDeAcordes& bloque);
    /** Text and note of the first block linked to the section. */
    std::optional<std::pair<std::string, std::string>> acordesDeSeccion (const std::vector<BloqueDeAcordes>& bloques, const std::string& sectionId);
}
