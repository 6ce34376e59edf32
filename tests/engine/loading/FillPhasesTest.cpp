/*
 * Tests the decoding of FLAC stems into 16-bit channels, first through decodeRangeInto alone, then
 * through the phases a SongLoader runs. The stems' samples can be computed from stem, frame and
 * channel, so results are compared with exact values. A request is widened to blocks of 131,072
 * frames, and a bitmap records which blocks are complete; playback gives silence for the others.
 * PhaseHost collects what a run reports, and waitForPhases has to come between starting a run and
 * looking at its results. Fill jobs write into whole tracks, body jobs into the regions of a
 * CompressedTrackSource.
 */
#include "tests/support/TempFolder.h"
#include "SongFixture.h"

#include "engine/loading/FillPhases.h"
#include "engine/loading/SongLoader.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace corvantix::loading;

namespace
{
    // Makes 20 blocks of 131,072 frames, the last one partial, so the end of the song is tested as
    // well as whole blocks.
    constexpr juce::int64 kLongFrames = 2500000;
    constexpr int16_t kUntouched = 20000;   // outside every value the stems hold

    /** A thread that is never started: only its exit request is used. */
    struct IdleThread : juce::Thread
    {
        IdleThread() : juce::Thread ("idle") {}
        void run() override {}
    };

