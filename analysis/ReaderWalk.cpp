/*
 * Opens audio files and reads them block by block at a chosen rate, either straight or through a
 * resampler. recorrerReader() positions a LecturaAlRitmo once, then repeats stop test, read and
 * callback until the count is reached. The walk only borrows the reader, which must outlive it.
 */
#include "analysis/ReaderWalk.h"

#include "platform/linux/RegularFile.h"

#include <cmath>

namespace corvantix::analysis
{
    std::unique_ptr<juce::AudioFormatReader> abrirLector (juce::AudioFormatManager& formats, const juce::File& file)
    {
        // A FIFO named as a stem would hold the job thread, and through it the shutdown, for ever.
        if (! files::isRegularFile (file))
            return nullptr;
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::make_unique<juce::FileInputStream> (file)));
        // Written as a negation so that a NaN rate fails too. A rate of 0 would make the ratio in
        // LecturaAlRitmo 0 and its length a division by zero.
        if (reader == nullptr || ! (reader->sampleRate > 0))
            return nullptr;
        return reader;
    }

    LecturaAlRitmo::LecturaAlRitmo (juce::AudioFormatReader& r, double targetRate, int blockFrames, double toleranceHz)
        : reader (r), numChannels (juce::jmax (1, (int) r.numChannels))
    {
        const double ratio = r.sampleRate / targetRate;
        // Rounded to the nearest frame: 480,000 samples at 48,000 Hz give a ratio of about 1.0884
        // and so 441,000 frames at 44,100 Hz.
        length = (juce::int64) ((double) r.lengthInSamples / ratio + 0.5);
        if (std::abs (r.sampleRate - targetRate) > toleranceHz)
        {
            source = std::make_unique<juce::AudioFormatReaderSource> (&reader, false);
            resampler = std::make_unique<juce::ResamplingAudioSource> (source.get(), false, numChannels);
            resampler->setResamplingRatio (ratio);
            resampler->prepareToPlay (blockFrames, targetRate);
        }
    }

    void LecturaAlRitmo::empezarEn (juce::int64 targetFrame)
    {
        position = targetFrame;
        // The source counts in the file's own samples: frame 44,100 of a 44,100 Hz walk is sample
        // 48,000 of a 48,000 Hz file.
        if (source != nullptr)
            source->setNextReadPosition ((juce::int64) std::llround ((double) targetFrame * resampler->getResamplingRatio()));
    }

    void LecturaAlRitmo::leer (juce::AudioBuffer<float>& into, int n)
    {
        // Both paths write at most numChannels channels, so clearing first keeps old audio out of
        // any further channels of a wider buffer.
        into.clear (0, n);
        if (resampler != nullptr)
        {
            const juce::AudioSourceChannelInfo info (&into, 0, n);
            resampler->getNextAudioBlock (info);
        }
        else
            reader.read (into.getArrayOfWritePointers(), juce::jmin (numChannels, into.getNumChannels()), position, n);
        position += n;
    }

    void recorrerReader (juce::AudioFormatReader& reader, juce::int64 start, juce::int64 count,
                         const std::function<void (const float*, const float*, int, juce::int64)>& callback,
                         const std::function<bool()>& stop)
    {
        constexpr int block = 65536;
        if (count <= 0)
            return;
        LecturaAlRitmo walk (reader, 44100.0, block);
        juce::AudioBuffer<float> buffer (walk.channels(), block);
        walk.empezarEn (start);
        for (juce::int64 done = 0; done < count;)
        {
            // A stop ends the walk without a return value: the callback has then had fewer than
            // count frames, which the caller can only learn from its own stop test.
            if (stop && stop())
                return;
            // The last block is shorter: a count of 100,000 gives 65,536 frames at offset 0, then
            // 34,464 at offset 65,536.
            const int n = (int) juce::jmin ((juce::int64) block, count - done);
            walk.leer (buffer, n);
            const float* left = buffer.getReadPointer (0);
            const float* right = buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : left;
            callback (left, right, n, done);
            done += n;
        }
    }
}
