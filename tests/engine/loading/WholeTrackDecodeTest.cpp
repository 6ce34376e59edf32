// A whole 16-bit track decoded for memory: the direct FLAC path must give exactly the samples
// the framework's reader gives, lead pad, a short file and other formats included.
#include "engine/loading/FlacToInt16.h"
#include "media/LeadPadReader.h"
#include "engine/loading/SongLoader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sys/resource.h>

using namespace corvantix::loading;

namespace
{
    struct Case
    {
        const char* name;
        const char* soxArgs;     // how the file is made
        const char* extension;
        double padSeconds;
        juce::int64 cutBytes;    // bytes taken off the end: a file shorter than its header says
    };

    juce::File makeFile (const juce::File& dir, const Case& c)
    {
        const auto f = dir.getChildFile (juce::String (c.name) + c.extension);
        const auto cmd = juce::String ("sox -n -r 44100 ") + c.soxArgs + " '" + f.getFullPathName() + "' synth 2.3 sine 300:900 gain -3";
        EXPECT_EQ (std::system (cmd.toRawUTF8()), 0) << cmd;
        if (c.cutBytes > 0)
        {
            juce::MemoryBlock data;
            f.loadFileAsData (data);
            data.setSize (data.getSize() - (size_t) c.cutBytes);
            f.replaceWithData (data.getData(), data.getSize());
        }
        return f;
    }

    std::unique_ptr<juce::AudioFormatReader> open (juce::AudioFormatManager& formats, const juce::File& f, double pad)
    {
        return wrapWithLeadPad (std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (f)), pad);
    }
}

TEST (WholeTrackDecode, GivesTheReadersSamplesExactly)
{
    const Case cases[] = {
        { "stereo16", "-c 2 -b 16", ".flac", 0.0, 0 },
        { "stereo16pad", "-c 2 -b 16", ".flac", 0.25, 0 },
        { "mono16pad", "-c 1 -b 16", ".flac", 0.5, 0 },
        { "stereo8", "-c 2 -b 8", ".flac", 0.1, 0 },
        { "short16", "-c 2 -b 16", ".flac", 0.1, 20000 },
        { "plainwav", "-c 2 -b 16", ".wav", 0.1, 0 },
    };
    juce::TemporaryFile tmp;
    const auto dir = tmp.getFile();
    dir.createDirectory();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto f = makeFile (dir, c);
        auto reference = open (formats, f, c.padSeconds);
        ASSERT_NE (reference, nullptr);
        std::vector<Int16Channel> expected;
        for (unsigned ch = 0; ch < reference->numChannels; ++ch) expected.emplace_back (reference->lengthInSamples);
        ASSERT_TRUE (SongLoader::readToInt16Chunked (reference.get(), expected, nullptr, 4096));

        auto reader = open (formats, f, c.padSeconds);
        std::vector<Int16Channel> got;
        ASSERT_TRUE (SongLoader::decodeWholeToInt16 (*reader, "file://" + f.getFullPathName(), got, nullptr, 4096));
        ASSERT_EQ (got.size(), expected.size());
        for (size_t ch = 0; ch < got.size(); ++ch)
        {
            ASSERT_EQ (got[ch].largo, expected[ch].largo);
            for (juce::int64 i = 0; i < got[ch].largo; ++i)
                if (got[ch].datos[(size_t) i] != expected[ch].datos[(size_t) i])
                    FAIL() << "channel " << ch << " frame " << i << ": " << got[ch].datos[(size_t) i] << " != " << expected[ch].datos[(size_t) i];
        }
    }
    dir.deleteRecursively();
}

TEST (WholeTrackDecode, StopsWhenItsThreadMustExit)
{
    juce::TemporaryFile tmp (".flac");
    ASSERT_EQ (std::system (("sox -n -r 44100 -c 2 -b 16 '" + tmp.getFile().getFullPathName() + "' synth 3 sine 440").toRawUTF8()), 0);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto reader = open (formats, tmp.getFile(), 0.0);
    struct Exiting : juce::Thread
    {
        Exiting() : juce::Thread ("exiting") {}
        void run() override {}
    } thread;
    thread.signalThreadShouldExit();
    std::vector<Int16Channel> got;
    EXPECT_FALSE (SongLoader::decodeWholeToInt16 (*reader, tmp.getFile().getFullPathName(), got, &thread, 4096));
}