    /** Passes reads through and asks the thread to exit after a number of them. */
    struct StoppingReader : juce::AudioFormatReader
    {
        StoppingReader (std::unique_ptr<juce::AudioFormatReader> r, juce::Thread& t, int reads)
            : juce::AudioFormatReader (nullptr, "stopping"), inner (std::move (r)), thread (t), readsLeft (reads)
        {
            // The base class is built without a stream and knows nothing of the format, so its
            // fields are copied from the wrapped reader; with a length of 0 there would be nothing
            // to decode.
            sampleRate = inner->sampleRate;
            bitsPerSample = inner->bitsPerSample;
            lengthInSamples = inner->lengthInSamples;
            numChannels = inner->numChannels;
            usesFloatingPointData = inner->usesFloatingPointData;
        }
        bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int num) override
        {
            // The base class passes an offset into the destination, while the inner read starts at
            // the pointers it is given. The pointers are therefore moved forward first, and a null
            // one, meaning a channel that is not wanted, stays null.
            std::vector<int*> shifted;
            for (int c = 0; c < numDest; ++c) shifted.push_back (dest[c] != nullptr ? dest[c] + offset : nullptr);
            const bool ok = inner->read (shifted.data(), numDest, start, num, false);
            // The request is made after the data has been delivered, so the read that triggers it
            // is a complete one. Testing for exactly 0 makes it fire once.
            if (--readsLeft == 0) thread.signalThreadShouldExit();
            return ok;
        }
        std::unique_ptr<juce::AudioFormatReader> inner;
        juce::Thread& thread;
        int readsLeft;
    };

    std::vector<Int16Channel> untouchedChannels (juce::int64 frames)
    {
        std::vector<Int16Channel> channels;
        for (int c = 0; c < 2; ++c)
        {
            channels.emplace_back (frames);
            // The marker value lets a test tell a frame that was never written from one decoded as
            // silence.
            std::fill (channels.back().datos.get(), channels.back().datos.get() + frames, kUntouched);
        }
        return channels;
    }

    struct Scratch
    {
        std::vector<std::vector<int>> buffers;
        std::vector<int*> pointers;
        // The frame count sets how much one decoding step can hold; the default is exactly one
        // block. The pointers refer to this object's own buffers, so a copy would still point into
        // the original.
        explicit Scratch (size_t frames = (size_t) kBloqueDeRelleno) : buffers (2, std::vector<int> (frames))
        {
            for (auto& b : buffers) pointers.push_back (b.data());
        }
    };

    /** Frames [from, to) hold the stem's own samples, and no frame outside them was written. */
    void expectDecodedExactly (const std::vector<Int16Channel>& channels, juce::int64 from, juce::int64 to, int stem = 0)
    {
        for (int c = 0; c < 2; ++c)
        {
            const auto* d = channels[(size_t) c].datos.get();
            // Differences are counted and checked once per channel, so a failure gives one number
            // instead of a message for each of up to 2,500,000 frames.
            juce::int64 wrong = 0, outside = 0;
            for (juce::int64 f = 0; f < channels[(size_t) c].largo; ++f)
            {
                if (f >= from && f < to) wrong += d[f] != fixture::sampleOf (stem, f, c);
                else outside += d[f] != kUntouched;
            }
            EXPECT_EQ (wrong, 0) << "channel " << c;
            EXPECT_EQ (outside, 0) << "channel " << c;
        }
    }

    /** "wall=<whole ms>ms | estimado=<3 decimals>s" closes every phase line. */
    void expectWallAndEstimate (const juce::String& line)
    {
        // For "| wall=12ms | estimado=2.000s" this yields "12". Without the opening text the
        // result is empty, and without the closing text the rest of the line stays in it, so both
        // cases fail the check below.
        const auto wall = line.fromFirstOccurrenceOf ("| wall=", false, false).upToFirstOccurrenceOf ("ms | estimado=", false, false);
        EXPECT_TRUE (wall.isNotEmpty() && wall.containsOnly ("0123456789")) << line;
        const auto estimate = line.fromFirstOccurrenceOf ("ms | estimado=", false, false);
        // "2.000s" loses its "s", and the part after the point, "000", must be three characters
        // long.
        EXPECT_TRUE (estimate.endsWith ("s") && estimate.dropLastCharacters (1).fromFirstOccurrenceOf (".", false, false).length() == 3) << line;
    }

    std::vector<juce::int64> markedBlocks (const FilledRegionBitmap& b)
    {
        std::vector<juce::int64> out;
        for (juce::int64 i = 0; i < b.numBlocks; ++i)
            if (b.isMarked (i)) out.push_back (i);
        return out;
    }

    // Counts from first up to but not including end: blockRange (7, 16) is 7 to 15, and equal
    // bounds give an empty list.
    std::vector<juce::int64> blockRange (juce::int64 first, juce::int64 end)
    {
        std::vector<juce::int64> out;
        for (auto i = first; i < end; ++i) out.push_back (i);
        return out;
    }

    // The long stem is encoded once for the suite and only read by the tests. Thread and format
    // manager belong to each test's own instance, so an exit request made in one test does not
    // reach the next.
    class DecodeRange : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite()
        {
            folder = new juce::File (uniqueTempFolder ("cx-fill"));
            ASSERT_TRUE (fixture::writeFlac (longFile(), 0, kLongFrames));
        }
        static void TearDownTestSuite()
        {
            folder->deleteRecursively();
            delete folder;
        }
        static juce::File longFile() { return folder->getChildFile ("long.flac"); }

        std::unique_ptr<juce::AudioFormatReader> open()
        {
            formats.registerBasicFormats();
            return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (longFile()));
        }

        static juce::File* folder;
        juce::AudioFormatManager formats;
        IdleThread thread;
    };
    juce::File* DecodeRange::folder = nullptr;
}

