// Files that once crashed, hung or exhausted a reader, and WAV chunks that lie about their
// sizes: each opens with what it really holds or is refused, in bounded time and memory.
#include "media/AppAudioFormats.h"
#include "media/CheckedAiffAudioFormat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>

namespace
{
// Highest resident size of the process so far, which does not go down when memory is freed. Linux
// reports it in KiB.
long peakKiB()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

juce::MemoryBlock bytesOf (const std::filesystem::path& path)
{
    juce::MemoryBlock bytes;
    juce::File (path.string()).loadFileAsData (bytes);
    return bytes;
}

// Writes the declared size apart from the real one, so a chunk can claim far more than it holds.
// RIFF pads an odd body with one byte outside the size, so the next chunk starts at an even
// offset.
void appendChunk (juce::MemoryOutputStream& out, const char* id, juce::uint32 declared, const void* body, size_t size)
{
    out.write (id, 4);
    out.writeInt ((int) declared);
    out.write (body, size);
    if (size % 2 != 0)
        out.writeByte (0);
}

/** A 16-bit PCM WAV of `frames` frames (a ramp), with `extra` chunks before and after its data. */
juce::MemoryBlock wav (int channels, int frames, std::function<void (juce::MemoryOutputStream&)> before,
                       std::function<void (juce::MemoryOutputStream&)> after, bool extensible = false, juce::uint32 mask = 3)
{
    juce::MemoryOutputStream body;
    body.write ("WAVE", 4);
    juce::MemoryOutputStream fmt;
    fmt.writeShort (extensible ? (short) 0xfffe : (short) 1);
    fmt.writeShort ((short) channels);
    fmt.writeInt (44100);
    fmt.writeInt (44100 * channels * 2);
    fmt.writeShort ((short) (channels * 2));
    fmt.writeShort (16);
    if (extensible)
    {
        // Bytes of the extension that follow: 2 for the valid bits, 4 for the speaker mask and 16
        // for the subformat, 22 in total. The chunk grows from 16 bytes to 40.
        fmt.writeShort (22);
        fmt.writeShort (16);
        fmt.writeInt ((int) mask);
        const unsigned char pcm[16] = { 1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        fmt.write (pcm, 16);
    }
    appendChunk (body, "fmt ", (juce::uint32) fmt.getDataSize(), fmt.getData(), fmt.getDataSize());
    if (before)
        before (body);
    juce::MemoryOutputStream data;
    // The ramp runs across the interleaved samples, so frame 1 of the first channel holds channels
    // * 7. The tests use this to know a sample's exact value.
    for (int i = 0; i < frames * channels; ++i)
        data.writeShort ((short) (i * 7));
    appendChunk (body, "data", (juce::uint32) data.getDataSize(), data.getData(), data.getDataSize());
    if (after)
        after (body);
    juce::MemoryOutputStream file;
    file.write ("RIFF", 4);
    // The RIFF size counts the WAVE tag and the chunks but not these first 8 bytes, which is why
    // WAVE was written into the body.
    file.writeInt ((int) body.getDataSize());
    file.write (body.getData(), body.getDataSize());
    return file.getMemoryBlock();
}

class UntrustedAudioFiles : public ::testing::Test
{
protected:
    void SetUp() override { corvantix::registerAppAudioFormats (formats); }

    // The stream reads the block in place, so a caller that reads samples must keep the block
    // alive as long as the reader. Tests that pass a temporary look only at fields filled in at
    // open. A refused file gives a null pointer.
    std::unique_ptr<juce::AudioFormatReader> open (const juce::MemoryBlock& bytes)
    {
        return std::unique_ptr<juce::AudioFormatReader> (
            formats.createReaderFor (std::make_unique<juce::MemoryInputStream> (bytes, false)));
    }

    juce::AudioFormatManager formats;
};
} // namespace

TEST_F (UntrustedAudioFiles, LyingWavChunksAreSkippedAndTheSamplesStayExact)
{
    // These 36 bytes stand where a smpl chunk keeps its fixed fields. Taken at its word, the loop
    // count would be 0xffffffff, and the declared 0x50000000 bytes are about 1.34 GB in a file of
    // a few kilobytes.
    const std::string loops (36, '\xff');
    const auto smplOfAGigabyte = [&] (juce::MemoryOutputStream& out) { appendChunk (out, "smpl", 0x50000000u, loops.data(), loops.size()); };
    const auto listAndCue = [&] (juce::MemoryOutputStream& out)
    {
        appendChunk (out, "LIST", 0x7ffffff0u, "INFOINAM", 8);
        appendChunk (out, "cue ", 0xfffffff0u, loops.data(), 8);
    };
    struct Row { const char* name; juce::MemoryBlock bytes; int channels; juce::int64 frames; };
    const std::vector<Row> rows {
        { "plain", wav (2, 1000, {}, {}), 2, 1000 },
        { "smpl of 1.3 GB after the data", wav (2, 1000, {}, smplOfAGigabyte), 2, 1000 },
        { "smpl of 1.3 GB before the data", wav (1, 999, smplOfAGigabyte, {}), 1, 0 },
        { "LIST and cue past the end", wav (2, 1000, {}, listAndCue), 2, 1000 },
        { "every speaker bit set", wav (2, 1000, {}, {}, true, 0xffffffffu), 2, 1000 },
        { "speaker bits past the defined ones", wav (2, 1000, {}, {}, true, 0x80000003u), 2, 1000 },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto started = std::chrono::steady_clock::now();
        auto reader = open (row.bytes);
        if (row.frames == 0)
        {
            // A metadata chunk that claims more than the file holds hides the data behind it.
            EXPECT_TRUE (reader == nullptr || reader->lengthInSamples == 0);
            continue;
        }
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int) reader->numChannels, row.channels);
        EXPECT_EQ (reader->lengthInSamples, row.frames);
        // The lying smpl chunk must be dropped whole: a loop count in the metadata would mean that
        // its fields had been believed.
        EXPECT_FALSE (reader->metadataValues.containsKey ("NumSampleLoops"));
        juce::AudioBuffer<float> got (row.channels, (int) row.frames);
        ASSERT_TRUE (reader->read (&got, 0, (int) row.frames, 0, true, true));
        // Frame 1 of the first channel is ramp value 14 in stereo, so 14 / 32768 shows that
        // reading began at the true start of the data.
        EXPECT_FLOAT_EQ (got.getSample (0, 1), (float) (row.channels * 7) / 32768.0f);
        EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (2));
    }
}