// A header may claim any length; a file holds at most so many frames per byte. A 10 KB file
// that claims 2^29 or 2^34 frames is refused by both decodes, without allocating for them.
TEST (WholeTrackDecode, AFlacLongerThanItsSizeCanHoldIsRefused)
{
    EXPECT_TRUE (flacLengthFitsTheFile (5462 * 100, 100));
    EXPECT_FALSE (flacLengthFitsTheFile (5462 * 101, 100));
    EXPECT_FALSE (flacLengthFitsTheFile (1LL << 34, 9898));
    EXPECT_FALSE (flacLengthFitsTheFile (-1, 9898));

    const auto peakKiB = []
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return usage.ru_maxrss;
    };
    const auto before = peakKiB();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (const char* name : { "flac-claims-2p29-frames.flac", "flac-claims-2p34-frames.flac" })
    {
        SCOPED_TRACE (name);
        const juce::File f (juce::String (CORVANTIX_AUDIO_CORPUS) + "/" + name);
        ASSERT_TRUE (f.existsAsFile());
        std::vector<Int16Channel> got;
        EXPECT_FALSE (decodeFlacToInt16 (f, 0, got, [] { return false; }));
        if (auto reader = open (formats, f, 0.0))
        {
            // The framework's reader may find the real length by scanning (its header field is
            // cut to 32 bits); then the track is what the file holds.
            got.clear();
            if (SongLoader::decodeWholeToInt16 (*reader, "file://" + f.getFullPathName(), got, nullptr, 4096))
            {
                ASSERT_FALSE (got.empty());
                EXPECT_TRUE (flacLengthFitsTheFile (got.front().largo, f.getSize())) << got.front().largo;
            }
        }
    }
    EXPECT_LT (peakKiB() - before, 100 * 1024) << "peak memory grew by " << (peakKiB() - before) / 1024 << " MiB";
}

// A frame with other channels or bits than the header: the loader's decode says so and the
// track is refused, never handed to the framework's reader, which reads the header's channels.
TEST (WholeTrackDecode, AFlacWhoseFramesDisagreeWithItsHeaderIsRefused)
{
    const juce::File f (juce::String (CORVANTIX_AUDIO_CORPUS) + "/flac-frame-channels-differ.flac");
    ASSERT_TRUE (f.existsAsFile());
    std::vector<Int16Channel> got;
    bool disagree = false;
    EXPECT_FALSE (decodeFlacToInt16 (f, 0, got, [] { return false; }, &disagree));
    EXPECT_TRUE (disagree);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto reader = open (formats, f, 0.0);
    ASSERT_NE (reader, nullptr);
    got.clear();
    EXPECT_FALSE (SongLoader::decodeWholeToInt16 (*reader, "file://" + f.getFullPathName(), got, nullptr, 4096));
}

// Silence compresses to a few bytes a second, past what the decode takes at the header's word:
// the channels grow as the frames arrive and end as the reader's, pad and length included.
TEST (WholeTrackDecode, ChannelsGrowAsFramesArriveWhereTheHeaderClaimsALot)
{
    juce::TemporaryFile tmp (".flac");
    const auto f = tmp.getFile();
    ASSERT_EQ (std::system (("sox -D -n -r 44100 -c 2 -b 16 '" + f.getFullPathName() + "' trim 0 40").toRawUTF8()), 0);
    ASSERT_GT (44100 * 40 / f.getSize(), 8) << "the file is not small enough to grow into";
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto reader = open (formats, f, 0.3);
    ASSERT_NE (reader, nullptr);
    std::vector<Int16Channel> got;
    ASSERT_TRUE (SongLoader::decodeWholeToInt16 (*reader, "file://" + f.getFullPathName(), got, nullptr, 4096));
    ASSERT_EQ (got.size(), 2u);
    for (const auto& ch : got)
    {
        ASSERT_EQ (ch.largo, reader->lengthInSamples);
        EXPECT_TRUE (std::all_of (ch.datos.get(), ch.datos.get() + ch.largo, [] (int16_t v) { return v == 0; }));
    }
}
