// The spoken guide: recorded indications loaded with the id's fallback and read again from their
// files, one a tick, after the device rate changed; the counts' copies of its voices.
#include "engine/AudioEngine.h"
#include "tests/support/EngineParts.h"
#include "engine/guide/SpokenGuide.h"
#include "tests/support/ConstantWav.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace engineguide
{

namespace
{
juce::File writeTone (const juce::File& f, int samples) { return writeConstantWav (f, 0.25f, samples, 44100.0); }
} // namespace

TEST (EngineGuide, AfterARateChangeEachRecordingIsReadAgainOnceATickAndASoundingOneWaitsForTheOthers)
{
    const auto folder = uniqueTempFolder ("engine-guide");
    AudioEngine engine { engineParts() };
    auto& spoken = engine.getSpokenGuide();
    auto& guide = spoken.source();
    spoken.loadIndicationToRam ("a", writeTone (folder.getChildFile ("a.wav"), 4410).getFullPathName(), {});
    spoken.loadIndicationToRam ("b", "/not/there.wav", writeTone (folder.getChildFile ("b.wav"), 4410));   // the id's fallback
    spoken.loadIndicationToRam ("c", "/not/there.wav", folder.getChildFile ("c.wav"));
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
    spoken.releerIndicacionesDelDisco();   // b is last in id order, but it sounds: it goes back
    EXPECT_EQ (guide.getIndicationBuffer ("b"), b0);
    EXPECT_EQ (guide.getIndicationBuffer ("a"), a0);
    spoken.releerIndicacionesDelDisco();   // a
    EXPECT_NE (guide.getIndicationBuffer ("a"), a0);
    EXPECT_EQ (guide.getIndicationBuffer ("a")->getNumSamples(), 4800 + 16);
    for (int i = 0; i < 20; ++i)            // b ends, then is read again
        guide.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 512));
    spoken.releerIndicacionesDelDisco();
    EXPECT_NE (guide.getIndicationBuffer ("b"), b0);
    spoken.releerIndicacionesDelDisco();   // nothing left
    folder.deleteRecursively();
}

TEST (SpokenGuide, TheCountsTakeTheVoicesWhenPublishedAndAgainAfterTheDeviceRateChanges)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    int handed = 0;
    juce::StringArray lines;
    SpokenGuide spoken ({ formats, [] (const juce::String&, juce::File&) { return juce::File(); },
                          std::make_shared<std::atomic<bool>> (true), [&] (const juce::String& l) { lines.add (l); },
                          [&] (CountVoiceTable) { ++handed; } });

    spoken.tick (1.5, 4.0);   // nothing published yet: the counts get nothing
    EXPECT_EQ (handed, 0);
    EXPECT_EQ (spoken.source().countRegionStart.load(), 1.5);
    EXPECT_EQ (spoken.source().countRegionEnd.load(), 4.0);

    spoken.source().prepareToPlay (512, 48000.0);
    spoken.voices().onPublished ("es", {});
    EXPECT_EQ (handed, 1);
    spoken.tick (-1.0, -1.0);   // same rate: no new copies
    EXPECT_EQ (handed, 1);
    spoken.source().prepareToPlay (512, 96000.0);   // the device reopened at another rate
    spoken.tick (-1.0, -1.0);
    EXPECT_EQ (handed, 2);
    spoken.tick (-1.0, -1.0);
    EXPECT_EQ (handed, 2);

    spoken.setUpForSong (juce::var(), 120.0, 4, 4);
    EXPECT_EQ (lines.joinIntoString ("\n"), "AudioEngine: Dynamic Guide Setup. Loaded Cues: 0");
    spoken.setCueLanguage ("en");
    spoken.setCueLanguage ({});   // an empty language is the default one
    EXPECT_EQ (spoken.voices().getRequestedLanguage(), "es");
}

} // namespace engineguide
