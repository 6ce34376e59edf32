// Loop turns and boundary jumps of the music and the click land on the same exact sample.
#include "../output/TestSources.h"
#include "ClickRig.h"
#include "engine/click/TransportJumps.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

namespace transportjumps
{

namespace
{
    /** The music (sample i of the song is i + 1, so every jump is visible) through the loop-region
        source, and the click, rendered as the router does: music first, then the click. */
    struct JumpRig
    {
        double rate;
        FunctionSource song { [] (juce::int64 i) { return (float) (i + 1); } };
        LoopRegionSource loop { &song };
        ClickRig clickRig;
        TransportJumps jumps { &loop, &clickRig.click, [this] (const juce::String& s) { lines.push_back (s); } };
        std::vector<juce::String> lines;
        std::vector<juce::int64> musicIndex;   // the song sample heard at each output sample
        std::vector<float> clickOut;

        explicit JumpRig (double r, double tempoRatio = 1.0) : rate (r), clickRig (r)
        {
            loop.prepareToPlay (512, rate);
            loop.onSeek = [this] (juce::int64 p, double f, LoopRegionSource::SeekKind k) { jumps.onSeek (p, f, k); };
            clickRig.click.musicClock = [this] { return loop.getNextReadPosition(); };
            jumps.setMapping (tempoRatio, 0.0, rate);
            clickRig.click.setOriginalBpm (120);
            clickRig.click.setBpm (120 * tempoRatio);
            std::vector<double> t;
            std::vector<int> b;
            for (int i = 0; i < 400; ++i) { t.push_back (i * 0.25); b.push_back (i + 1); }   // 4/4 at 240 bpm of the map
            clickRig.click.setBeatmap (t, b);
        }

        void render (int total, int block)
        {
            juce::AudioBuffer<float> music (1, block), click (2, block);
            for (int done = 0; done < total;)
            {
                const int n = std::min (block, total - done);
                loop.getNextAudioBlock (juce::AudioSourceChannelInfo (&music, 0, n));
                click.clear();
                clickRig.click.getNextAudioBlock (juce::AudioSourceChannelInfo (&click, 0, n));
                for (int i = 0; i < n; ++i)
                {
                    musicIndex.push_back ((juce::int64) music.getSample (0, i) - 1);
                    clickOut.push_back (click.getSample (0, i));
                }
                done += n;
            }
        }

        /** Output samples at which the click sounded, and the song sample the music played there. */
        std::vector<std::pair<juce::int64, juce::int64>> clicksAgainstMusic() const
        {
            std::vector<std::pair<juce::int64, juce::int64>> v;
            for (size_t i = 0; i < clickOut.size(); ++i)
                if (clickOut[i] != 0.0f) v.emplace_back ((juce::int64) i, musicIndex[i]);
            return v;
        }
    };