TEST_F (UntrustedAudioFiles, ADataChunkLongerThanTheFileEndsWhereTheFileEnds)
{
    auto bytes = wav (2, 1000, {}, {});
    // The data chunk's size field: 12 (RIFF head) + 8 + 16 (fmt) + 4 ("data").
    const juce::uint32 claimed = 0xfffffff0u;
    // Claims almost 4 GB where 4000 bytes follow. At 4 bytes a frame the length must come from
    // what is present, 1000 frames.
    std::memcpy (static_cast<char*> (bytes.getData()) + 12 + 8 + 16 + 4, &claimed, 4);
    auto reader = open (bytes);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 1000);
}

TEST_F (UntrustedAudioFiles, EachSavedReproducerOpensBoundedOrIsRefused)
{
    const auto before = peakKiB();
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator (CORVANTIX_AUDIO_CORPUS))
    {
        const auto name = entry.path().filename().string();
        SCOPED_TRACE (name);
        auto bytes = bytesOf (entry.path());
        if (entry.path().extension() == ".fuzzinput")
            bytes.removeSection (0, 1);   // the harness's mode byte
        const auto started = std::chrono::steady_clock::now();
        // Refusal is a good outcome too. The checks inside apply to files that do open, and the
        // time limit below covers both cases.
        if (auto reader = open (bytes))
        {
            ASSERT_GT (reader->numChannels, 0u);
            ASSERT_LE (reader->numChannels, 8u);
            // Caps the read at 1,048,576 frames, so a header that claims a huge length cannot make
            // the test's own buffer exhaust memory. With the 8 channels allowed above, the buffer
            // stays within 32 MiB.
            const auto frames = (int) std::min<juce::int64> (reader->lengthInSamples, 1 << 20);
            juce::AudioBuffer<float> all ((int) reader->numChannels, std::max (frames, 1));
            reader->read (&all, 0, frames, 0, true, true);
            for (int c = 0; c < all.getNumChannels(); ++c)
                for (int i = 0; i < frames; ++i)
                    ASSERT_TRUE (std::isfinite (all.getSample (c, i))) << c << " " << i;
            // Uncompressed samples cannot take more bytes than the file has, so a WAV's claimed
            // length is held to the file size. Compressed formats rightly decode to more than they
            // store, so files without these name prefixes skip the check.
            if (name.rfind ("wav-", 0) == 0 || name.rfind ("formats-wav", 0) == 0)
            {
                EXPECT_LE (reader->lengthInSamples * reader->numChannels * reader->bitsPerSample / 8, (juce::int64) bytes.getSize());
            }
        }
        EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (5));
        ++files;
    }
    // Keeps an almost empty corpus folder from passing with nothing tested.
    EXPECT_GE (files, 5);
    // Compares two high-water marks: a peak already reached by an earlier test hides growth below
    // it, so this bounds new growth only. The limit is 300 MiB, given in KiB.
    EXPECT_LT (peakKiB() - before, 300 * 1024) << "peak memory grew by " << (peakKiB() - before) / 1024 << " MiB";
}

