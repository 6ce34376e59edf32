#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

/** Constant-bitrate stereo MP3 through LAME into a file. When finished, the encoder's LAME/Info
    frame is written over the placeholder frame at the start, so gapless decoders drop the
    encoder delay and padding and give back exactly the frames that were encoded. */
class Mp3Writer
{
public:
    Mp3Writer (const juce::File& file, double sampleRate, int numChannels, int kbps);
    ~Mp3Writer();
    Mp3Writer (const Mp3Writer&) = delete;
    Mp3Writer& operator= (const Mp3Writer&) = delete;

    /** Usable only with both the encoder and the stream. */
    bool isUsable() const noexcept { return encoder != nullptr && stream != nullptr; }
    /** One block; false when encoding or writing failed. */
    bool write (const float* left, const float* right, int numFrames);
    /** Flushes, writes the LAME/Info frame and closes the file; once. */
    void finish();
    int getOutputSampleRate() const noexcept { return outputRate; }

private:
    struct Encoder;
    std::unique_ptr<Encoder> encoder;
    std::unique_ptr<juce::FileOutputStream> stream;
    std::vector<unsigned char> buffer;
    int outputRate = 0;
};