    /** Every click sounds exactly where the music plays a beat of the map (every 0.25 s of song). */
    void expectClicksOnMusicBeats (const JumpRig& rig, double tempoRatio, const char* name)
    {
        const auto hits = rig.clicksAgainstMusic();
        ASSERT_FALSE (hits.empty()) << name;
        for (const auto& [at, songSample] : hits)
        {
            const double songTime = (double) songSample / rig.rate * tempoRatio;
            const double beat = std::round (songTime / 0.25) * 0.25;
            const auto beatSample = (juce::int64) (beat / tempoRatio * rig.rate);
            EXPECT_LE (std::abs (songSample - beatSample), 1) << name << " click at " << at << " over song sample " << songSample;
        }
    }
}

struct LoopRow { const char* name; double rate; int block; double ratio; };
class LoopTurns : public ::testing::TestWithParam<LoopRow> {};

TEST_P (LoopTurns, MusicAndClickWrapOnTheSameSample)
{
    const auto& row = GetParam();
    JumpRig rig (row.rate, row.ratio);
    rig.jumps.setLoopRegion (1.0, 2.0, true);
    rig.render ((int) (6.0 * row.rate), row.block);
    const auto loopEnd = (juce::int64) (2.0 / row.ratio * row.rate), loopStart = (juce::int64) (1.0 / row.ratio * row.rate);
    EXPECT_EQ (rig.musicIndex[(size_t) loopEnd - 1], loopEnd - 1);
    EXPECT_EQ (rig.musicIndex[(size_t) loopEnd], loopStart);   // the wrap on its exact sample
    expectClicksOnMusicBeats (rig, row.ratio, row.name);
    // the beat at the loop start sounds at every wrap
    for (int turn = 1; turn <= 3; ++turn)
    {
        const auto wrap = loopEnd + (turn - 1) * (loopEnd - loopStart);
        EXPECT_NE (rig.clickOut[(size_t) wrap], 0.0f) << row.name << " turn " << turn;
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, LoopTurns, ::testing::Values (
    LoopRow { "48k 512", 48000, 512, 1.0 }, LoopRow { "44.1k 441", 44100, 441, 1.0 }, LoopRow { "48k 4096", 48000, 4096, 1.0 },
    LoopRow { "48k 100 faster", 48000, 100, 1.25 }, LoopRow { "44.1k 32", 44100, 32, 1.0 }),
                          corvantix::testing::RowName {});

TEST (BoundaryChain, EightJumpsArmedAheadLandExactly)
{
    for (int block : { 64, 512, 4096 })
    {
        JumpRig rig (48000);
        std::vector<SaltoDeLaCadenaFuente> chain;
        for (int i = 0; i < 10; ++i)   // ten given, eight kept
            chain.push_back ({ 1.0 + i * 1.0, 40.0 + i * 2.0, false, false });
        // each jump: from its trigger to a target; the next trigger lies after the previous landing
        for (int i = 0; i < 10; ++i)
        {
            chain[(size_t) i].disparo = (i == 0 ? 1.0 : chain[(size_t) i - 1].destino + 0.5);
            chain[(size_t) i].destino = chain[(size_t) i].disparo + 10.0;
        }
        rig.jumps.setBoundarySeekChainSampleAccurate (chain);
        EXPECT_EQ (rig.lines.back(), "AudioEngine: setBoundarySeekChain saltos=8 primero=1.000->11.000");
        rig.render (48000 * 6, block);

        juce::int64 out = 0;
        for (int i = 0; i < 8; ++i)
        {
            const auto trigger = (juce::int64) (chain[(size_t) i].disparo * 48000);
            const auto target = (juce::int64) (chain[(size_t) i].destino * 48000);
            // output sample at which this jump happens: previous landing + distance to the trigger
            const auto from = i == 0 ? 0 : (juce::int64) (chain[(size_t) i - 1].destino * 48000);
            out += trigger - from;
            ASSERT_EQ (rig.musicIndex[(size_t) out - 1], trigger - 1) << block << " jump " << i;
            ASSERT_EQ (rig.musicIndex[(size_t) out], target) << block << " jump " << i;
        }
        // after the eighth the music runs on
        EXPECT_EQ (rig.musicIndex[(size_t) out + 48000], (juce::int64) (chain[7].destino * 48000) + 48000);
        expectClicksOnMusicBeats (rig, 1.0, "chain");
    }
}

TEST (BoundaryChain, EmptyChainClearsAndParsing)
{
    const auto m = juce::JSON::parse (R"({"saltos":[{"disparo":1,"destino":2,"cuenta":true},{"disparo":3}]})");
    const auto chain = TransportJumps::parseChain (m);
    ASSERT_EQ (chain.size(), 2u);
    EXPECT_TRUE (chain[0].cuenta);
    EXPECT_FALSE (chain[0].clic);
    EXPECT_EQ (chain[1].destino, 0.0);

    JumpRig rig (48000);
    rig.jumps.setBoundarySeekChainSampleAccurate ({ { 1.0, 3.0, false, false } });
    rig.jumps.setBoundarySeekChainSampleAccurate ({});
    EXPECT_EQ (rig.lines.back(), "AudioEngine: setBoundarySeekSA trigger=0.000 target=0.000 active=n");
    rig.render (48000 * 2, 512);
    EXPECT_EQ (rig.musicIndex[48000 + 10], 48000 + 10);   // nothing jumps
}

TEST (BoundaryChain, StretchDelayChangeReArmsTheLoop)
{
    JumpRig rig (48000);
    rig.jumps.setLoopRegion (1.0, 2.0, true);
    rig.jumps.setMapping (1.0, 0.1, 48000);   // the stretcher came into the path
    rig.jumps.reapplyLoopAndBoundaryForStftChange();
    EXPECT_TRUE (rig.lines.back().startsWith (juce::String::fromUTF8 ("AudioEngine: re-armed loop region after STFT flip \xe2\x80\x94 stftDelay=0.1000")));
    rig.render (48000 * 3, 512);
    EXPECT_EQ (rig.musicIndex[2.1 * 48000], (juce::int64) (1.1 * 48000));
}

TEST (BoundaryChain, ALoopAndAJumpArmedAtTheLastSongsRateMoveToTheNewSongsRate)
{
    // The engine still held the last song's 44.1 kHz when the page armed them; this song is at 48 kHz.
    for (const bool loop : { true, false })
    {
        JumpRig rig (48000);
        rig.jumps.setMapping (1.0, 0.0, 44100);
        if (loop)
            rig.jumps.setLoopRegion (1.0, 2.0, true);
        else
            rig.jumps.setBoundarySeekSampleAccurate (2.0, 1.0, true);
        rig.jumps.followSessionRate (48000);
        EXPECT_TRUE (rig.lines.back().endsWith ("after session rate change to 48000 Hz")) << rig.lines.back();
        rig.render (48000 * 3, 512);
        EXPECT_EQ (rig.musicIndex[2 * 48000 - 1], 2 * 48000 - 1) << loop;
        EXPECT_EQ (rig.musicIndex[2 * 48000], 48000) << loop;   // on the song's second, not 0.919 of it
    }
}

TEST (TempoMapping, SongTimeAndSourceSamples)
{
    TempoMapping m { 1.25, 0.0 };
    EXPECT_DOUBLE_EQ (m.toTransportSeconds (10.0), 8.0);
    TempoMapping d { 1.25, 0.1 };
    const auto p = d.toSourceSample (10.0, 48000);
    EXPECT_EQ (p, (juce::int64) (8.1 * 48000));
    EXPECT_NEAR (d.songTimeOf (p, 48000), 10.0, 1e-9);   // the exact inverse
}

} // namespace transportjumps