TEST_F (DecodeRange, WidensToWholeBlocksAndMarksOnlyTheBlocksInside)
{
    // decodedTo and endBlock are exclusive. The decoded range is the request rounded outward to
    // block borders and cut at the end of the song.
    struct Row { const char* name; juce::int64 start, count; juce::int64 decodedFrom, decodedTo; juce::int64 firstBlock, endBlock; size_t scratch; };
    // In the last row a step of 50,000 frames does not divide a block, so no single read can
    // complete one. Blocks 1 and 2 must be marked all the same, and block 3 must not.
    const Row rows[] = {
        // 1,000,000 .. 2,000,000 widens to 917,504 .. 2,097,152: blocks 7 to 15.
        { "middle of the song", 1000000, 1000000, 917504, 2097152, 7, 16, (size_t) kBloqueDeRelleno },
        // Reaching the end: the last block holds 19,632 frames and is marked too.
        { "to the end", 2000000, 500000, 1966080, kLongFrames, 15, 20, (size_t) kBloqueDeRelleno },
        { "past the end is capped", 2400000, 5000000, 2359296, kLongFrames, 18, 20, (size_t) kBloqueDeRelleno },
        // Steps shorter than a block still complete the blocks they cover together.
        { "short scratch", 131072, 262144, 131072, 393216, 1, 3, 50000 },
    };
    for (const auto& r : rows)
    {
        auto reader = open();
        ASSERT_NE (reader, nullptr);
        // Channels and bitmap are new for each row; otherwise frames or marks of an earlier row
        // could hide a missing one.
        auto channels = untouchedChannels (kLongFrames);
        Scratch scratch (r.scratch);
        FilledRegionBitmap bitmap;
        bitmap.reset (kLongFrames, kBloqueDeRelleno);
        ASSERT_EQ (bitmap.numBlocks, 20);
        EXPECT_TRUE (decodeRangeInto (reader.get(), channels, scratch.buffers, scratch.pointers, r.start, r.count, &bitmap, thread, 0)) << r.name;
        expectDecodedExactly (channels, r.decodedFrom, r.decodedTo);
        EXPECT_EQ (markedBlocks (bitmap), blockRange (r.firstBlock, r.endBlock)) << r.name;
    }
}

TEST_F (DecodeRange, RefusesWhatItCannotFillAndStopsWhenAskedToExit)
{
    // These channels and this bitmap pass through the calls below up to the final one, so the
    // checks at the end also show that the refused calls wrote nothing.
    auto channels = untouchedChannels (kLongFrames);
    Scratch scratch;
    FilledRegionBitmap bitmap;
    bitmap.reset (kLongFrames, kBloqueDeRelleno);

    EXPECT_FALSE (decodeRangeInto (nullptr, channels, scratch.buffers, scratch.pointers, 0, 10, &bitmap, thread, 0));
    // 1,000,000 frames end inside block 7, which is complete at 8 x 131,072 = 1,048,576. The song
    // goes on past that point, so the range is not cut and the channels are too short for it.
    auto shortChannels = untouchedChannels (1000000);
    auto reader = open();
    EXPECT_FALSE (decodeRangeInto (reader.get(), shortChannels, scratch.buffers, scratch.pointers, 0, 1000000, &bitmap, thread, 0))
        << "the widened range needs 1,048,576 frames";
    // 200,000 rounds down to 131,072, which would be a negative index in channels that begin at
    // 200,000.
    EXPECT_FALSE (decodeRangeInto (reader.get(), channels, scratch.buffers, scratch.pointers, 200000, 1000, &bitmap, thread, 200000))
        << "the widened start lies before the channels' first frame";
    // A start beyond the last frame counts as done, not as an error: the result is true and no
    // block is marked.
    EXPECT_TRUE (decodeRangeInto (reader.get(), channels, scratch.buffers, scratch.pointers, 3000000, 10, &bitmap, thread, 0))
        << "nothing to decode past the end";
    EXPECT_TRUE (markedBlocks (bitmap).empty());

    // Asked to exit after the second read: two blocks are complete and marked, the rest untouched.
    StoppingReader stopping (open(), thread, 2);
    EXPECT_FALSE (decodeRangeInto (&stopping, channels, scratch.buffers, scratch.pointers, 0, kLongFrames, &bitmap, thread, 0));
    expectDecodedExactly (channels, 0, 2 * kBloqueDeRelleno);
    EXPECT_EQ (markedBlocks (bitmap), blockRange (0, 2));
}

