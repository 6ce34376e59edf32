// The engine's side of recorded indications: loading with the id's fallback, and reading the
// recordings again from their files, one a tick, after the device rate changed.
#include "engine/AudioEngine.h"
#include "tests/support/ConstantWav.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
juce::File writeTone (const juce::File& f, int samples) { return writeConstantWav (f, 0.25f, samples, 44100.0); }
} // namespace

TEST (EngineGuide, AfterARateChangeEachRecordingIsReadAgainOnceATickAndASoundingOneWaitsForTheOthers)
{
    const auto folder = uniqueTempFolder ("engine-guide");
    AudioEngine engine;
    auto& guide = engine.getCueGuide();
    engine.loadIndicationToRam ("a", writeTone (folder.getChildFile ("a.wav"), 4410).getFullPathName(), {});
    engine.loadIndicationToRam ("b", "/not/there.wav", writeTone (folder.getChildFile ("b.wav"), 4410));   // the id's fallback
    engine.loadIndicationToRam ("c", "/not/there.wav", folder.getChildFile ("c.wav"));
    ASSERT_NE (guide.getIndicationBuffer ("a"), nullptr);
    ASSERT_NE (guide.getIndicationBuffer ("b"), nullptr);
    EXPECT_EQ (guide.getIndicationBuffer ("c"), nullptr);

    std::atomic<bool> audible { true }, counting { false };
    guide.audioActiveView = &audible;
    guide.countingInView = &counting;
    guide.prepareToPlay (512, 48000.0);   // the device opens at another rate: resampled now, read again later
    EXPECT_EQ (guide.getIndicationBuffer ("a")->getNumSamples(), 4800 + 16);
    guide.setIndicationSchedule (juce::JSON::parse (R"([{"markerId":"m","indicationId":"b","playbackPositionSec":0.0}])"));
    juce::AudioBuffer<float> out (2, 512);
    guide.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 512));   // b sounds
    ASSERT_GT (out.getMagnitude (0, 0, 512), 0.0f);

    const auto a0 = guide.getIndicationBuffer ("a"), b0 = guide.getIndicationBuffer ("b");
    engine.releerIndicacionesDelDisco();   // b is last in id order, but it sounds: it goes back
    EXPECT_EQ (guide.getIndicationBuffer ("b"), b0);
    EXPECT_EQ (guide.getIndicationBuffer ("a"), a0);
    engine.releerIndicacionesDelDisco();   // a
    EXPECT_NE (guide.getIndicationBuffer ("a"), a0);
    EXPECT_EQ (guide.getIndicationBuffer ("a")->getNumSamples(), 4800 + 16);
    for (int i = 0; i < 20; ++i)            // b ends, then is read again
        guide.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 512));
    engine.releerIndicacionesDelDisco();
    EXPECT_NE (guide.getIndicationBuffer ("b"), b0);
    engine.releerIndicacionesDelDisco();   // nothing left
    folder.deleteRecursively();
}
