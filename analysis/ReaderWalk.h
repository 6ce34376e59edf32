#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

namespace corvantix::analysis
{
    /** A reader made from the file's contents, whatever its name says (the framework's
        file form only tries the formats that match the extension); null when no registered
        format reads it or its rate is not above 0. */
    std::unique_ptr<juce::AudioFormatReader> abrirLector (juce::AudioFormatManager& formats, const juce::File& file);

    /** Pulls a reader's audio as frames at another rate (read straight when the rates are
        within the tolerance); frames past the end come out silent. */
    class LecturaAlRitmo
    {
    public:
        LecturaAlRitmo (juce::AudioFormatReader& reader, double targetRate, int blockFrames, double toleranceHz = 1.0);

        /** Positions the walk at a frame of the target rate (before the first read only). */
        void empezarEn (juce::int64 targetFrame);
        /** The next n (at most the block size) frames into the buffer's first channels. */
        void leer (juce::AudioBuffer<float>& into, int n);

        bool resamples() const noexcept { return resampler != nullptr; }
        /** The reader's length in frames of the target rate. */
        juce::int64 largoAlRitmo() const noexcept { return length; }
        int channels() const noexcept { return numChannels; }

    private:
        juce::AudioFormatReader& reader;
        int numChannels;
        juce::int64 position = 0, length = 0;
        std::unique_ptr<juce::AudioFormatReaderSource> source;
        std::unique_ptr<juce::ResamplingAudioSource> resampler;
    };

    /** The 44,100 Hz walk of the stem jobs: blocks of 65,536 frames from `start`, left and
        right (the same channel twice for a mono file) with the block's offset from start. */
    void recorrerReader (juce::AudioFormatReader& reader, juce::int64 start, juce::int64 count,
                         const std::function<void (const float* left, const float* right, int frames, juce::int64 offset)>& callback,
                         const std::function<bool()>& stop = {});
}
