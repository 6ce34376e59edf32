// The transcoder's FLAC holds the samples the framework's own FLAC writer made of the same
// source on the road imports have always taken (its reader, its resampler, the fades, the
// framework's float-to-integer rounding), and the flac tool accepts it, MD5 included.
#include "core/audio/TrimPlan.h"
#include "media/AppAudioFormats.h"
#include "media/Transcoder.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
// One source file and how it is imported: trims in seconds, fades in milliseconds. A trimEnd of
// zero does not cut at the start, as untrimmed rows must still give more than 65,536 frames.
struct Row
{
    const char* name;
    double rate;
    int bits, channels;
    double seconds;
    double trimStart = 0, trimEnd = 0, fadeMs = 0;
    bool floats = false;
};

/** Noise under a tone per channel, near full scale with a few clipped peaks, so rounding,
    clipping and channel order all show in the samples. */
juce::File writeSource (const juce::File& f, const Row& r)
{
    std::unique_ptr<juce::AudioFormatWriter> w (
        juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (f), r.rate, (unsigned) r.channels, r.bits, {}, 0));
    const int frames = (int) (r.seconds * r.rate);
    juce::AudioBuffer<float> b (r.channels, frames);
    // A seed taken from the row makes the noise repeat on each run: stereo at 24 bits uses 2024.
    juce::Random random (r.channels * 1000 + r.bits);
    for (int c = 0; c < r.channels; ++c)
        for (int i = 0; i < frames; ++i)
            b.setSample (c, i, 0.9f * std::sin (0.013f * (float) i * (float) (c + 1)) + 0.15f * (random.nextFloat() - 0.5f));
    w->writeFromAudioSampleBuffer (b, 0, frames);
    return f;
}

/** The framework's FLAC writer fed as imports fed it: straight from the reader, or through the
    fades and the resampler in blocks of 65,536 frames. */
juce::File writeReference (juce::AudioFormatManager& formats, const juce::File& source, const juce::File& out, const Row& r)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (source));
    const auto plan = corvantix::audio::planificarRecorte (reader->lengthInSamples, reader->sampleRate, 44100.0, r.trimStart, r.trimEnd, r.fadeMs);
    auto stream = std::make_unique<juce::FileOutputStream> (out);
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::FlacAudioFormat().createWriterFor (stream.get(), 44100.0, (unsigned) r.channels, 16, {}, 5));
    // The writer now owns the stream, so the pointer lets go of it to avoid a second delete.
    stream.release();
    constexpr int block = 65536;
    juce::AudioBuffer<float> buffer (r.channels, block);
    const bool fades = plan.fundidoEntrada > 0 || plan.fundidoSalida > 0;
    if (std::abs (reader->sampleRate - 44100.0) > 1.0)
    {
        // The false leaves the reader with its unique_ptr, which is declared earlier and so
        // outlives this source.
        juce::AudioFormatReaderSource src (reader.get(), false);
        juce::ResamplingAudioSource resampler (&src, false, r.channels);
        resampler.setResamplingRatio (reader->sampleRate / 44100.0);
        resampler.prepareToPlay (block, 44100.0);
        // The seek comes after prepareToPlay, and the flush drops what the resampler holds, so its
        // first output is made from the trimmed start and not from older samples.
        if (plan.inicio > 0)
        {
            src.setNextReadPosition (plan.inicio);
            resampler.flushBuffers();
        }
        // Counts output frames here, while the branch without resampling counts source frames.
        // Four seconds at 48 kHz are 192,000 source frames but 176,400 output frames, written as
        // 65,536, 65,536 and 45,328.
        for (juce::int64 done = 0; done < plan.largoSalida;)
        {
            const int n = (int) juce::jmin<juce::int64> (block, plan.largoSalida - done);
            buffer.clear();
            juce::AudioSourceChannelInfo info (&buffer, 0, n);
            resampler.getNextAudioBlock (info);
            // The fades get the block's position and the total length, so a ramp that crosses a
            // block boundary goes on where it stopped.
            corvantix::audio::aplicarFundidos (buffer.getArrayOfWritePointers(), r.channels, n, done, plan.largoSalida, plan.fundidoEntrada, plan.fundidoSalida);
            writer->writeFromAudioSampleBuffer (buffer, 0, n);
            done += n;
        }
    }
    else
    {
        for (juce::int64 done = 0; done < plan.largoFuente;)
        {
            const int n = (int) juce::jmin<juce::int64> (block, plan.largoFuente - done);
            if (fades)
            {
                reader->read (&buffer, 0, n, plan.inicio + done, true, true);
                corvantix::audio::aplicarFundidos (buffer.getArrayOfWritePointers(), r.channels, n, done, plan.largoFuente, plan.fundidoEntrada, plan.fundidoSalida);
                writer->writeFromAudioSampleBuffer (buffer, 0, n);
            }
            else
                writer->writeFromAudioReader (*reader, plan.inicio + done, n);
            done += n;
        }
    }
    // The writer is destroyed on return, which completes the FLAC file before the caller opens it.
    return out;
}

