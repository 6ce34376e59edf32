#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <vector>

/** The jobs that write audio files: silence padding, the tempo-detection mix and stem
    subtraction. Each writes a temporary in the target's folder and renames it over the
    target only when complete, and writes only inside the storage root or the temporary
    folder. The answers are built on the job's thread. */
namespace corvantix::audio_io
{
    struct ResultadoDeRelleno
    {
        bool ok = false, changed = false;
        juce::int64 samples = 0;
        juce::String error, contentHash;
        juce::int64 sizeBytes = 0;
        double duration = 0, sampleRate = 0;
        int channels = 0, bitDepth = 0;
    };

    /** Lengthens the file in place with silence at its end to `target` frames, rewritten as FLAC. */
    ResultadoDeRelleno rellenarConSilencio (juce::AudioFormatManager& formats, const juce::File& file, juce::int64 target);
    juce::var respuestaDeRelleno (const juce::String& id, const ResultadoDeRelleno& r);
    /** The whole "PAD_AUDIO_FILE" job for a page path. */
    juce::var rellenarYResponder (const juce::String& id, const juce::String& path, juce::int64 target);
}

namespace corvantix::stems
{
    /** "MIX_FOR_BPM_COMPLETE": the gained mono mix of the stems as a 16-bit WAV at outPath.
        Stems at another rate than the first are resampled to it. */
    juce::var mezclaParaBpm (const juce::String& id, const juce::String& outPath, const juce::StringArray& paths,
                             const std::vector<float>& gains, const std::function<bool()>& stop);

    struct StemEntrada
    {
        juce::File archivo;
        float ganancia = 1.0f;
    };

    struct ResultadoResta
    {
        bool ok = false;
        juce::String error;
        juce::int64 muestras = 0;
        int stemsRestados = 0;
    };

    ResultadoResta restarStems (juce::AudioFormatManager& formats, const juce::File& original, const std::vector<StemEntrada>& stems,
                                std::vector<float>& left, std::vector<float>& right, const std::function<void (const juce::String&)>& log,
                                const std::function<bool()>& stop = {});

    struct PedidoDeResta
    {
        juce::String id, original, trackId, subfolder, filename;
        std::vector<StemEntrada> stems;
        bool computeRms = false;
    };

    /** "SUBTRACT_COMPLETE": the original minus the gained stems, stored as a stereo 16-bit FLAC
        at 44,100 Hz under the storage root. */
    juce::var restaYRespuesta (const PedidoDeResta& pedido, const std::function<bool()>& stop);

    /** SHA-256 of a file's bytes in lower-case hexadecimal; empty when it cannot be read. */
    juce::String hashDelArchivo (const juce::File& file);
}
