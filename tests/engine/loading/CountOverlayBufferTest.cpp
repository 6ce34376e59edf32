/*
 * Builds sessions of synthetic tracks in memory and checks the buffer buildCountOverlayBuffer
 * mixes for a time region: its length, which tracks go into which part, and what happens when the
 * audio held does not cover the region. Constant sample levels let an expected mix be worked out
 * by hand.
 */
#include "engine/loading/CountOverlayBuffer.h"

#include <gtest/gtest.h>

#include <cmath>

// The next song's count region mixed from its preloaded tracks.
namespace
{
using namespace corvantix::loading;

// The right channel is the left one inverted, so a mix that swaps or merges sides gives a wrong
// sign or silence. With overlayDb left at its default the track is mixed at volumeDb, as KEYS is
// below.
PreloadedTrack floatTrack (const juce::String& type, float level, int frames, int channels = 2, float volumeDb = 0.0f, float overlayDb = -999.0f)
{
    PreloadedTrack t;
    t.id = type;
    t.instrumentType = type;
    t.volumeDb = volumeDb;
    t.overlayVolumeDb = overlayDb;
    t.floatAudio = std::make_unique<juce::AudioBuffer<float>> (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            t.floatAudio->setSample (c, i, level * (c == 0 ? 1.0f : -1.0f));
    return t;
}

PreloadedSession sessionAt (double rate)
{
    PreloadedSession s;
    s.sampleRate = rate;
    s.bpm = 120.0;
    return s;
}
} // namespace

TEST (CountOverlayBuffer, TheRegionIsCutOnTheSongsOwnTimeLineAndStretchedSessionsScaleIt)
{
    struct Case { double rate, stretchBpm; bool preStretched; double start, end; int frames; };
    // In the second case 150 / 120 gives 1.25, and the stretched audio is that much shorter: 10 s
    // falls at 8 s and 12 s at 9.6 s, so 1.6 s x 48,000 is 76,800 frames. The last case keeps 0 to
    // 0.5 s.
    const Case cases[] = {
        { 48000, 0, false, 8.0, 16.0, 384000 },
        { 48000, 150, true, 10.0, 12.0, 76800 },    // ratio 1.25: frames 384,000 to 460,800
        { 48000, 150, false, 10.0, 12.0, 96000 },   // not rendered: the song's own frames
        { 44100, 0, false, -1.0, 0.5, 22050 },      // a negative start counts from 0
    };
    for (const auto& c : cases)
    {
        auto s = sessionAt (c.rate);
        s.stretchBpm = c.stretchBpm;
        s.wasPreStretched = c.preStretched;
        // Twenty seconds of audio reach past the latest region end, 16 s, so the expected length
        // is never cut by the track.
        s.tracks.push_back (floatTrack ("DRUMS", 0.5f, (int) c.rate * 20));
        const auto b = buildCountOverlayBuffer (s, c.start, c.end, CountOverlayPart::Music);
        ASSERT_NE (b, nullptr) << c.start << ".." << c.end;
        EXPECT_EQ (b->getNumSamples(), c.frames);
        EXPECT_EQ (b->getNumChannels(), 2);
    }
    auto s = sessionAt (44100);
    s.tracks.push_back (floatTrack ("DRUMS", 0.5f, 44100));
    EXPECT_EQ (buildCountOverlayBuffer (s, 0.0, 130.0, CountOverlayPart::Music), nullptr) << "two minutes or more";
    EXPECT_EQ (buildCountOverlayBuffer (s, 0.0, 0.0, CountOverlayPart::Music), nullptr) << "a region ending at 0";
    EXPECT_EQ (buildCountOverlayBuffer (sessionAt (44100), 0.0, 1.0, CountOverlayPart::Music), nullptr) << "no tracks";
}

TEST (CountOverlayBuffer, EachPartMixesItsOwnTracksAtTheirLevels)
{
    // At 1000 frames a second the region 0.1 to 0.2 s is frames 100 to 199, so the buffer has 100
    // frames and index 99 is its last.
    auto s = sessionAt (1000);
    s.tracks.push_back (floatTrack ("KEYS", 0.5f, 1000, 2, -3.0f));            // -3 dB: 0.708
    s.tracks.push_back (floatTrack ("BASS", 0.5f, 1000, 2, 0.0f, -70.0f));     // left out by its overlay level
    s.tracks.push_back (floatTrack ("CLICK", 0.25f, 1000, 1));                 // mono: both sides
    s.tracks.push_back (floatTrack ("CUES", 0.125f, 1000));
    s.tracks.push_back (floatTrack ("click", 0.5f, 1000));                     // not "CLICK": music

    const auto music = buildCountOverlayBuffer (s, 0.1, 0.2, CountOverlayPart::Music);
    ASSERT_NE (music, nullptr);
    // KEYS gives about 0.354 and the lowercase "click" 0.5, about 0.854 together; BASS, CLICK or
    // CUES leaking in would move the sum.
    EXPECT_NEAR (music->getSample (0, 10), 0.5f * std::pow (10.0f, -0.15f) + 0.5f, 1e-5f);
    EXPECT_NEAR (music->getSample (1, 10), -(0.5f * std::pow (10.0f, -0.15f) + 0.5f), 1e-5f);
    const auto click = buildCountOverlayBuffer (s, 0.1, 0.2, CountOverlayPart::Click);
    ASSERT_NE (click, nullptr);
    // Exactly 0.25 also shows that the lowercase "click" track stays out of this part.
    EXPECT_FLOAT_EQ (click->getSample (0, 10), 0.25f);
    EXPECT_FLOAT_EQ (click->getSample (1, 10), 0.25f);
    const auto cues = buildCountOverlayBuffer (s, 0.1, 0.2, CountOverlayPart::Cues);
    ASSERT_NE (cues, nullptr);
    EXPECT_FLOAT_EQ (cues->getSample (0, 99), 0.125f);

    auto onlyGuides = sessionAt (1000);
    onlyGuides.tracks.push_back (floatTrack ("CLICK", 0.5f, 1000));
    onlyGuides.tracks.push_back (floatTrack ("CUES", 0.5f, 1000));
    // With no track for the part the result is null, not a silent buffer, so a caller has to test
    // for it.
    EXPECT_EQ (buildCountOverlayBuffer (onlyGuides, 0.0, 0.5, CountOverlayPart::Music), nullptr);
}

TEST (CountOverlayBuffer, AHeadThatStartsAfterTheRegionLeavesItSilentAndIsReported)
{
    auto s = sessionAt (1000);
    PreloadedTrack t;
    t.instrumentType = "KEYS";
    t.volumeDb = 0.0f;
    t.int16Audio = std::make_unique<std::vector<Int16Channel>>();
    t.int16Audio->emplace_back (500);
    // 16384 / 32768 is 0.5, the level expected once the region is inside the window.
    for (juce::int64 i = 0; i < 500; ++i) t.int16Audio->front().datos[(size_t) i] = 16384;
    t.headOnlyLayout = true;
    t.totalFrames = 2000;
    t.headOffsetFrame = 1000;   // the window holds frames 1000..1499
    s.tracks.push_back (std::move (t));
    juce::StringArray lines;
    auto log = [&] (const juce::String& l) { lines.add (l); };

    // Frames 500 to 799 all come before the window. The buffer is still made, but it stays silent
    // and the log names one track as not resident.
    const auto early = buildCountOverlayBuffer (s, 0.5, 0.8, CountOverlayPart::Music, log);
    ASSERT_NE (early, nullptr);
    EXPECT_EQ (early->getMagnitude (0, early->getNumSamples()), 0.0f);
    EXPECT_TRUE (lines.joinIntoString ("\n").contains ("1 pista(s) con la region de la cuenta NO residente"));

    // Emptied so that the check at the end speaks for the second call alone.
    lines.clear();
    // Frames 1200 to 1299 are entries 200 to 299 of the window, since headOffsetFrame is taken off
    // first.
    const auto inside = buildCountOverlayBuffer (s, 1.2, 1.3, CountOverlayPart::Music, log);
    ASSERT_NE (inside, nullptr);
    EXPECT_FLOAT_EQ (inside->getSample (0, 50), 0.5f);
    EXPECT_FLOAT_EQ (inside->getSample (1, 50), 0.5f) << "a mono track feeds both sides";
    EXPECT_TRUE (lines.isEmpty());
}
