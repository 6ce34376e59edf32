// The renderer's own ends, over an engine that only counts what is asked of it: a gap in the
// music, a disk that takes no more, a partial file that cannot be made, and the one-hour length.
#include "engine/export/OfflineMixRenderer.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <mutex>

using namespace corvantix::mixexport;

namespace
{
/** An engine whose graph plays a constant; a gap can be made to come at a given block. */
struct CountingEngine : ExportEngine
{
    // At 1000 frames a second and 1000 frames a block, one block is one second of sound, which
    // keeps the hour-long row cheap and its block counts easy to follow.
    double rate = 1000.0;
    int block = 1000;
    // Blocks are numbered from 0, so the default of -1 matches none and the music has no gap.
    std::atomic<int> gapAtBlock { -1 }, blocks { 0 };
    std::atomic<juce::int64> gaps { 0 };
    std::mutex lock;
    std::vector<juce::var> events;

    // Runs the task at once on the calling thread. The test thread sits in ending() without
    // pumping messages, so a task posted to it would never run.
    void runOnMessageThread (std::function<void()> task) override { task(); }
    double deviceRate() override { return rate; }
    int deviceBlock() override { return block; }
    void takeOffline (juce::Thread::ThreadID, const ExportAutomation&) override {}
    void guardGuide (bool, bool) override {}
    void applyStepTables (const ExportRenderStep&) override {}
    void applyStepGuide (const GuiaDelPaso*, const juce::String&) override {}
    void bringOnline() override {}
    void startSegmentAt (double) override {}
    void stopTransport() override {}
    double songLengthSeconds() override { return 0.0; }
    // With a ratio of 1 a second of source is a second of output, so the expected length is just
    // seconds times rate.
    double tempoRatio() override { return 1.0; }
    juce::int64 startCount (double, int, int, const juce::String&, bool, bool, double, int, const ExportCountInPrelude*) override { return 0; }
    void stopCount() override {}
    void continueCountAtOwnTempo() override {}
    bool startClickBox (const ExportRenderStep&) override { return false; }
    void stopClickBox() override {}
    void startRegionVoice (const ExportCountInRegionVoice&, double) override {}
    void stopRegionVoice() override {}
    void applyAutomationAt (double, int, bool) override {}
    void applyBoxAutomation (const corvantix::automation::StateMap&, const std::set<std::string>&) override {}
    void restoreAutomation() override {}
    void prepareGraph (int, double) override {}
    void releaseGraph() override {}
    void renderBlock (juce::AudioBuffer<float>& buffer, int numFrames) override
    {
        // fetch_add returns the count before this block, so gapAtBlock 5 raises the gap count
        // during the sixth call, once per engine.
        if (blocks.fetch_add (1) == gapAtBlock.load())
            ++gaps;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.25f, numFrames);
    }
    juce::int64 gapCount() override { return gaps.load(); }
    ReadWaits readWaits() override { return {}; }
    void emitEvent (const juce::var& message) override
    {
        // Events may be added while the test thread searches the list in ending(), so both sides
        // take the lock.
        const std::scoped_lock sl (lock);
        events.push_back (message);
    }
    void debugLine (const juce::String&) override {}
    void clearExportReader() override {}

    /** The job's last event, once it ended. */
    juce::var ending()
    {
        // Waits about a minute at most, 6000 turns of 10 ms; a job that never ends gives a void
        // var, which the test checks before reading any field.
        for (int i = 0; i < 6000; ++i)
        {
            {
                // The lock covers one search and is released before the sleep, otherwise emitEvent
                // would be held up for most of the wait.
                const std::scoped_lock sl (lock);
                for (const auto& e : events)
                    for (const char* a : { "EXPORT_MIX_COMPLETE", "EXPORT_MIX_ERROR", "EXPORT_MIX_CANCELLED" })
                        if (e["action"].toString() == a)
                            return e;
            }
            juce::Thread::sleep (10);
        }
        return {};
    }
};

struct Row
{
    const char* name;
    const char* format;
    double rate, seconds;
    int gapAtBlock;
    juce::int64 diskBytes;   // 0 unlimited
    bool partialNameTaken;   // a folder holds the partial file's name
    const char* error;       // nullptr: completes
};
} // namespace

