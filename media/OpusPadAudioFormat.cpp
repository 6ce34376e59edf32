/*
 * Plugs the pad container into JUCE's audio formats: the format checks a four-byte signature, and
 * the reader it creates decodes through LectorOpus, which pulls its bytes from the JUCE stream
 * through FuenteJuceOpus. Decoded frames land interleaved in scratch and are then split into
 * JUCE's per-channel arrays.
 */
#include "media/OpusPadAudioFormat.h"

#include "media/AppAudioFormats.h"

#include <cstring>

namespace corvantix
{
namespace
{
const char* const kNombrePad = "Opus (Corvantix pads)";
}

size_t detail::FuenteJuceOpus::leer (void* destino, size_t bytes)
{
    // JUCE counts bytes in an int, so a larger request is cut to 2^31 - 1 and the caller gets a
    // short read.
    const int r = stream->read (destino, static_cast<int> (std::min<size_t> (bytes, 0x7fffffff)));
    // A read error becomes 0 bytes, since size_t has no negative value.
    return r < 0 ? 0 : static_cast<size_t> (r);
}

OpusPadAudioFormat::OpusPadAudioFormat() : detail::FormatoSoloLectura (kNombrePad, ".cxop") {}

juce::AudioFormatReader* OpusPadAudioFormat::createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails)
{
    return detail::crearLector<OpusPadAudioFormatReader> (stream, deleteStreamIfOpeningFails, 4, [] (const uint8_t* d, int n) {
        return n == 4 && std::memcmp (d, "CXOP", 4) == 0;
    });
}

OpusPadAudioFormatReader::OpusPadAudioFormatReader (juce::InputStream* stream)
    : juce::AudioFormatReader (stream, kNombrePad), fuente (stream)
{
    usesFloatingPointData = true;
    // A refused container leaves sampleRate unset, which readSamples takes as the sign to fail.
    if (! lector.abrir (fuente, stream->getTotalLength()))
        return;
    const auto& e = lector.encabezado();
    sampleRate = e.frecuencia;
    numChannels = static_cast<unsigned int> (e.canales);
    bitsPerSample = 32;
    lengthInSamples = e.largo;
}

bool OpusPadAudioFormatReader::readSamples (int* const* destino, int canalesDestino, int inicioEnDestino,
                                            juce::int64 inicioEnArchivo, int cuantas)
{
    if (sampleRate <= 0)
        return false;
    const int canales = static_cast<int> (numChannels);
    return detail::colocarMuestras (
        destino, canalesDestino, inicioEnDestino, inicioEnArchivo, cuantas, lengthInSamples, canales,
        [&] (juce::int64 pos, int n) {
            // scratch only grows, so blocks of equal or smaller size allocate nothing more.
            scratch.resize (std::max (scratch.size(), static_cast<size_t> (n) * static_cast<size_t> (canales)));
            return lector.leer (pos, scratch.data(), static_cast<size_t> (n));
        },
        [&] (int* salida, int canal, int t) {
            // The destination holds floats: the reader declares floating-point data.
            for (int k = 0; k < t; ++k)
                std::memcpy (salida + k, &scratch[static_cast<size_t> (k * canales + canal)], sizeof (float));
        });
}
} // namespace corvantix