TEST_F (DecodeRange, BaseFrameOffsetsTheChannels)
{
    // Channels that start at frame 262,144 of the song, as a head that does not begin at 0.
    auto channels = untouchedChannels (524288);
    Scratch scratch;
    auto reader = open();
    // 300,000 .. 600,000 widens to 262,144 .. 655,360: channel frames 0 .. 393,215.
    EXPECT_TRUE (decodeRangeInto (reader.get(), channels, scratch.buffers, scratch.pointers, 300000, 300000, nullptr, thread, 262144));
    // The channels hold four blocks and the request covers three. Frames 0 and 393,215 are the
    // first and last decoded, and 393,216 is the first that must still carry the marker. The
    // bitmap is null here, so decoding has to work without one.
    for (int c = 0; c < 2; ++c)
    {
        for (juce::int64 f : { (juce::int64) 0, (juce::int64) 100000, (juce::int64) 393215 })
            EXPECT_EQ (channels[(size_t) c].datos[(size_t) f], fixture::sampleOf (0, 262144 + f, c)) << f;
        EXPECT_EQ (channels[(size_t) c].datos[393216], kUntouched);
    }
}

//==============================================================================
namespace
{
    /** A loader whose phase notices and debug lines are recorded. */
    struct PhaseHost
    {
        // The callbacks set in the constructor capture this object and write into its lists, so a
        // test lets the run end, through waitForPhases, before the host goes out of scope.
        SongLoader loader;
        std::mutex lock;
        std::vector<juce::String> lines;
        std::vector<double> measured;
        struct BodyReady { juce::String songId; int tracks = 0, requested = 0; double wallMs = -1; };
        std::vector<BodyReady> ready;

        PhaseHost()
        {
            loader.eventSink = [this] (const juce::var& m)
            {
                if (m["action"] == "DEBUG_LOG") lines.push_back (m["message"].toString());
            };
            // The test bodies read the lists without taking the lock, so they look at them after
            // waitForPhases has returned.
            loader.fillMeasured = [this] (double s) { const std::lock_guard<std::mutex> g (lock); measured.push_back (s); };
            loader.bodyReady = [this] (const juce::String& id, int n, int requested, double wallMs)
            {
                const std::lock_guard<std::mutex> g (lock);
                ready.push_back ({ id, n, requested, wallMs });
            };
            // Fixed at the start so that a run does not depend on an estimate from elsewhere.
            loader.rellenoEstimadoSec = 2.0;
        }

        /** Until the run has ended and its posted lines have arrived. */
        void waitForPhases()
        {
            // A failed ASSERT leaves only this function, and the calling test goes on with its own
            // checks.
            ASSERT_TRUE (fixture::pumpUntil ([this] { return ! loader.arePhasesRunning(); }));
            // The run can be over while its lines are still in the message queue; 50 ms of
            // dispatching delivers them.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        }

        std::vector<juce::String> linesStartingWith (const juce::String& start) const
        {
            std::vector<juce::String> out;
            for (const auto& l : lines)
                if (l.startsWith (start)) out.push_back (l);
            return out;
        }
    };

    struct Stems
    {
        juce::File folder = uniqueTempFolder ("cx-phases");
        ~Stems() { folder.deleteRecursively(); }
        juce::File stem (int k, juce::int64 frames)
        {
            auto f = folder.getChildFile ("stem" + juce::String (k) + ".flac");
            // A file already there is returned as it is and frames is ignored, so within one Stems
            // a given k has to keep one length.
            if (! f.existsAsFile())
            {
                EXPECT_TRUE (fixture::writeFlac (f, k, frames));
            }
            return f;
        }
    };

    /** A track holding only its first headFrames, with the head's whole blocks marked, as a
        head-only preload leaves it. */
    std::unique_ptr<TrackStream> headOnlyTrack (int stem, juce::int64 frames, juce::int64 headFrames, std::atomic<juce::int64>& misses)
    {
        // The channels have the full length of the song from the start, so a fill can write into
        // them without moving the data that the source reads.
        auto t = std::make_unique<TrackStream>();
        t->int16Channels = std::make_unique<std::vector<Int16Channel>>();
        for (int c = 0; c < 2; ++c)
        {
            t->int16Channels->emplace_back (frames);
            for (juce::int64 f = 0; f < headFrames; ++f)
                t->int16Channels->back().datos[(size_t) f] = fixture::sampleOf (stem, f, c);
        }
        t->filledRegions.reset (frames, kBloqueDeRelleno);
        // The division rounds down: a head of 300,000 frames marks blocks 0 and 1, while frames
        // 262,144 to 299,999 are present but belong to an unmarked block.
        for (juce::int64 b = 0; b < headFrames / kBloqueDeRelleno; ++b)
            t->filledRegions.mark (b);
        auto src = std::make_unique<Int16MemoryAudioSource> (t->int16Channels.get());
        // The source is given addresses of the track's own channels and region map and of the
        // caller's counter, so misses is declared before the track in the tests and outlives it.
        src->setFilledRegions (&t->filledRegions);
        src->setMissingDataCounter (&misses);
        t->source = std::move (src);
        return t;
    }

