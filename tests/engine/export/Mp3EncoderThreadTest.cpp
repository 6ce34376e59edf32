#include "engine/export/Mp3EncoderThread.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <unistd.h>

namespace
{
// One folder per test process: the tests run side by side and each removes its own at the end.
juce::File scratch (const char* name)
{
    auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("cx-mp3-thread-" + juce::String ((int) ::getpid()) + "-" + name);
    dir.createDirectory();
    return dir.getChildFile (name);
}

/** mpg123 decoding the file into a WAV beside it, read back. */
juce::AudioBuffer<float> decoded (const juce::File& mp3)
{
    const auto wav = mp3.withFileExtension ("wav");
    juce::ChildProcess p;
    EXPECT_TRUE (p.start (juce::StringArray { "mpg123", "-q", "-w", wav.getFullPathName(), mp3.getFullPathName() }));
    p.waitForProcessToFinish (60000);
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (new juce::FileInputStream (wav), true));
    juce::AudioBuffer<float> out;
    if (reader == nullptr)
        return out;
    out.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&out, 0, out.getNumSamples(), 0, true, true);
    return out;
}
} // namespace

// Blocks of every size the render hands over (smaller than a slot, larger, not dividing it)
// come out whole and in order: the gapless length, and a tone on the left only, at its level.
TEST (Mp3EncoderThread, BlocksOfAnySizeComeOutWholeAndInOrder)
{
    const auto file = scratch ("tone.mp3");
    constexpr double rate = 48000;
    auto writer = std::make_unique<Mp3Writer> (file, rate, 2, 320);
    ASSERT_TRUE (writer->isUsable());
    Mp3EncoderThread encoder (std::move (writer));

    const int sizes[] = { 128, 1000, 40000, 7, 16384, 333, 4096, 25000 };
    std::vector<float> left, right;
    juce::int64 frame = 0;
    for (int round = 0; round < 3; ++round)
        for (const auto n : sizes)
        {
            left.resize ((size_t) n);
            right.assign ((size_t) n, 0.0f);
            for (int i = 0; i < n; ++i)
                left[(size_t) i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * (double) (frame + i) / rate);
            ASSERT_TRUE (encoder.write (left.data(), right.data(), n));
            frame += n;
        }
    ASSERT_TRUE (encoder.finish());

    const auto out = decoded (file);
    ASSERT_EQ (out.getNumChannels(), 2);
    EXPECT_EQ ((juce::int64) out.getNumSamples(), frame) << "the encoder's delay and padding are dropped by the tag";
    const auto middle = out.getNumSamples() / 4;
    EXPECT_NEAR (out.getRMSLevel (0, middle, out.getNumSamples() / 2), 0.5f / std::sqrt (2.0f), 0.02f);
    EXPECT_LT (out.getRMSLevel (1, middle, out.getNumSamples() / 2), 0.01f);
    file.getParentDirectory().deleteRecursively();
}

// An export that fails or is cancelled drops the encoder without finishing: nothing hangs.
TEST (Mp3EncoderThread, DroppedWithBlocksWaitingItStopsAtOnce)
{
    const auto file = scratch ("dropped.mp3");
    auto writer = std::make_unique<Mp3Writer> (file, 44100, 2, 320);
    ASSERT_TRUE (writer->isUsable());
    {
        Mp3EncoderThread encoder (std::move (writer));
        std::vector<float> block (16384, 0.25f);
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE (encoder.write (block.data(), block.data(), (int) block.size()));
    }
    file.getParentDirectory().deleteRecursively();
}
