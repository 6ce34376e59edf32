#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <vector>

namespace corvantix::stems
{
    struct ResultadoDesfase
    {
        bool ok = false;
        juce::String error;
        juce::int64 desfase = 0;
        double correlacion = 0, nitidez = 0;
        bool confiable = false;
        int pistas = 0;
        juce::int64 inicioVentana = 0, largoVentana = 0;
    };

    /** A file's length in frames at 44,100 Hz, from the length the program trusts. */
    juce::int64 largoA44k (const juce::AudioFormatReader& reader, const juce::File& file);

    /** The original recording of a stem job, open, with its length at 44,100 Hz; the error
        text ("original no encontrado: ...", "no se pudo leer el original", "el original tiene
        duración 0") when it cannot serve. */
    juce::String abrirOriginal (juce::AudioFormatManager& formats, const juce::File& original,
                                std::unique_ptr<juce::AudioFormatReader>& reader, juce::int64& length44k);

    /** By how many samples at 44,100 Hz the original lags behind the sum of its stems, on a
        window in the middle of the original. */
    ResultadoDesfase medirDesfaseOriginalVsPistas (juce::AudioFormatManager& formats, const juce::File& original,
                                                    const std::vector<juce::File>& stems, double windowSeconds,
                                                    const std::function<void (const juce::String&)>& log,
                                                    const std::function<bool()>& stop = {});

    /** "TIMELINE_OFFSET_RESULT" for one request, built on the job's thread. */
    juce::var respuestaDeDesfase (const juce::String& id, const ResultadoDesfase& r);

    /** The whole job: paths resolved, measured, logged and answered; any exception answers. */
    juce::var trabajoDeDesfase (const juce::String& id, const juce::String& original, const juce::StringArray& stems, double windowSeconds,
                                const std::function<bool()>& stop);
}
