/*
 * Lets the framework read audio through the FFmpeg module: four plain functions present a
 * juce::InputStream to the module's C interface, and FfmpegReader opens a decoder on them and
 * copies its output into the framework's buffers. A failed open leaves sampleRate at 0, which
 * readSamples checks before it touches the decoder.
 */
#include "media/FfmpegAudioFormat.h"
#include "media/ffmpeg/FfmpegDecoderLoader.h"

#include <cstring>

namespace corvantix
{
namespace
{
int leerDelStream (void* opaco, uint8_t* destino, int n) { return static_cast<juce::InputStream*> (opaco)->read (destino, n); }
int64_t posicionDelStream (void* opaco) { return static_cast<juce::InputStream*> (opaco)->getPosition(); }
int64_t largoDelStream (void* opaco) { return static_cast<juce::InputStream*> (opaco)->getTotalLength(); }
int moverElStream (void* opaco, int64_t posicion) { return static_cast<juce::InputStream*> (opaco)->setPosition (posicion) ? 1 : 0; }

/** The framework's reader over the FFmpeg module's decoder. */
class FfmpegReader : public juce::AudioFormatReader
{
public:
    FfmpegReader (juce::InputStream* stream) : juce::AudioFormatReader (stream, "FFmpeg")
    {
        usesFloatingPointData = true;
        bitsPerSample = 32;
        api = ffmpeg::decodificador();
        if (api == nullptr)
            return;
        // open is given the address of fuente, so it is a member that lives as long as the decoder
        // does.
        fuente = { input, &leerDelStream, &posicionDelStream, &largoDelStream, &moverElStream };
        CxFfmpegInfo info {};
        decodificador = api->open (&fuente, &info);
        if (decodificador == nullptr)
            return;
        numChannels = (unsigned int) info.channels;
        lengthInSamples = info.lengthInSamples;
        sampleRate = info.sampleRate;
    }

    // Runs before the base class destructor deletes input, so the decoder closes while its stream
    // still exists.
    ~FfmpegReader() override
    {
        if (decodificador != nullptr)
            api->close (decodificador);
    }

    bool readSamples (int* const* destino, int canalesDestino, int inicioEnDestino, juce::int64 inicioEnArchivo, int cuantas) override
    {
        if (cuantas <= 0 || sampleRate <= 0)
            return false;
        return detail::colocarMuestras (
            destino, canalesDestino, inicioEnDestino, inicioEnArchivo, cuantas, lengthInSamples, (int) numChannels,
            [this] (juce::int64 pos, int n)
            {
                // The requested count is kept because the channels lie one after another in
                // salida: for n = 512, channel 1 starts at float 512. The copy step has its own
                // count t, which sets how much is copied and not where a channel starts.
                salidaCuadros = n;
                return api->decode (decodificador, pos, n, &salida);
            },
            [this] (int* d, int canal, int t) { std::memcpy (d, salida + (size_t) canal * (size_t) salidaCuadros, (size_t) t * sizeof (float)); });
    }

private:
    const CxFfmpegDecoderApi* api = nullptr;
    CxFfmpegStream fuente {};
    void* decodificador = nullptr;
    const float* salida = nullptr;
    int salidaCuadros = 0;
};
} // namespace

FfmpegAudioFormat::FfmpegAudioFormat() : detail::FormatoSoloLectura ("FFmpeg", juce::StringArray { ".m4a", ".aac", ".mp4", ".wma" }) {}

juce::AudioFormatReader* FfmpegAudioFormat::createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails)
{
    // The check asks only for n above 0 and ignores the bytes, so it does not tell containers
    // apart.
    return detail::crearLector<FfmpegReader> (stream, deleteStreamIfOpeningFails, 1, [] (const uint8_t*, int n) { return n > 0; });
}
} // namespace corvantix