TEST (OfflineMixRenderer, EndsWithItsErrorOrAFileOfAtMostAnHour)
{
    const auto base = uniqueTempFolder ("cx-mix-renderer");
    ASSERT_TRUE (base.createDirectory());
    // The literal is split after \xbf because the "d" of "disco" is a hex digit and would be read
    // as part of the escape.
    const juce::String diskFull = juce::String::fromUTF8 ("Error de escritura al archivo (\xc2\xbf" "disco lleno?)");
    // The wav gap falls in the sixth of 20 blocks. The mp3 row has 88,200 frames, so its gap in
    // the second block also comes well before the end. The limited disk is offered 60,000 frames,
    // more than 20,000 bytes in any sample format, and the last row asks for 7,200,000 frames
    // where 3,600,000 are allowed.
    const Row rows[] = {
        { "a gap in the music discards the file", "wav", 1000, 20, 5, 0, false, "export-audio-incompleto" },
        { "a gap in an mp3 likewise", "mp3", 44100, 2, 1, 0, false, "export-audio-incompleto" },
        { "a disk that takes no more", "wav", 1000, 60, -1, 20000, false, nullptr },
        { "a partial file that cannot be made", "wav", 1000, 5, -1, 0, true, "No se pudo crear el archivo de destino" },
        { "two hours stop at one", "wav", 1000, 7200, -1, 0, false, nullptr },
    };
    int n = 0;
    for (const auto& row : rows)
    {
        // A fresh engine and folder for each row, so block counts, gaps, events and leftover files
        // cannot carry over.
        CountingEngine engine;
        engine.rate = row.rate;
        engine.gapAtBlock = row.gapAtBlock;
        const auto folder = base.getChildFile ("case" + juce::String (++n));
        ASSERT_TRUE (folder.createDirectory());
        const auto destination = folder.getChildFile (juce::String ("mix.") + row.format);
        if (row.partialNameTaken)
        {
            // A folder called, say, mix.wav.parcial makes it impossible to create a file of that
            // name.
            ASSERT_TRUE (folder.getChildFile (destination.getFileName() + ".parcial").createDirectory());
        }
        Job job;
        job.songId = "s";
        job.destinationPath = destination.getFullPathName();
        job.format = row.format;
        job.musicFolderPath = base.getFullPathName();
        job.sourceEnd = row.seconds;
        juce::var ended;
        {
            // Declared before the renderer, so it is destroyed after it: the limit holds until the
            // renderer is gone and is lifted before the results are examined.
            std::unique_ptr<FileSizeLimit> full;
            if (row.diskBytes > 0)
                full = std::make_unique<FileSizeLimit> ((rlim_t) row.diskBytes);
            OfflineMixRenderer renderer (engine);
            ASSERT_TRUE (renderer.startJob (job)) << row.name;
            ended = engine.ending();
        }
        ASSERT_FALSE (ended.isVoid()) << row.name;
        // The disk row has a null error although it fails, since its text is built above at run
        // time; diskBytes must therefore be looked at first.
        const juce::String error = row.diskBytes > 0 ? diskFull : juce::String::fromUTF8 (row.error != nullptr ? row.error : "");
        if (error.isNotEmpty())
        {
            EXPECT_EQ (ended["action"].toString(), "EXPORT_MIX_ERROR") << row.name;
            EXPECT_EQ (ended["message"].toString(), error) << row.name;
            EXPECT_FALSE (destination.exists()) << row.name;
            // The search takes files and not folders, because the folder the test itself put in
            // the way would match the pattern as well.
            EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, "*.parcial").isEmpty()) << row.name << ": the partial file is gone";
            continue;
        }
        EXPECT_EQ (ended["action"].toString(), "EXPORT_MIX_COMPLETE") << row.name;
        // The reader takes ownership of the released stream. A WAV reader is enough here, as the
        // mp3 row ends in an error and has already left the loop body.
        std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (destination.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr) << row.name;
        const auto hour = (juce::int64) (row.rate * 3600);
        // Only the two-hour row gets this far: the smaller of 7,200,000 and 3,600,000 frames, so
        // lengths from 3,600,000 to 3,600,999 pass.
        const auto want = juce::jmin ((juce::int64) (row.seconds * row.rate), hour);
        // The hour is tested before each block: the file ends on the first block boundary at or after it.
        EXPECT_GE (reader->lengthInSamples, want) << row.name;
        EXPECT_LT (reader->lengthInSamples, want + engine.block) << row.name;
    }
    base.deleteRecursively();
}
