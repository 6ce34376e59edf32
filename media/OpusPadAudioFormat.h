#pragma once

#include "media/ContenedorOpus.h"

#include "media/AppAudioFormats.h"

#include <vector>

namespace corvantix
{
namespace detail
{
/** A framework input stream as a byte source for the pad container; never owns the stream. */
class FuenteJuceOpus final : public audio::FuenteDeBytes
{
public:
    explicit FuenteJuceOpus (juce::InputStream* s) noexcept : stream (s) {}
    size_t leer (void* destino, size_t bytes) override;
    bool posicionar (uint64_t posicion) override { return stream->setPosition (static_cast<juce::int64> (posicion)); }

private:
    juce::InputStream* stream;
};
} // namespace detail

/** Reads the program's pad container (48 kHz float). Reading only. */
class OpusPadAudioFormat : public detail::FormatoSoloLectura
{
public:
    OpusPadAudioFormat();
    juce::Array<int> getPossibleSampleRates() override { return { 48000 }; }
    juce::Array<int> getPossibleBitDepths() override { return { 32 }; }
    juce::AudioFormatReader* createReaderFor (juce::InputStream*, bool deleteStreamIfOpeningFails) override;
};

class OpusPadAudioFormatReader final : public juce::AudioFormatReader
{
public:
    explicit OpusPadAudioFormatReader (juce::InputStream*);
    bool readSamples (int* const* destino, int canalesDestino, int inicioEnDestino, juce::int64 inicioEnArchivo,
                      int cuantas) override;
    /** Why the container was refused; empty when it opened. */
    const std::string& error() const noexcept { return lector.error(); }

private:
    detail::FuenteJuceOpus fuente;
    audio::LectorOpus lector;
    std::vector<float> scratch;
};
} // namespace corvantix
