#include "tests/engine/loading/SongFixture.h"
#include "tests/app/MainComponentTestSupport.h"
#include "tests/support/RunTool.h"
#include "tests/support/TestPump.h"

#include "app/MainComponent.h"
#include "app/RememberedMode.h"
#include "app/storage/StorageRoot.h"

#include <gtest/gtest.h>

namespace
{
using maintest::message;
constexpr juce::int64 kSongFrames = 44100 * 4;

class ExportEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (maintest::saveVirtualSetup ("Virtual Stereo", "11", 44100, 512));
        corvantix::modo_recordado::guardar ("player");
        main = std::make_unique<MainComponent>();
        ASSERT_TRUE (pumpUntil ([&] { return main->getAudioEngine().isEngineReady(); }));
        out = corvantix::storage::getRoot().getChildFile ("exports");
        out.deleteRecursively();
        const auto dir = corvantix::storage::getRoot().getChildFile ("Songs/exp");
        juce::Array<juce::var> tracks;
        for (int k = 0; k < 2; ++k)
        {
            const auto file = dir.getChildFile ("stem" + juce::String (k) + ".flac");
            ASSERT_TRUE (fixture::writeFlac (file, k, kSongFrames));
            auto* t = new juce::DynamicObject();
            t->setProperty ("id", "exp_" + juce::String (k));
            t->setProperty ("url", file.getFullPathName());
            t->setProperty ("instrumentType", "KEYS");
            t->setProperty ("volume", -6.0);
            tracks.add (juce::var (t));
        }
        send (message ("LOAD_SONG", { { "songId", "exp" }, { "name", "Export" }, { "tracks", tracks }, { "duration", 4.0 } }));
        ASSERT_TRUE (pumpUntil ([&] { return ! events ("SESSION_LOADED").empty(); }, 20000));
    }

    void TearDown() override
    {
        if (main != nullptr)
            main->joinEngineStart();
        main.reset();
        out.deleteRecursively();
        corvantix::storage::getRoot().getChildFile ("Songs").deleteRecursively();
    }

    void send (const juce::var& m) { main->getWebBrowser().injectPageEvent ("toNative", m); }
    std::vector<juce::var> events (const juce::String& action) const { return maintest::eventsOf (main->getWebBrowser(), action); }

    /** Sends one export and waits for its end; the name of the final event. */
    juce::String exportMix (const juce::String& name, const juce::String& format, double start, double end)
    {
        main->getWebBrowser().clearEmittedEvents();
        send (message ("EXPORT_MIX", { { "songId", "exp" }, { "folder", out.getFullPathName() }, { "filename", name }, { "format", format },
                                       { "sourceStartTimeSec", start }, { "sourceEndTimeSec", end } }));
        juce::String ended;
        pumpUntil ([&] {
            for (const char* a : { "EXPORT_MIX_COMPLETE", "EXPORT_MIX_ERROR", "EXPORT_MIX_CANCELLED" })
                if (! events (a).empty())
                    ended = a;
            return ended.isNotEmpty();
        }, 60000);
        return ended;
    }

    std::unique_ptr<MainComponent> main;
    juce::File out;
};