// Reads the samples as integers, so a difference of one step cannot be lost in a float conversion.
// If no reader opens, the buffer is empty and bits and rate keep the caller's values.
juce::AudioBuffer<int> decoded (juce::AudioFormatManager& formats, const juce::File& f, int& bits, double& rate)
{
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
    if (reader == nullptr)
        return {};
    bits = (int) reader->bitsPerSample;
    rate = reader->sampleRate;
    juce::AudioBuffer<int> b ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (b.getArrayOfWritePointers(), b.getNumChannels(), 0, b.getNumSamples(), false);
    return b;
}

/** A transcoder writing under a scratch root, one import at a time. */
class TranscoderOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir.createDirectory();
        corvantix::registerAppAudioFormats (formats);
    }
    void TearDown() override
    {
        // Goes before the folder it writes under, and before the members its callbacks use.
        transcoder.reset();
        dir.deleteRecursively();
    }

    /** Imports the file from its path and waits for its answer. */
    juce::var import (const juce::File& source, const juce::String& trackId, const Row& r)
    {
        corvantix::media::TranscodeJob job;
        job.id = trackId;
        job.trackId = trackId;
        job.filename = source.getFileName();
        job.sourcePath = source.getFullPathName();
        job.trimStartSec = r.trimStart;
        job.trimEndSec = r.trimEnd;
        job.fadeMs = r.fadeMs;
        transcoder->enqueue (std::move (job));
        // The event resets itself when a wait succeeds, so each import waits for its own answer.
        // After two minutes without one the expectation fails and the previous result is returned,
        // which is why imports must run one at a time.
        EXPECT_TRUE (done.wait (120000));
        return result;
    }

    juce::File dir = uniqueTempFolder ("cx-transcode-out");
    juce::AudioFormatManager formats;
    juce::WaitableEvent done;
    juce::var result;
    // Declared last on purpose: it takes formats by reference and its callbacks use done, result
    // and dir, so those must be built before it and destroyed after it.
    std::unique_ptr<corvantix::media::Transcoder> transcoder = std::make_unique<corvantix::media::Transcoder> (
        formats,
        [this] (const juce::var& m) {
            if (m["action"].toString() == "TRANSCODE_COMPLETE")
            {
                // Stored before the signal, so the thread that wakes finds the new answer. Failed
                // imports arrive by this same action, with transcoded false.
                result = m;
                done.signal();
            }
        },
        [this] { return dir.getChildFile ("root"); });
};
} // namespace

