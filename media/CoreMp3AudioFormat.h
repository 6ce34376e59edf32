#pragma once

#include "media/DecodificadorMp3.h"

#include "media/AppAudioFormats.h"

#include <vector>

namespace corvantix
{
namespace detail
{
/** A framework input stream seen as a byte source; never owns the stream. */
class FuenteJuce final : public audio::FuenteDeBytes
{
public:
    explicit FuenteJuce (juce::InputStream* s) noexcept : stream (s) {}
    size_t leer (void* destino, size_t bytes) override;
    bool posicionar (uint64_t posicion) override;

private:
    juce::InputStream* stream;
};
} // namespace detail

/** The program's MP3 reader: gapless, sample-accurate seeks. Reading only. */
class CoreMp3AudioFormat : public detail::FormatoSoloLectura
{
public:
    CoreMp3AudioFormat();
    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    juce::AudioFormatReader* createReaderFor (juce::InputStream*, bool deleteStreamIfOpeningFails) override;
};

class CoreMp3AudioFormatReader final : public juce::AudioFormatReader
{
public:
    explicit CoreMp3AudioFormatReader (juce::InputStream*);
    bool readSamples (int* const* destino, int canalesDestino, int inicioEnDestino, juce::int64 inicioEnArchivo,
                      int cuantas) override;

private:
    detail::FuenteJuce fuente;
    audio::DecodificadorMp3 decodificador;
    std::vector<int16_t> scratch;
};

} // namespace corvantix