TEST_F (ExportEndToEnd, WavAndMp3OfTheSameRangeDecodeToTheSameFrames)
{
    ASSERT_EQ (exportMix ("mix.wav", "wav", 1.0, 3.0), "EXPORT_MIX_COMPLETE");
    const auto complete = events ("EXPORT_MIX_COMPLETE").front();
    const juce::File wav (complete["filePath"].toString());
    EXPECT_EQ (wav, out.getChildFile ("mix.wav"));
    const auto progress = events ("EXPORT_MIX_PROGRESS");
    ASSERT_FALSE (progress.empty());
    EXPECT_EQ ((double) progress.front()["percent"], 0.0);
    EXPECT_EQ ((double) progress.back()["percent"], 100.0);
    std::unique_ptr<juce::AudioFormatReader> r (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (wav), true));
    ASSERT_NE (r, nullptr);
    EXPECT_EQ (r->lengthInSamples, 2 * 44100);
    EXPECT_EQ ((int) r->numChannels, 2);
    EXPECT_EQ ((int) r->bitsPerSample, 16);
    juce::AudioBuffer<float> b (2, (int) r->lengthInSamples);
    r->read (&b, 0, b.getNumSamples(), 0, true, true);
    EXPECT_GT (b.getMagnitude (0, b.getNumSamples()), 0.01f) << "the song's audio is in the mix";
    EXPECT_FALSE (wav.getSiblingFile ("mix.wav.parcial").exists());
    // The device is back, and the transport is where it was.
    EXPECT_TRUE (pumpUntil ([&] { return main->getAudioEngine().getDeviceManager().getCurrentAudioDevice() != nullptr; }, 5000));

    ASSERT_EQ (exportMix ("mix.mp3", "MP3", 1.0, 3.0), "EXPORT_MIX_COMPLETE");
    const auto mp3 = out.getChildFile ("mix.mp3");
    const auto decoded = out.getChildFile ("mix-decoded.wav");
    ASSERT_EQ (runTool ({ "mpg123", "-q", "-w", decoded.getFullPathName(), mp3.getFullPathName() }).exitCode, 0);
    std::unique_ptr<juce::AudioFormatReader> d (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (decoded), true));
    ASSERT_NE (d, nullptr);
    EXPECT_EQ (d->lengthInSamples, r->lengthInSamples) << "the LAME tag lets a gapless decoder drop delay and padding";
    EXPECT_EQ (d->sampleRate, 44100.0);
    const auto info = runTool ({ "mpg123", "-t", "-v", mp3.getFullPathName() }).output;
    EXPECT_TRUE (info.contains ("320")) << info;
}

TEST_F (ExportEndToEnd, RefusedRangeExistingTargetAndCancel)
{
    ASSERT_EQ (exportMix ("none.wav", "wav", 5.0, 5.0), "EXPORT_MIX_ERROR");
    EXPECT_EQ (events ("EXPORT_MIX_ERROR").front()["message"].toString(), juce::String::fromUTF8 ("Rango de export inv\xc3\xa1lido"));

    // A name that tries to climb out stays in the folder; an existing file is replaced whole.
    out.createDirectory();
    const auto target = out.getChildFile ("escape.wav");
    target.replaceWithText ("old");
    ASSERT_EQ (exportMix ("../../escape.wav", "wav", 0.0, 0.5), "EXPORT_MIX_COMPLETE");
    EXPECT_EQ (juce::File (events ("EXPORT_MIX_COMPLETE").front()["filePath"].toString()), target);
    EXPECT_GT (target.getSize(), 44100 * 2);

    main->getWebBrowser().clearEmittedEvents();
    send (message ("EXPORT_MIX", { { "folder", out.getFullPathName() }, { "filename", "long.wav" }, { "format", "wav" },
                                   { "sourceStartTimeSec", 0.0 }, { "sourceEndTimeSec", 4.0 } }));
    send (message ("EXPORT_MIX_CANCEL"));
    ASSERT_TRUE (pumpUntil ([&] { return ! events ("EXPORT_MIX_CANCELLED").empty() || ! events ("EXPORT_MIX_COMPLETE").empty(); }, 60000));
    if (! events ("EXPORT_MIX_CANCELLED").empty())
    {
        EXPECT_FALSE (out.getChildFile ("long.wav").exists());
    }
    EXPECT_FALSE (out.getChildFile ("long.wav.parcial").exists());

    send (message ("CHECK_EXPORT_TARGET", { { "id", "q" }, { "folder", out.getFullPathName() }, { "filename", "escape.wav" } }));
    pumpFor (50);
    const auto status = events ("EXPORT_TARGET_STATUS");
    ASSERT_FALSE (status.empty());
    EXPECT_TRUE ((bool) status.back()["exists"]);
    EXPECT_TRUE ((bool) status.back()["folderExists"]);
    EXPECT_EQ (status.back()["path"].toString(), target.getFullPathName());
}
} // namespace