TEST_F (TranscoderOutput, DecodesToTheSamplesOfTheFrameworksWriterAndPassesTheFlacTool)
{
    const Row rows[] = {
        { "44.1 kHz 16-bit stereo", 44100, 16, 2, 4.0 },
        { "44.1 kHz 16-bit mono", 44100, 16, 1, 4.0 },
        { "44.1 kHz 24-bit six channels", 44100, 24, 6, 3.0 },
        { "44.1 kHz 32-bit float stereo", 44100, 32, 2, 3.0, 0, 0, 0, true },
        { "48 kHz 24-bit stereo", 48000, 24, 2, 4.0 },
        { "48 kHz 16-bit mono", 48000, 16, 1, 3.0 },
        { "96 kHz 24-bit stereo", 96000, 24, 2, 3.0 },
        { "96 kHz 16-bit six channels", 96000, 16, 6, 2.0 },
        { "44.1 kHz 16-bit stereo trimmed with fades", 44100, 16, 2, 5.0, 0.5, 4.2, 300 },
        { "48 kHz 24-bit stereo trimmed with fades", 48000, 24, 2, 5.0, 0.7, 4.0, 250 },
    };
    int k = 0;
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.name);
        // The label in the table must agree with the depth, since the 32-bit WAV sources are the
        // float ones.
        ASSERT_EQ (r.floats, r.bits == 32);
        const auto source = writeSource (dir.getChildFile ("src" + juce::String (k) + ".wav"), r);
        import (source, "t" + juce::String (k++), r);
        ASSERT_TRUE ((bool) result["transcoded"]) << result["error"].toString();
        const juce::File ours (result["path"].toString());
        const auto reference = writeReference (formats, source, dir.getChildFile ("ref" + juce::String (k) + ".flac"), r);

        int oursBits = 0, refBits = 0;
        double oursRate = 0, refRate = 0;
        const auto a = decoded (formats, ours, oursBits, oursRate);
        const auto b = decoded (formats, reference, refBits, refRate);
        EXPECT_EQ (oursBits, 16);
        EXPECT_EQ (oursRate, 44100.0);
        ASSERT_EQ (a.getNumChannels(), r.channels);
        ASSERT_EQ (a.getNumChannels(), b.getNumChannels());
        ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
        // More than one 65,536-frame block, so a fault at a block boundary would show. The
        // shortest row, two seconds, gives 88,200 frames.
        ASSERT_GT (a.getNumSamples(), 65536);
        // Counted first and checked once, so a mismatch reports one number instead of a failure
        // per sample.
        juce::int64 differing = 0;
        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                differing += a.getSample (c, i) != b.getSample (c, i) ? 1 : 0;
        EXPECT_EQ (differing, 0);
        // Needs the flac program on the path. The single quotes keep a folder name with spaces as
        // one argument.
        EXPECT_EQ (std::system (("flac -t -s '" + ours.getFullPathName() + "'").toRawUTF8()), 0);
    }
}

// A block the disk refuses fails the file before its rename: the library's good file of the
// same name stays whole and no partial file is left.
TEST_F (TranscoderOutput, AWriteTheDiskRefusesLeavesTheGoodFile)
{
    const Row row { "48 kHz stereo", 48000, 24, 2, 6.0 };
    const auto source = writeSource (dir.getChildFile ("song.wav"), row);
    ASSERT_TRUE ((bool) import (source, "t", row)["transcoded"]);
    // Taken now because the next import overwrites result.
    const juce::File good (result["path"].toString());
    juce::MemoryBlock before;
    ASSERT_TRUE (good.loadFileAsData (before));
    ASSERT_GT (before.getSize(), (size_t) 200000);
    {
        // Set after the source is written, since that file is about 1.7 MB and would itself hit
        // the limit. The good file was checked to be over 200,000 bytes, so a repeat is stopped at
        // 100,000 partway through. The brace lifts the limit before the checks below.
        const FileSizeLimit full (100000);
        const auto refused = import (source, "t", row);
        EXPECT_FALSE ((bool) refused["transcoded"]);
        EXPECT_TRUE (refused["error"].toString().startsWith ("Transcode fallback: write_failed")) << refused["error"].toString();
    }
    juce::MemoryBlock after;
    ASSERT_TRUE (good.loadFileAsData (after));
    EXPECT_TRUE (after == before);
    EXPECT_EQ (good.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*.part").size(), 0);
}