TEST_F (UntrustedAudioFiles, AnAdtsStreamThatTurnsMonoKeepsItsDeclaredChannels)
{
    const auto bytes = bytesOf (std::filesystem::path (CORVANTIX_AUDIO_CORPUS) / "aac-adts-channel-change.aac");
    auto reader = open (bytes);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    ASSERT_GT (reader->lengthInSamples, 0);
    juce::AudioBuffer<float> all (2, (int) reader->lengthInSamples);
    ASSERT_TRUE (reader->read (&all, 0, (int) reader->lengthInSamples, 0, true, true));
    // Read again from the middle: the mono frames give both channels the same samples.
    juce::AudioBuffer<float> again (2, 1024);
    EXPECT_TRUE (reader->read (&again, 0, 1024, reader->lengthInSamples / 2, true, true));
}

TEST_F (UntrustedAudioFiles, AChannelCountNoStageFileHasIsRefusedAtOpen)
{
    // The framework's readers never move forward once a frame outgrows their buffer: such a file
    // must not reach a reader that anyone then reads from.
    struct Row { int channels; bool opens; };
    // 256 channels is the last count accepted and 257 the first refused. One frame is enough,
    // because the refusal depends on the channel count and not on the length.
    for (const auto& row : { Row { 1, true }, Row { 256, true }, Row { 257, false }, Row { 2881, false } })
    {
        SCOPED_TRACE (row.channels);
        const auto reader = open (wav (row.channels, 1, {}, {}));
        EXPECT_EQ (reader != nullptr, row.opens);
        if (reader != nullptr)
        {
            EXPECT_EQ ((int) reader->numChannels, row.channels);
        }
    }
    for (const char* name : { "wav-2881ch-1frame.wav", "aiff-25697ch-hang.aif" })
    {
        SCOPED_TRACE (name);
        const juce::File file (juce::String (CORVANTIX_AUDIO_CORPUS) + "/" + name);
        ASSERT_TRUE (file.existsAsFile());
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)), nullptr);
        // By a format found for the name, and memory-mapped as well.
        auto* format = formats.findFormatForFileExtension (file.getFileExtension());
        ASSERT_NE (format, nullptr);
        // Asking the format directly goes past the manager, so the refusal must live in the format
        // itself. With true it also deletes the stream it refuses, which is why the raw new is not
        // kept.
        EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (format->createReaderFor (new juce::FileInputStream (file), true)), nullptr);
        EXPECT_EQ (std::unique_ptr<juce::MemoryMappedAudioFormatReader> (format->createMemoryMappedReader (file)), nullptr);
        EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (5));
    }
}

