/*
 * Connects the MP3 decoder to the framework's reader interface. FuenteJuce turns the framework's
 * stream into the byte source the decoder pulls from, and the reader fills in its format fields
 * from the opened decoder. Each readSamples call decodes interleaved 16-bit samples into scratch,
 * then copies them channel by channel into the framework's integer buffers.
 */
#include "media/CoreMp3AudioFormat.h"
#include "media/AppAudioFormats.h"


namespace corvantix
{
namespace
{
const char* const kNombreMp3 = "MP3 (Corvantix core)";
}

size_t detail::FuenteJuce::leer (void* destino, size_t bytes)
{
    // The stream's read takes an int count.
    constexpr size_t kPieza = 16'777'216;
    auto* salida = static_cast<char*> (destino);
    size_t total = 0;
    while (total < bytes)
    {
        const int pedir = static_cast<int> (std::min (kPieza, bytes - total));
        const int r = stream->read (salida + total, pedir);
        if (r <= 0)
            break;
        total += static_cast<size_t> (r);
        // A short piece counts as the end of the stream, and the caller gets what has arrived so
        // far.
        if (r < pedir)
            break;
    }
    return total;
}

bool detail::FuenteJuce::posicionar (uint64_t posicion)
{
    return stream->setPosition (static_cast<juce::int64> (posicion));
}

CoreMp3AudioFormat::CoreMp3AudioFormat() : detail::FormatoSoloLectura (kNombreMp3, ".mp3") {}

juce::AudioFormatReader* CoreMp3AudioFormat::createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails)
{
    return detail::crearLector<CoreMp3AudioFormatReader> (stream, deleteStreamIfOpeningFails, 4096, [] (const uint8_t* d, int n) {
        // The sign is tested before the cast, since a negative count would become a huge size.
        return n > 0 && audio::pareceMp3 (d, static_cast<size_t> (n));
    });
}

CoreMp3AudioFormatReader::CoreMp3AudioFormatReader (juce::InputStream* stream)
    : juce::AudioFormatReader (stream, kNombreMp3), fuente (stream)
{
    usesFloatingPointData = false;
    // On failure sampleRate keeps the base class's 0, which is what readSamples tests.
    if (! decodificador.abrir (fuente))
        return;
    sampleRate = decodificador.sampleRate();
    numChannels = static_cast<unsigned int> (decodificador.canales());
    bitsPerSample = 16;
    lengthInSamples = static_cast<juce::int64> (decodificador.largo());
    metadataValues.set ("mp3.gapless", decodificador.tieneEtiquetaXing() ? "1" : "0");
    metadataValues.set ("mp3.descartadasAlInicio", juce::String (decodificador.muestrasDescartadasAlInicio()));
    metadataValues.set ("mp3.kbps", juce::String (decodificador.bitrateKbps()));
}

bool CoreMp3AudioFormatReader::readSamples (int* const* destino, int canalesDestino, int inicioEnDestino,
                                            juce::int64 inicioEnArchivo, int cuantas)
{
    if (sampleRate <= 0)
        return false;
    const int canales = static_cast<int> (numChannels);
    return detail::colocarMuestras (
        destino, canalesDestino, inicioEnDestino, inicioEnArchivo, cuantas, lengthInSamples, canales,
        [&] (juce::int64 pos, int n) {
            // The buffer grows to the largest request and never shrinks, so repeated reads of
            // similar size do not allocate.
            scratch.resize (std::max (scratch.size(), static_cast<size_t> (n) * static_cast<size_t> (canales)));
            return decodificador.leer (static_cast<uint64_t> (pos), scratch.data(), static_cast<size_t> (n));
        },
        [&] (int* salida, int canal, int t) {
            // The framework expects integer samples left-justified in 32 bits: 16384 becomes
            // 1073741824 and -1 becomes -65536. Shifting as unsigned avoids a left shift of a
            // negative value.
            for (int k = 0; k < t; ++k)
                salida[k] = static_cast<int> (static_cast<uint32_t> (static_cast<int32_t> (scratch[static_cast<size_t> (k * canales + canal)])) << 16);
        });
}

} // namespace corvantix
