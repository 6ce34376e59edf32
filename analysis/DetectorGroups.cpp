/*
 * Sorts track types into five instrument families and gives each family its name, with harmony as
 * the fallback in both functions.
 */
#include "analysis/DetectorGroups.h"

namespace corvantix::audio
{
    // The comparison is case-sensitive: "BASS" gives bajo, "bass" gives armonia.
    GrupoDelDetector grupoDeLaPista (std::string_view t)
    {
        if (t == "PERC" || t == "DRUMS")
            return GrupoDelDetector::bateria;
        if (t == "BASS" || t == "SYNTH_BASS")
            return GrupoDelDetector::bajo;
        if (t == "VOCALS")
            return GrupoDelDetector::voz;
        if (t == "BGV" || t == "CHOIR" || t == "VOCAL_LOOP" || t == "SOPRANO" || t == "ALTO" || t == "TENOR")
            return GrupoDelDetector::coros;
        return GrupoDelDetector::armonia;
    }

    std::string nombreDelGrupo (GrupoDelDetector g)
    {
        // There is no default label, so a compiler can warn about an enumerator left without a
        // case.
        switch (g)
        {
            case GrupoDelDetector::bateria: return "bateria";
            case GrupoDelDetector::bajo: return "bajo";
            case GrupoDelDetector::voz: return "voz";
            case GrupoDelDetector::coros: return "coros";
            case GrupoDelDetector::armonia: break;
        }
        return "armonia";
    }
}
