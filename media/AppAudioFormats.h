#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>

namespace corvantix
{
/** Registers the program's audio formats, in a fixed order, on a format manager. Every place
    that opens audio files calls this on its manager. Every format refuses at open a file that
    declares more than maxCanalesDeAudio channels. */
void registerAppAudioFormats (juce::AudioFormatManager& manager);

/** No stage file has more channels than this. The framework's WAV and AIFF readers never move
    forward once one frame is larger than their read buffer (2,881 channels of 16 bits), so a
    reader that keeps such a file spins for ever. */
inline constexpr unsigned int maxCanalesDeAudio = 256;

/** A format of the program that refuses, at open, a file declaring more channels than
    maxCanalesDeAudio: to whoever opens it, it is a file no format can read. */
template <typename Formato>
class CanalesAcotados : public Formato
{
public:
    using Formato::Formato;
    using Formato::createReaderFor;

    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        return acotado (Formato::createReaderFor (stream, deleteStreamIfOpeningFails), deleteStreamIfOpeningFails);
    }

    juce::MemoryMappedAudioFormatReader* createMemoryMappedReader (const juce::File& file) override
    {
        return acotado (Formato::createMemoryMappedReader (file), true);
    }

    juce::MemoryMappedAudioFormatReader* createMemoryMappedReader (juce::FileInputStream* stream) override
    {
        return acotado (Formato::createMemoryMappedReader (stream), true);
    }

private:
    template <typename Lector>
    static Lector* acotado (Lector* reader, bool theStreamGoesToo)
    {
        if (reader == nullptr || reader->numChannels <= maxCanalesDeAudio)
            return reader;
        // The caller keeps a stream it did not give up.
        if (! theStreamGoesToo)
            reader->input = nullptr;
        delete reader;
        return nullptr;
    }
};

namespace detail
{
/** What the program's own formats share: compressed, mono or stereo, reading only. */
class FormatoSoloLectura : public juce::AudioFormat
{
public:
    using juce::AudioFormat::AudioFormat;
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;
};

/** Peeks at up to `cabeza` bytes (the position is put back); when `acepta` takes them, builds
    the reader and keeps it if it opened. A refused stream is deleted only when the caller said
    so, and a reader that failed to open lets go of the stream first. */
template <typename Lector, typename Acepta>
juce::AudioFormatReader* crearLector (juce::InputStream* stream, bool deleteStreamIfOpeningFails, int cabeza, Acepta&& acepta)
{
    if (stream == nullptr)
        return nullptr;
    juce::HeapBlock<uint8_t> bytes (static_cast<size_t> (cabeza), true);
    const auto antes = stream->getPosition();
    const int leidos = stream->read (bytes.get(), cabeza);
    stream->setPosition (antes);
    if (acepta (bytes.get(), leidos))
    {
        auto lector = std::make_unique<Lector> (stream);
        if (lector->sampleRate > 0)
            return lector.release();
        if (! deleteStreamIfOpeningFails)
            lector->input = nullptr;
        return nullptr;
    }
    if (deleteStreamIfOpeningFails)
        delete stream;
    return nullptr;
}

/** Runs the shared sample-placement steps of the program's readers: silence past the end, the
    part before the file skipped, mono spread to every destination channel. `decodificar(pos, n)`
    fills the reader's scratch and returns the frames it gave; `poner(destino, desdeCanal, t)`
    writes t converted values of one file channel. */
template <typename Decodificar, typename Poner>
bool colocarMuestras (int* const* destino, int canalesDestino, int inicioEnDestino, juce::int64 inicioEnArchivo,
                      int cuantas, juce::int64 largo, int canalesArchivo, Decodificar&& decodificar, Poner&& poner)
{
    if (cuantas <= 0 || canalesArchivo <= 0)
        return false;
    if (largo - inicioEnArchivo < cuantas)
    {
        for (int i = 0; i < canalesDestino; ++i)
            if (destino[i] != nullptr)
                std::fill_n (destino[i] + inicioEnDestino, cuantas, 0);
        cuantas = static_cast<int> (juce::jmax<juce::int64> (0, largo - inicioEnArchivo));
        if (cuantas <= 0)
            return true;
    }
    if (inicioEnArchivo < 0)
    {
        const int salto = static_cast<int> (juce::jmin<juce::int64> (cuantas, -inicioEnArchivo));
        inicioEnDestino += salto;
        cuantas -= salto;
        inicioEnArchivo = 0;
        if (cuantas <= 0)
            return true;
    }
    if (inicioEnArchivo >= largo)
        return true;
    const int n = static_cast<int> (juce::jmin<juce::int64> (largo - inicioEnArchivo, cuantas));
    const int t = static_cast<int> (decodificar (inicioEnArchivo, n));
    for (int i = 0; i < canalesDestino; ++i)
    {
        if (destino[i] == nullptr)
            continue;
        poner (destino[i] + inicioEnDestino, juce::jmin (i, canalesArchivo - 1), t);
        std::fill (destino[i] + inicioEnDestino + t, destino[i] + inicioEnDestino + cuantas, 0);
    }
    return true;
}

} // namespace detail
} // namespace corvantix