    /** Renders 2,048 frames at a position; returns how many of them differ from the stem. */
    int wrongFramesAt (juce::PositionableAudioSource& src, juce::int64 at, int stem)
    {
        // Each channel is compared on its own, so a frame wrong in both adds 2 and the highest
        // result is 4,096. The tolerance of 1.0e-6 lies far below one 16-bit step, about 3.05e-5,
        // so even an error of one step is counted.
        juce::AudioBuffer<float> b (2, 2048);
        b.clear();
        src.setNextReadPosition (at);
        src.getNextAudioBlock (juce::AudioSourceChannelInfo (b));
        int wrong = 0;
        for (int i = 0; i < 2048; ++i)
            for (int c = 0; c < 2; ++c)
                wrong += std::abs (b.getSample (c, i) - (float) fixture::sampleOf (stem, at + i, c) / 32768.0f) > 1.0e-6f;
        return wrong;
    }

    bool isSilentAt (juce::PositionableAudioSource& src, juce::int64 at)
    {
        // The buffer is cleared first, so a source that writes nothing counts as silent too. The
        // magnitude covers both channels and must be exactly 0.
        juce::AudioBuffer<float> b (2, 2048);
        b.clear();
        src.setNextReadPosition (at);
        src.getNextAudioBlock (juce::AudioSourceChannelInfo (b));
        return b.getMagnitude (0, 2048) == 0.0f;
    }
}

TEST (FillPhases, NoJobsLogNothingAndSendNothing)
{
    PhaseHost host;
    // An empty run still starts and ends like any other, so the wait works; it leaves no log line,
    // no notice and no measurement.
    host.loader.startFillOnly ({}, {}, "cancion");
    host.waitForPhases();
    EXPECT_TRUE (host.lines.empty());
    EXPECT_TRUE (host.ready.empty());
    EXPECT_TRUE (host.measured.empty());
}

TEST (FillPhases, HeadOnlyTrackPlaysSilencePastItsHeadUntilTheFillThenTheFile)
{
    Stems stems;
    constexpr juce::int64 frames = 700000, head = 300000;
    const auto file = stems.stem (3, frames);
    std::atomic<juce::int64> misses { 0 };
    auto track = headOnlyTrack (3, frames, head, misses);
    auto& src = *track->source;

    // Before: the head plays, the frames after it are silence and counted.
    EXPECT_EQ (wrongFramesAt (src, 1000, 3), 0);
    // 400,000 lies in block 3 and the second position in the last block; neither is marked yet.
    EXPECT_TRUE (isSilentAt (src, 400000));
    EXPECT_TRUE (isSilentAt (src, frames - 2048));
    // Two silent reads must add at least one miss each; how many a single read adds is left open.
    EXPECT_GE (misses.load(), 2);

    PhaseHost host;
    // The job starts at 300,000, inside block 2, yet block 2 must end up marked like the others.
    host.loader.startFillOnly ({ FillJob { track.get(), "file://" + file.getFullPathName(), head, frames, true, false } }, {}, "cancion");
    host.waitForPhases();

    // Taken after the fill, so the comparison shows that the reads below add no further miss.
    const auto missesBefore = misses.load();
    // The read at 262,000 runs over the border at 262,144, from the head into the first filled
    // block, and the last one ends exactly at the end of the track.
    for (juce::int64 at : { (juce::int64) 1000, (juce::int64) 262000, (juce::int64) 400000, frames - 2048 })
        EXPECT_EQ (wrongFramesAt (src, at, 3), 0) << at;
    EXPECT_EQ (misses.load(), missesBefore);
    EXPECT_TRUE (track->int16Complete.load());
    // 700,000 frames make six blocks, and the partial sixth has to be marked as well.
    EXPECT_EQ (markedBlocks (track->filledRegions), blockRange (0, track->filledRegions.numBlocks));

    const auto fill = host.linesStartingWith ("[F5-FILL] complemento rellenado | jobs=1 | wall=");
    ASSERT_EQ (fill.size(), size_t (1));
    expectWallAndEstimate (fill[0]);
    EXPECT_TRUE (host.ready.empty()) << "no body jobs, no body notice";
    EXPECT_EQ (host.measured.size(), size_t (1));
}

TEST (FillPhases, FillWithTheLeadPadMatchesChannelsThatCarryIt)
{
    Stems stems;
    constexpr juce::int64 frames = 300000;
    const auto file = stems.stem (1, frames);
    const juce::int64 pad = 22050;   // 0.5 s at 44.1 kHz
    std::atomic<juce::int64> misses { 0 };
    auto track = std::make_unique<TrackStream>();
    track->int16Channels = std::make_unique<std::vector<Int16Channel>>();
    track->int16Channels->emplace_back (frames + pad);
    track->int16Channels->emplace_back (frames + pad);
    track->filledRegions.reset (frames + pad, kBloqueDeRelleno);
    juce::ignoreUnused (misses);

    PhaseHost host;
    // The last flag of the job is true and the run is given 0.5 s, so the stem is written 22,050
    // frames later: song frame 150,000 is expected at channel frame 172,050. Channels, bitmap and
    // job end are all longer by the pad. The track has no source, because the fill needs just its
    // channels.
    host.loader.startFillOnly ({ FillJob { track.get(), file.getFullPathName(), 0, frames + pad, true, true } }, {}, "cancion", 0.5);
    host.waitForPhases();
    ASSERT_TRUE (track->int16Complete.load());
    const auto& left = (*track->int16Channels)[0];
    EXPECT_EQ (left.datos[0], 0);
    EXPECT_EQ (left.datos[(size_t) pad - 1], 0);
    for (juce::int64 f : { (juce::int64) 0, (juce::int64) 1, (juce::int64) 150000, frames - 1 })
        EXPECT_EQ (left.datos[(size_t) (pad + f)], fixture::sampleOf (1, f, 0)) << f;
}

TEST (FillPhases, MissingFilesAndEmptyJobsAreSkippedAndTheTrackStaysAsItWas)
{
    Stems stems;
    const auto empty = stems.folder.getChildFile ("empty.flac");
    // The file exists but has no content, so it gets past a test for existence and fails when it
    // is opened for reading.
    empty.create();
    std::atomic<juce::int64> misses { 0 };
    auto a = headOnlyTrack (0, 400000, 131072, misses);
    auto b = headOnlyTrack (0, 400000, 131072, misses);
    auto noChannels = std::make_unique<TrackStream>();

    PhaseHost host;
    // A missing file, an unreadable one, a track without channels and a null track; none of them
    // may stop the run or harm the others.
    host.loader.startFillOnly ({ FillJob { a.get(), stems.folder.getChildFile ("nope.flac").getFullPathName(), 131072, 400000, true, false },
                                 FillJob { b.get(), empty.getFullPathName(), 131072, 400000, true, false },
                                 FillJob { noChannels.get(), stems.stem (0, 400000).getFullPathName(), 0, 400000, true, false },
                                 FillJob { nullptr, "", 0, 1, true, false } },
                               {}, "cancion");
    host.waitForPhases();
    for (auto* t : { a.get(), b.get() })
    {
        EXPECT_FALSE (t->int16Complete.load());
        // The head of 131,072 frames is exactly block 0, and it must still be the only marked one.
        // Frame 200,000 lies in block 1 and stays silent.
        EXPECT_EQ (markedBlocks (t->filledRegions), blockRange (0, 1));
        EXPECT_TRUE (isSilentAt (*t->source, 200000));
    }
    // The line counts the jobs handed in, not those that succeeded.
    EXPECT_EQ (host.linesStartingWith ("[F5-FILL] complemento rellenado | jobs=4 | wall=").size(), size_t (1));
}

namespace
{
    /** A streamed source with no region decoded yet; its body is on disk when a reader is given. */
    std::unique_ptr<CompressedTrackSource> pendingSource (SongLoader& loader, const juce::File& file, bool bodyOnDisk)
    {
        std::vector<CompressedTrackSource::Region> regions;
        for (juce::int64 start : { (juce::int64) 0, (juce::int64) 200000 })
        {
            CompressedTrackSource::Region r;
            r.inicio = start;
            r.largo = 44100;
            // Samples are interleaved stereo, so a region of 44,100 frames needs 88,200 values.
            // They start at 0 and the region is flagged as not ready, which leaves the decoding to
            // the body phase.
            r.muestras.assign ((size_t) (2 * r.largo), 0);
            r.lista = false;
            regions.push_back (std::move (r));
        }
        std::unique_ptr<juce::AudioFormatReader> reader;
        if (bodyOnDisk) reader.reset (loader.getFormatManager().createReaderFor (file));
        CompressedTrackSource::Contadores counters;
        return std::make_unique<CompressedTrackSource> (nullptr, std::move (reader), std::move (regions), loader.getReadAheadThread(), 2.0,
                                                        counters, CompressedTrackSource::Formato { 2, 44100.0, 300000 });
    }

