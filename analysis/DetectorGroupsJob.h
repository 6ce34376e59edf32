#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace corvantix
{
    struct PistaDelDetector
    {
        juce::String ruta, tipo;
    };

    struct GrupoDelDetectorArmado
    {
        juce::String grupo;
        juce::File archivo;
        juce::int64 bytes = 0;
        double segundos = 0;
    };

    struct ResultadoGruposDelDetector
    {
        bool ok = false;
        juce::String error;
        std::vector<GrupoDelDetectorArmado> grupos;
    };

    /** At most five mono Ogg Opus mixes, one per instrument family, in the song's work folder;
        the build itself runs on the low-priority runner. */
    ResultadoGruposDelDetector armarGruposDelDetector (const std::vector<PistaDelDetector>& stems, const juce::File& folder);
    juce::var gruposDelDetectorEnJson (const ResultadoGruposDelDetector& result);
    /** "GRUPOS_DEL_DETECTOR_ARMADOS" of one request, with its log line. */
    juce::var armarYResponder (const juce::String& id, const std::vector<PistaDelDetector>& stems, const juce::File& folder);

    namespace detalle_del_detector
    {
        /** Drops a leading "file://"; only an absolute path names a file. */
        juce::File archivoDeLaPista (const juce::String& text);
        ResultadoGruposDelDetector armarAhora (const std::vector<PistaDelDetector>& stems, const juce::File& folder);
    }
}
