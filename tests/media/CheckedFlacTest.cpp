// The program's FLAC reader: the framework's samples for an honest file, and no frame read
// past what the header promises for one whose frames disagree with it.
#include "media/AppAudioFormats.h"
#include "media/CheckedFlacAudioFormat.h"
#include "tests/support/SplicedFlac.h"

#include <gtest/gtest.h>

namespace
{
std::unique_ptr<juce::AudioFormatReader> openWith (juce::AudioFormat& format, const juce::MemoryBlock& bytes)
{
    return std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
}

std::vector<int> readInts (juce::AudioFormatReader& r, juce::int64 start, int n, bool* ok = nullptr)
{
    std::vector<std::vector<int>> ch (r.numChannels, std::vector<int> ((size_t) n, 12345));
    std::vector<int*> ptrs;
    for (auto& c : ch) ptrs.push_back (c.data());
    const bool read = r.read (ptrs.data(), (int) ptrs.size(), start, n, false);
    if (ok != nullptr) *ok = read;
    std::vector<int> all;
    for (auto& c : ch) all.insert (all.end(), c.begin(), c.end());
    return all;
}
} // namespace

// Whole reads, reads in odd steps, seeks backwards and forwards, past the end: every sample
// the framework's reader gives.
TEST (CheckedFlac, GivesTheFrameworksSamples)
{
    struct Row { int channels, frames, block, bits; };
    for (const Row row : { Row { 2, 10000, 1024, 16 }, Row { 1, 5000, 4096, 16 }, Row { 2, 7000, 576, 24 }, Row { 6, 3000, 1152, 8 } })
    {
        SCOPED_TRACE (testing::Message() << row.channels << " ch " << row.bits << " bit, block " << row.block);
        const auto flac = encodeFlac (row.channels, row.frames, row.block, row.bits);
        juce::FlacAudioFormat theirs;
        corvantix::CheckedFlacAudioFormat ours;
        auto a = openWith (theirs, flac.bytes);
        auto b = openWith (ours, flac.bytes);
        ASSERT_NE (a, nullptr);
        ASSERT_NE (b, nullptr);
        EXPECT_EQ (a->numChannels, b->numChannels);
        EXPECT_EQ (a->lengthInSamples, b->lengthInSamples);
        EXPECT_EQ (a->bitsPerSample, b->bitsPerSample);
        EXPECT_EQ (a->sampleRate, b->sampleRate);
        EXPECT_FALSE (b->usesFloatingPointData);
        for (const auto& [start, n] : std::vector<std::pair<juce::int64, int>> { { 0, row.frames }, { 1000, 333 }, { 1333, 1 }, { 17, 2500 },
                                                                               { row.frames - 10, 100 }, { 2999, 1 }, { 0, 600 } })
        {
            SCOPED_TRACE (testing::Message() << "from " << start << " for " << n);
            bool ok = false;
            EXPECT_EQ (readInts (*a, start, n), readInts (*b, start, n, &ok));
            EXPECT_TRUE (ok);
        }
    }
}

// A frame with fewer channels than the header: refused when it opens if it is near the start,
// and a read that reaches a later one fails there with silence instead of reading channels the
// frame does not have. Through the program's formats, from memory and from a file.
TEST (CheckedFlac, AFrameWithFewerChannelsIsNeverRead)
{
    juce::AudioFormatManager formats;
    corvantix::registerAppAudioFormats (formats);
    const auto early = flacWithAMonoFrame (40 * 1024, 3);
    EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (early, false))),
               nullptr);
    juce::TemporaryFile tmp (".flac");
    ASSERT_TRUE (tmp.getFile().replaceWithData (early.getData(), early.getSize()));
    EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (tmp.getFile())), nullptr);

    const juce::File saved (juce::String (CORVANTIX_AUDIO_CORPUS) + "/flac-frame-channels-differ.flac");
    ASSERT_TRUE (saved.existsAsFile());
    EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (saved)), nullptr);

    const auto late = flacWithAMonoFrame (40 * 1024, 30);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (late, false)));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    bool ok = true;
    const auto before = readInts (*reader, 0, 30 * 1024, &ok);
    EXPECT_TRUE (ok);
    EXPECT_EQ (before[1], splicedFlacSample (0, 1, 16) << 16);
    const auto across = readInts (*reader, 29 * 1024, 4096, &ok);
    EXPECT_FALSE (ok);
    for (size_t i = 1024; i < 4096; ++i)
        ASSERT_EQ (across[i], 0) << i;
    // It stays refused, seek or not.
    readInts (*reader, 0, 100, &ok);
    EXPECT_FALSE (ok);
}

// A length the file's size cannot hold is a lie: refused before anything is sized by it.
TEST (CheckedFlac, ALengthBeyondTheFilesSizeIsRefused)
{
    juce::AudioFormatManager formats;
    corvantix::registerAppAudioFormats (formats);
    for (const char* name : { "flac-claims-2p29-frames.flac", "flac-claims-2p34-frames.flac" })
    {
        SCOPED_TRACE (name);
        const juce::File f (juce::String (CORVANTIX_AUDIO_CORPUS) + "/" + name);
        ASSERT_TRUE (f.existsAsFile());
        EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (f)), nullptr);
    }
}