    void expectRegionsDecoded (const CompressedTrackSource& src, int stem)
    {
        for (size_t i = 0; i < src.getRegiones().size(); ++i)
        {
            // Stops at a region that is not ready, so its samples are not compared before they are
            // complete.
            ASSERT_TRUE (src.regionLista (i)) << i;
            const auto& r = src.getRegiones()[i];
            // Frame 10 of the region at 200,000 is song frame 200,010, with its left sample at
            // index 20 and its right one at 21.
            int wrong = 0;
            for (juce::int64 f = 0; f < r.largo; ++f)
                for (int c = 0; c < 2; ++c)
                    wrong += r.muestras[(size_t) (f * 2 + c)] != fixture::sampleOf (stem, r.inicio + f, c);
            EXPECT_EQ (wrong, 0) << i;
        }
    }
}

TEST (BodyPhase, SourceReadingFromDiskGetsItsRegionsDecodedWithoutABodyInMemory)
{
    Stems stems;
    const auto file = stems.stem (2, 300000);
    PhaseHost host;
    auto src = pendingSource (host.loader, file, true);
    ASSERT_TRUE (src->esCuerpoEnDisco());

    // With the fill list empty and one body job, just the body phase has something to report.
    host.loader.startFillOnly ({}, { CuerpoJob { src.get(), "file://" + file.getFullPathName(), false } }, "cancion-b");
    host.waitForPhases();

    expectRegionsDecoded (*src, 2);
    // The regions were decoded from the file on disk, so no compressed body may have been kept in
    // memory.
    EXPECT_EQ (src->bytesDelCuerpoEnMemoria(), 0);
    // One source with two regions gives 1/1 and 2; the [E3.2] line belongs to sources that take
    // their body into memory.
    const auto line = host.linesStartingWith ("[E3.6] regiones desde DISCO tras promover (sin cuerpo en RAM) | pistas=1/1 | regiones decodificadas=2 | wall=");
    ASSERT_EQ (line.size(), size_t (1));
    expectWallAndEstimate (line[0]);
    EXPECT_TRUE (host.linesStartingWith ("[E3.2]").empty());
    ASSERT_EQ (host.ready.size(), size_t (1));
    EXPECT_EQ (host.ready[0].songId, "cancion-b");
    EXPECT_EQ (host.ready[0].tracks, 1);
    EXPECT_EQ (host.ready[0].requested, 1);
    EXPECT_GE (host.ready[0].wallMs, 0.0);
    EXPECT_TRUE (host.linesStartingWith ("[F5-FILL]").empty()) << "no fill jobs";
}

TEST (BodyPhase, HeadSourceTakesItsBodyAndBadJobsAreLeftOut)
{
    Stems stems;
    const auto file = stems.stem (4, 300000);
    PhaseHost host;
    auto src = pendingSource (host.loader, file, false);
    ASSERT_FALSE (src->esCuerpoEnDisco());

    // The third job names the same source as the first but a file that is not there, so it also
    // shows that a failed job does not undo a good one.
    host.loader.startFillOnly ({}, { CuerpoJob { src.get(), file.getFullPathName(), false },
                                     CuerpoJob { nullptr, file.getFullPathName(), false },
                                     CuerpoJob { src.get(), stems.folder.getChildFile ("gone.flac").getFullPathName(), false } },
                              "cancion-c");
    host.waitForPhases();

    expectRegionsDecoded (*src, 4);
    // The body is held as the compressed file itself, so its size equals the size on disk.
    EXPECT_EQ (src->bytesDelCuerpoEnMemoria(), file.getSize());
    EXPECT_EQ (host.linesStartingWith ("[E3.2] cuerpos en RAM tras promover | pistas=1/3 | regiones decodificadas=2 | wall=").size(), size_t (1));
    ASSERT_EQ (host.ready.size(), size_t (1));
    // The notice gives sources that succeeded and jobs asked for separately, matching the 1/3 in
    // the log line.
    EXPECT_EQ (host.ready[0].tracks, 1);
    EXPECT_EQ (host.ready[0].requested, 3);
}

TEST (FillPhases, StoppedFillLeavesTheTrackIncompleteAndReportsNothing)
{
    Stems stems;
    const auto file = stems.stem (0, kLongFrames);
    std::atomic<juce::int64> misses { 0 };
    auto track = headOnlyTrack (0, kLongFrames, 131072, misses);

    PhaseHost host;
    host.loader.startFillOnly ({ FillJob { track.get(), file.getFullPathName(), 131072, kLongFrames, true, false } }, {}, "cancion");
    // The fill needs many blocks; the request arrives long before it is through them.
    EXPECT_TRUE (host.loader.stopPhases (5000));
    host.waitForPhases();
    EXPECT_FALSE (track->int16Complete.load());
    // Early blocks may have been filled before the request was seen, so only the last one is sure
    // to be unmarked.
    EXPECT_FALSE (track->filledRegions.isMarked (track->filledRegions.numBlocks - 1));
    EXPECT_TRUE (host.linesStartingWith ("[F5-FILL]").empty());
    EXPECT_TRUE (host.measured.empty()) << "an interrupted fill measures nothing";
}

TEST (FillPhases, ReleasedTrackOutlivesTheRunThatStillWritesIntoIt)
{
    Stems stems;
    const auto file = stems.stem (0, kLongFrames);
    std::atomic<juce::int64> misses { 0 };
    // With a head of 0 no block is marked and the run has the whole song to write.
    auto track = headOnlyTrack (0, kLongFrames, 0, misses);
    // Ownership moves to the loader below, so the job needs a plain pointer taken beforehand.
    auto* raw = track.get();

    PhaseHost host;
    host.loader.startFillOnly ({ FillJob { raw, file.getFullPathName(), 0, kLongFrames, true, false } }, {}, "cancion");
    // Not stopped: the run goes on writing while the track is handed back. Freeing it here
    // would be a write into freed memory, which the sanitizer build reports.
    host.loader.releaseTrack (std::move (track));
    host.waitForPhases();
    // The fill line appears for a run that was not interrupted, so finding it shows that handing
    // the track back did not cancel the fill.
    EXPECT_EQ (host.linesStartingWith ("[F5-FILL] complemento rellenado | jobs=1").size(), size_t (1));
}
