/*
 * Serves an in-memory float buffer through JUCE's reader interface, and produces such buffers by
 * decoding a reader whole and resampling it channel by channel.
 */
#include "engine/stretch/BufferReader.h"

#include <cmath>
#include <cstring>

namespace corvantix::stretch
{
BufferReader::BufferReader (std::unique_ptr<juce::AudioBuffer<float>> a, double rate)
    : juce::AudioFormatReader (nullptr, "memory"), audio (std::move (a))
{
    sampleRate = rate;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    // A null buffer becomes a reader of zero channels and zero length, whose reads give silence.
    numChannels = audio != nullptr ? (unsigned int) audio->getNumChannels() : 0;
    lengthInSamples = audio != nullptr ? audio->getNumSamples() : 0;
}

bool BufferReader::readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int numSamples)
{
    for (int c = 0; c < numDest; ++c)
    {
        if (dest[c] == nullptr)
            continue;
        // The interface types the destinations as int, but usesFloatingPointData makes them hold
        // floats, hence the cast.
        auto* out = reinterpret_cast<float*> (dest[c]) + offset;
        // With 1000 samples held, reading 256 from 900 copies 100 and zeroes 156. Past the end the
        // limit gives 0, and a negative start silences the whole block.
        const juce::int64 available = juce::jlimit<juce::int64> (0, numSamples, lengthInSamples - start);
        if (c < (int) numChannels && start >= 0 && available > 0)
        {
            std::memcpy (out, audio->getReadPointer (c, (int) start), (size_t) available * sizeof (float));
            std::fill (out + available, out + numSamples, 0.0f);
        }
        else
            std::fill (out, out + numSamples, 0.0f);
    }
    return true;
}

std::unique_ptr<juce::AudioBuffer<float>> readResampled (juce::AudioFormatReader& reader, double targetRate,
                                                         const std::function<bool()>& shouldStop)
{
    const auto frames = reader.lengthInSamples;
    const int channels = (int) reader.numChannels;
    // The negated comparisons also reject NaN rates, and the frame limit keeps the later casts to
    // int in range.
    if (frames < 1 || frames > 0x7fffffff || channels < 1 || ! (reader.sampleRate > 0) || ! (targetRate > 0))
        return nullptr;
    juce::AudioBuffer<float> decoded (channels, (int) frames);
    constexpr int block = 131072;
    for (juce::int64 at = 0; at < frames; at += block)
    {
        // Stopping is checked once per block while decoding, not during the interpolation.
        if (shouldStop && shouldStop())
            return nullptr;
        if (! reader.read (&decoded, (int) at, (int) std::min<juce::int64> (block, frames - at), at, true, true))
            return nullptr;
    }
    const double ratio = reader.sampleRate / targetRate;
    // Rounding up keeps the tail: 1000 frames from 44100 to 48000 give 1088.4, so 1089.
    const int outFrames = (int) std::ceil ((double) frames / ratio);
    auto out = std::make_unique<juce::AudioBuffer<float>> (channels, outFrames);
    for (int c = 0; c < channels; ++c)
    {
        // The interpolator carries sample history, so each channel needs a fresh one.
        juce::LagrangeInterpolator interp;
        interp.process (ratio, decoded.getReadPointer (c), out->getWritePointer (c), outFrames, (int) frames, 0);
    }
    return out;
}
} // namespace corvantix::stretch