namespace
{
/** A 16-bit mono AIFF of four frames with a marker chunk of `markers` and a comment chunk of
    `comments` entries, each declared count as given. */
juce::MemoryBlock aiffWithNotes (int markers, int comments, int declaredMarkers, int declaredComments)
{
    juce::MemoryOutputStream body;
    body.write ("AIFF", 4);
    // Writes the chunk's true byte size, big-endian as AIFF requires. The lie in these files is
    // therefore only the entry count inside the body, never the chunk size.
    auto chunk = [&body] (const char* id, const juce::MemoryOutputStream& data)
    {
        body.write (id, 4);
        body.writeIntBigEndian ((int) data.getDataSize());
        body.write (data.getData(), data.getDataSize());
        if (data.getDataSize() % 2 != 0)
            body.writeByte (0);
    };
    juce::MemoryOutputStream comm;
    comm.writeShortBigEndian (1);
    comm.writeIntBigEndian (4);
    comm.writeShortBigEndian (16);
    const unsigned char rate[] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };   // 44,100
    comm.write (rate, sizeof (rate));
    chunk ("COMM", comm);
    juce::MemoryOutputStream mark;
    // The cast keeps the low 16 bits, so 65535 is stored as 0xFFFF, the largest count the field
    // can declare.
    mark.writeShortBigEndian ((short) declaredMarkers);
    for (int i = 0; i < markers; ++i)
    {
        // Each marker takes 8 bytes: a 2-byte id, a 4-byte position, and a one-letter name with
        // its length byte. Two markers and the count make an 18-byte chunk.
        mark.writeShortBigEndian ((short) (i + 1));
        mark.writeIntBigEndian (i);
        mark.writeByte (1);
        mark.writeByte ('A');
    }
    chunk ("MARK", mark);
    juce::MemoryOutputStream comt;
    comt.writeShortBigEndian ((short) declaredComments);
    for (int i = 0; i < comments; ++i)
    {
        // Each comment takes 10 bytes: time stamp, marker id, text length and two letters.
        comt.writeIntBigEndian (0);
        comt.writeShortBigEndian (0);
        comt.writeShortBigEndian (2);
        comt.write ("hi", 2);
    }
    chunk ("COMT", comt);
    juce::MemoryOutputStream ssnd;
    ssnd.writeIntBigEndian (0);
    ssnd.writeIntBigEndian (0);
    for (int i = 0; i < 4; ++i)
        ssnd.writeShortBigEndian ((short) (1000 * i));
    chunk ("SSND", ssnd);

    juce::MemoryOutputStream file;
    file.write ("FORM", 4);
    file.writeIntBigEndian ((int) body.getDataSize());
    file.write (body.getData(), body.getDataSize());
    return file.getMemoryBlock();
}
} // namespace

// The framework's AIFF reader walks every marker and comment a chunk declares, one short read
// past the file's end after another (65,535 of them for a 49-byte file): a count the chunk's
// bytes cannot hold is refused at open, by every road a file is opened; true counts open.
TEST_F (UntrustedAudioFiles, AnAiffDeclaringMoreNotesThanItHoldsIsRefusedAtOpen)
{
    for (const char* name : { "aiff-comt-49B.aif", "aiff-comt-67B.aif" })
    {
        SCOPED_TRACE (name);
        const juce::File file (juce::String (CORVANTIX_AUDIO_CORPUS) + "/" + name);
        ASSERT_TRUE (file.existsAsFile());
        auto* format = formats.findFormatForFileExtension (file.getFileExtension());
        ASSERT_NE (format, nullptr);
        juce::FileInputStream in (file);
        EXPECT_FALSE (corvantix::CheckedAiffAudioFormat::declaredCountsFit (in));
        // The check has to put the stream back at the start, since a reader opened on it
        // afterwards parses from there.
        EXPECT_EQ (in.getPosition(), 0);
        EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (file)), nullptr);
        EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (format->createReaderFor (new juce::FileInputStream (file), true)), nullptr);
        EXPECT_EQ (std::unique_ptr<juce::MemoryMappedAudioFormatReader> (format->createMemoryMappedReader (file)), nullptr);
    }

    // True counts open, zero included. Three declared markers would need 2 + 3 * 8 = 26 bytes
    // where the chunk has 18, so being off by one is refused just like 65535. Either chunk alone
    // is enough to refuse the file.
    struct Row { int markers, comments, declaredMarkers, declaredComments; bool opens; };
    for (const auto& row : { Row { 2, 1, 2, 1, true }, Row { 0, 0, 0, 0, true }, Row { 2, 1, 3, 1, false }, Row { 2, 1, 2, 65535, false },
                             Row { 2, 1, 65535, 1, false } })
    {
        SCOPED_TRACE (juce::String (row.declaredMarkers) + " markers, " + juce::String (row.declaredComments) + " comments");
        const auto reader = open (aiffWithNotes (row.markers, row.comments, row.declaredMarkers, row.declaredComments));
        EXPECT_EQ (reader != nullptr, row.opens);
        if (reader != nullptr)
        {
            EXPECT_EQ (reader->lengthInSamples, 4);
            // The marker count must reach the metadata as text, with "0" for the file whose marker
            // chunk is empty.
            EXPECT_EQ (reader->metadataValues["NumCuePoints"], juce::String (row.markers));
        }
    }
}
