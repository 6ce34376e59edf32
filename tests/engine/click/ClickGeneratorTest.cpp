/*
 * Renders the metronome source offline through ClickRig and checks on which sample clicks land and
 * how loud they are. Clicks are one-sample impulses, so a hit's index is its exact position and
 * its value tells the layer. A rig keeps its play position from one render to the next, so the
 * order of settings, seeks and renders matters. Hits count from the start of their render, and
 * some tests pass the song position as origin to get song samples back.
 */
#include "ClickRig.h"
#include "engine/click/ClickSubdivisions.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using Hit = ClickRig::Hit;
    // Rendered level of each layer, gain times impulse height: 1.0, 0.25, 0.125 and 0.0625. They
    // are distinct powers of two, exact in float, so hits can be compared with == and no two
    // layers look alike.
    constexpr float A = ClickRig::accentGain * 1.0f, Q = ClickRig::quarterGain * 0.5f;
    constexpr float E8 = ClickRig::eighthGain * 0.5f, S16 = ClickRig::sixteenthGain * 0.5f;

    std::vector<double> evenBeats (int count, double first, double step)
    {
        std::vector<double> t;
        for (int i = 0; i < count; ++i) t.push_back (first + i * step);
        return t;
    }
    std::vector<int> numbers (int count, int first = 1)
    {
        std::vector<int> b;
        for (int i = 0; i < count; ++i) b.push_back (first + i);
        return b;
    }
    // The 1e-6 lifts products that rounding left just under a whole number, which floor would put
    // one sample early. At 44100 and ratio 1.1, 0.487 s is 19524.27, so sample 19524.
    juce::int64 sampleOf (double t, double rate, double r) { return (juce::int64) std::floor (t * rate / r + 1e-6); }
}

// Every beat of the map lands on floor(t * rate / ratio), whatever the block size, with accents
// on the bar lines of the metre in force.
struct BeatmapRow { const char* name; double rate; int block; double bpm, originalBpm; };
class BeatmapClicks : public ::testing::TestWithParam<BeatmapRow> {};

TEST_P (BeatmapClicks, LandOnTheirSample)
{
    const auto& row = GetParam();
    ClickRig rig (row.rate);
    std::vector<double> times { 0.0, 0.487, 0.9731, 1.5, 2.0203, 2.5, 3.01, 3.333, 4.0, 4.4999 };
    rig.click.setOriginalBpm (row.originalBpm);
    rig.click.setBpm (row.bpm);
    rig.click.setTimeSignature (3, 4);
    rig.click.setBeatmap (times, numbers ((int) times.size()));
    const double r = row.bpm / row.originalBpm;
    // Five song seconds last 5 / r real ones: at 90 over 120 the render is 320100 samples, and a
    // fixed five seconds would miss the beat at 4.4999, which sounds at about 6.0 s.
    const auto out = rig.render ((int) (5.0 * row.rate / r) + 100, row.block);

    std::vector<Hit> expected;
    for (size_t i = 0; i < times.size(); ++i)
        expected.push_back ({ sampleOf (times[i], row.rate, r), i % 3 == 0 ? A : Q });
    EXPECT_EQ (ClickRig::hits (out), expected) << row.name;
}

INSTANTIATE_TEST_SUITE_P (Rows, BeatmapClicks, ::testing::Values (
    BeatmapRow { "48k block 512", 48000, 512, 120, 120 }, BeatmapRow { "48k block 32", 48000, 32, 120, 120 },
    BeatmapRow { "44.1k block 4096", 44100, 4096, 120, 120 }, BeatmapRow { "44.1k block 441 faster", 44100, 441, 132, 120 },
    BeatmapRow { "48k block 1000 slower", 48000, 1000, 90, 120 }, BeatmapRow { "48k block 1", 48000, 1, 120, 100 }),
                          corvantix::testing::RowName {});

// Number 5 falls on the change at 2.0 s and already counts in 3/4: (5 - 1) % 3 is 1, a plain beat,
// though 4/4 would accent it. Numbers 7 and 10 are the next downbeats.
TEST (ClickGenerator, MetreMapDecidesTheDownbeats)
{
    ClickRig rig;
    rig.click.setBeatmap (evenBeats (10, 0.0, 0.5), numbers (10));
    // 4/4 first, 3/4 from 2.0 s: a downbeat is a number b with (b - 1) % num == 0 under the metre at its time
    rig.click.setTimeSignatureMap ({ { 0.0, 4, 4 }, { 2.0, 3, 4 } });
    const auto h = ClickRig::hits (rig.render (48000 * 5, 512));
    ASSERT_EQ (h.size(), 10u);
    const std::vector<bool> accent { true, false, false, false, false, false, true, false, false, true };
    for (size_t i = 0; i < h.size(); ++i)
        EXPECT_EQ (h[i].value == A, accent[i]) << i;
}

// Without a beat map the ticks come from the tempo alone. The rig sets none, so the spacing rests
// on the source's defaults: a sixteenth of 48000 * 0.5 / 4 = 6000 samples. Where layers coincide,
// only the strongest sounds.
TEST (ClickGenerator, ConstantTempoWithSubdivisions)
{
    ClickRig rig (48000, true);
    const auto h = ClickRig::hits (rig.render (96000, 333));
    // 16 ticks a bar of 6000 samples: accent, 16th, 8th, 16th, quarter, ...
    ASSERT_EQ (h.size(), 16u);
    for (int k = 0; k < 16; ++k)
    {
        EXPECT_EQ (h[(size_t) k].at, k * 6000) << k;
        const float want = k == 0 ? A : k % 4 == 0 ? Q : k % 2 == 0 ? E8 : S16;
        EXPECT_FLOAT_EQ (h[(size_t) k].value, want) << k;
    }
    EXPECT_EQ (rig.click.duplicateCount.load(), 0);
}

TEST (ClickGenerator, StoppedOrCountingInRendersNothingAndHoldsPosition)
{
    ClickRig rig;
    rig.playing = false;
    EXPECT_TRUE (ClickRig::hits (rig.render (48000, 512)).empty());
    rig.playing = true;
    rig.countingIn = true;
    EXPECT_TRUE (ClickRig::hits (rig.render (48000, 512)).empty());
    rig.countingIn = false;
    const auto h = ClickRig::hits (rig.render (30000, 512));
    ASSERT_EQ (h.size(), 2u);
    EXPECT_EQ (h[0], (Hit { 0, A }));
    EXPECT_EQ (h[1], (Hit { 24000, Q }));
}

// Seeks: back onto a beat within 5 ms, unless noSnapBack; exactly on a beat plays it either way.
struct SeekRow { const char* name; double target; bool noSnapBack; bool beatPlays; };
class ClickSeeks : public ::testing::TestWithParam<SeekRow> {};

// The render is 20000 samples and beats are 24000 apart, so the beat at 1.0 s is the only one that
// can sound from these targets. The 5 ms are 240 samples: 1.003 s lies 144 past the beat, 1.006 s
// lies 288.
TEST_P (ClickSeeks, SnapBackRule)
{
    const auto& row = GetParam();
    ClickRig rig;
    rig.click.setBeatmap (evenBeats (8, 0.0, 0.5), numbers (8));
    rig.click.seekToTime (row.target, false, row.noSnapBack);
    const auto h = ClickRig::hits (rig.render (20000, 512), rig.click.getNextReadPosition());
    const bool played = ! h.empty() && h.front().at == 48000;   // the beat at 1.0 s
    EXPECT_EQ (played, row.beatPlays) << row.name;
    if (played)
    {
        EXPECT_FLOAT_EQ (h.front().value, Q);
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, ClickSeeks, ::testing::Values (
    SeekRow { "3 ms after snaps back", 1.003, false, true }, SeekRow { "3 ms after, no snap back", 1.003, true, false },
    SeekRow { "on the beat", 1.0, false, true }, SeekRow { "on the beat, no snap back", 1.0, true, true },
    SeekRow { "6 ms after", 1.006, false, false }),
                          corvantix::testing::RowName {});

// The seek is a stored value that waits for a block to start. The second render begins a new
// block, so its sample 0 is 5.25 s, sample 252000 of the song.
TEST (ClickGenerator, PendingSeekIsTakenAtTheNextBlock)
{
    ClickRig rig;
    rig.click.setBeatmap (evenBeats (20, 0.0, 0.5), numbers (20));
    auto first = rig.render (10000, 512);   // beat 0 at sample 0
    rig.click.pendingSeekTime = 5.25;       // between beats 10 and 11
    const auto origin = (juce::int64) (5.25 * 48000);
    const auto h = ClickRig::hits (rig.render (48000, 512), origin);
    ASSERT_FALSE (h.empty());
    EXPECT_EQ (h[0].at, 5.5 * 48000);
    EXPECT_EQ (h.size(), 2u);   // 5.5 and 6.0 within one second
}

// 6.0 s is number 13, a downbeat in 4/4, and is swallowed because the one at 2.0 s has just
// sounded; 6.5 s is number 14 and still clicks. The 12000 samples rendered after the jump are half
// a beat, so only the landing beat could sound in them.
TEST (ClickGenerator, BoundaryJumpBetweenDownbeatsPlaysNoSecondDownbeat)
{
    for (const bool toDownbeat : { true, false })
    {
        ClickRig rig;
        rig.click.setBeatmap (evenBeats (16, 0.0, 0.5), numbers (16));
        rig.render (48000 * 2 + 1024, 512);   // the downbeat at 2.0 s has just sounded
        rig.diags.clear();
        rig.click.pendingSeekTime = toDownbeat ? 6.0 : 6.5;
        rig.click.pendingSeekAtBoundary = true;
        const auto h = ClickRig::hits (rig.render (12000, 512));
        if (toDownbeat)
        {
            EXPECT_TRUE (h.empty());
            const bool posted = std::any_of (rig.diags.begin(), rig.diags.end(), [] (const EventoDeDiag& e) { return e.formatter == textosDeDiag::clickFireAllBoundary; });
            EXPECT_TRUE (posted);
        }
        else
        {
            ASSERT_EQ (h.size(), 1u);
            EXPECT_FLOAT_EQ (h[0].value, Q);
        }
    }
}

// Number 1 at 10.0 s is a downbeat, number 2 is not, and the render from 9.9 to 10.9 s covers
// both, so the first hit's level shows how the downbeat was treated. No hit gives 0, which equals
// neither level and fails.
TEST (ClickGenerator, AccentRules)
{
    auto firstValue = [] (auto setup)
    {
        ClickRig rig;
        rig.click.setBeatmap ({ 10.0, 10.5 }, { 1, 2 });
        setup (rig);
        rig.click.seekToTime (9.9, false, false);
        const auto h = ClickRig::hits (rig.render (48000, 512));
        return h.empty() ? 0.0f : h.front().value;
    };
    EXPECT_FLOAT_EQ (firstValue ([] (ClickRig&) {}), A);
    EXPECT_FLOAT_EQ (firstValue ([] (ClickRig& r) { r.click.gainAccent = 0.0f; }), Q);   // the downbeat is silent, the next beat plays
    EXPECT_FLOAT_EQ (firstValue ([] (ClickRig& r) { r.click.accentOff = true; }), Q);
    // Starts are inclusive and ends exclusive: 9 to 10 leaves the downbeat at 10.0 accented, 10 to
    // 11 takes its accent away.
    EXPECT_FLOAT_EQ (firstValue ([] (ClickRig& r) { r.click.setAccentSuppressRanges ({ { 9.0, 10.0 } }); }), A);
    EXPECT_FLOAT_EQ (firstValue ([] (ClickRig& r) { r.click.setAccentSuppressRanges ({ { 10.0, 11.0 } }); }), Q);
    EXPECT_FLOAT_EQ (firstValue ([] (ClickRig& r) { r.click.clicQueVieneSinAcento = 1; }), Q);
    EXPECT_FLOAT_EQ (firstValue ([] (ClickRig& r) { r.click.clicQueVieneSinAcento = 0; }), A);

    // Level Q alone cannot tell a softened downbeat from a silent one followed by the next beat.
    // The position can: only sample 504000 may appear, not 480000.
    ClickRig off;
    off.click.gainAccent = 0.0f;
    off.click.setBeatmap ({ 10.0, 10.5 }, { 1, 2 });
    off.click.seekToTime (9.9, false, false);
    const auto h = ClickRig::hits (off.render (48000, 512), (juce::int64) (9.9 * 48000));
    ASSERT_EQ (h.size(), 1u);
    EXPECT_EQ (h[0].at, (juce::int64) (10.5 * 48000));
}

// The third beat comes 3599 samples after the second, one short of the gap. The block from 24000
// to 27999 holds both.
TEST (ClickGenerator, MinimumGapRefusesAClickTooClose)
{
    ClickRig rig (48000, true);
    // both in one block, so the gap comes from the tempo: 48000 x 0.5 x 0.25 x 0.6 = 3600
    rig.click.setBeatmap ({ 0.0, 0.5, 3599.0 / 48000.0 + 0.5, 1.5 }, { 1, 2, 3, 4 });
    const auto h = ClickRig::hits (rig.render (48000 * 2, 4000));
    EXPECT_GE (rig.click.duplicateCount.load(), 1);
    EXPECT_TRUE (std::any_of (h.begin(), h.end(), [] (const Hit& x) { return x.at == 24000; }));
    EXPECT_TRUE (std::none_of (h.begin(), h.end(), [] (const Hit& x) { return x.at == 24000 + 3599; }));
}

TEST (ClickGenerator, CutOffsBeforeJumpsLoopEndsAndTheEnd)
{
    struct Row { const char* name; double jump, loop, end; double lastAllowed, firstRefused; };
    // beats every 0.05 s; originalBpm 120 -> 0.24 beat = 0.12 s
    for (const Row& row : { Row { "jump", 2.0, -1, -1, 1.85, 1.9 }, Row { "loop", -1, 2.0, -1, 1.95, 2.0 }, Row { "end", -1, -1, 2.0, 1.9, 1.95 } })
    {
        ClickRig rig;
        rig.click.setBeatmap (evenBeats (60, 0.0, 0.05), numbers (60));
        rig.click.gainAccent = ClickRig::quarterGain;   // every beat the same
        rig.click.jumpCutoffTime = row.jump;
        rig.click.loopCutoffTime = row.loop;
        rig.click.endCutoffTime = row.end;
        const auto h = ClickRig::hits (rig.render (48000 * 3, 480));
        auto at = [&] (double t) { return std::any_of (h.begin(), h.end(), [&] (const Hit& x) { return x.at == (juce::int64) std::llround (t * 48000); }); };
        EXPECT_TRUE (at (row.lastAllowed)) << row.name;
        EXPECT_FALSE (at (row.firstRefused)) << row.name;
        if (row.loop > 0)
        {
            EXPECT_FALSE (rig.click.takeTruncationReport().isEmpty());
        }
    }
}

TEST (ClickGenerator, SoundKeysAndResampling)
{
    juce::String h, l;
    MetronomeAudioSource::clickKeysForSound ("estandar", h, l);
    EXPECT_EQ (h, "clic_high");
    EXPECT_EQ (l, "clic_low");
    MetronomeAudioSource::clickKeysForSound ("madera", h, l);
    EXPECT_EQ (h, "clic_madera_high");

    std::map<juce::String, MetronomeAudioSource::SampleData> originals;
    originals["clic_madera_high"] = { juce::AudioBuffer<float> (1, 4410), 44100 };
    originals["clic_madera_low"] = { juce::AudioBuffer<float> (1, 4410), 48000 };
    const auto resampled = MetronomeAudioSource::remuestrearClicks (originals, 48000);
    // 4410 * 48000 / 44100 is 4800, and the result carries 16 samples more; a sample already at
    // the target rate keeps its length.
    EXPECT_EQ (resampled.at ("clic_madera_high").getNumSamples(), 4816);
    EXPECT_EQ (resampled.at ("clic_madera_low").getNumSamples(), 4410);

    ClickRig rig;
    std::map<juce::String, MetronomeAudioSource::SampleData> s;
    s["clic_madera_high"] = { ClickRig::impulse (0.9f), 48000 };
    s["clic_madera_low"] = { ClickRig::impulse (0.3f), 48000 };
    // Replaces the rig's whole set, which is why estandar is not found below.
    rig.click.installClickSamples (std::move (s));
    rig.click.setClickSound ("MADERA");
    const juce::AudioBuffer<float>* hi = nullptr;
    const juce::AudioBuffer<float>* lo = nullptr;
    EXPECT_TRUE (rig.click.getBuffersForSound (" Madera ", hi, lo));
    EXPECT_FALSE (rig.click.getBuffersForSound ("estandar", hi, lo));
    const auto hits = ClickRig::hits (rig.render (100, 64));
    ASSERT_EQ (hits.size(), 1u);
    EXPECT_FLOAT_EQ (hits[0].value, 0.9f);
}

// Positions count samples at the device rate: 30000 is 0.625 s at 48000 but 0.680 s at 44100. A
// new rate therefore starts over at 0 and -1, while preparing again at the same rate keeps the
// place.
TEST (ClickGenerator, PrepareKeepsOrResetsThePosition)
{
    ClickRig rig;
    rig.click.setBeatmap (evenBeats (8, 0.0, 0.5), numbers (8));
    rig.render (30000, 512);
    const auto before = rig.click.getNextReadPosition();
    rig.click.prepareToPlay (512, 48000);
    EXPECT_EQ (rig.click.getNextReadPosition(), before);
    EXPECT_EQ (rig.click.getLastBeatIndex(), 1);
    rig.click.prepareToPlay (512, 44100);
    EXPECT_EQ (rig.click.getNextReadPosition(), 0);
    EXPECT_EQ (rig.click.getLastBeatIndex(), -1);
}

TEST (ClickGenerator, SubdivisionsBeforeTheFirstBeatAfterACountIn)
{
    const auto s = corvantix::state::subdivisionesAntesDelPrimerGolpe (1.0, 1.5, 0.7, true, true, 0.05);
    ASSERT_EQ (s.count, 2);
    EXPECT_DOUBLE_EQ (s.entries[0].time, 0.75);
    EXPECT_EQ (s.entries[0].layer, 2);
    EXPECT_DOUBLE_EQ (s.entries[1].time, 0.875);
    // From 0.66 the tick at 0.625 is only 0.035 s late, so it is kept and moved to the start.
    const auto t = corvantix::state::subdivisionesAntesDelPrimerGolpe (1.0, 1.5, 0.66, true, true, 0.05);
    ASSERT_EQ (t.count, 3);
    EXPECT_DOUBLE_EQ (t.entries[0].time, 0.66);
    EXPECT_EQ (corvantix::state::subdivisionesAntesDelPrimerGolpe (1.0, 1.5, 0.7, false, false, 0.05).count, 0);

    // rendered: the anchor armed at the count's end takes the first block's start
    ClickRig rig (48000, true);
    rig.click.setBeatmap ({ 1.0, 1.5, 2.0 }, { 1, 2, 3 });
    rig.click.seekToTime (0.7, false, false);
    rig.click.startAnchor = -2.0;
    const auto h = ClickRig::hits (rig.render (48000, 512), (juce::int64) (0.7 * 48000));
    ASSERT_GE (h.size(), 3u);
    EXPECT_EQ (h[0], (Hit { 36000, E8 }));
    EXPECT_EQ (h[1], (Hit { 42000, S16 }));
    EXPECT_EQ (h[2], (Hit { 48000, A }));
}

TEST (ClickGenerator, SongTimeMuteWindowSilencesExactlyItsSpan)
{
    ClickRig rig;
    rig.click.setBeatmap (evenBeats (40, 0.0, 0.5), numbers (40));
    rig.click.gainAccent = ClickRig::quarterGain;
    rig.click.publishMuteWindow (10.0, 12.0);
    rig.click.seekToTime (9.0, false, false);
    const auto h = ClickRig::hits (rig.render (48000 * 4, 512), 9 * 48000);
    std::vector<juce::int64> at;
    for (const auto& x : h) at.push_back (x.at / 24000);
    // beats 9.0, 9.5, then 12.0 on: [10, 12) is silent
    EXPECT_EQ (at, (std::vector<juce::int64> { 18, 19, 24, 25 }));
    EXPECT_EQ (rig.click.mutedClicks.load(), 4);

    // A negative start withdraws the window, so 10.0 and 10.5 sound again; 11.0 lies just past the
    // render.
    rig.click.publishMuteWindow (-1, -1);
    rig.click.seekToTime (10.0, false, false);
    EXPECT_EQ (ClickRig::hits (rig.render (24000 * 2, 512)).size(), 2u);
}

// alcanzarALaMusica moves the click to the music's time and reports the distance in samples.
// Outcome 1 is moved, 2 refused, 0 already there.
TEST (ClickCatchUp, MeetsTheMusicWithinAQuarterSecond)
{
    ClickRig rig;
    std::vector<double> t;
    std::vector<int> b;
    for (int i = 0; i < 20; ++i) { t.push_back (i * 0.5); b.push_back (i + 1); }
    rig.click.setBeatmap (t, b);
    rig.click.seekToTime (2.0, false, false);
    const auto before = rig.click.getNextReadPosition();

    auto a = rig.click.alcanzarALaMusica (2.1);   // the music is 100 ms ahead
    EXPECT_EQ (a.outcome, 1);
    EXPECT_EQ (a.gap, 4800);
    EXPECT_EQ (corvantix::timing::describirAlcanceAlPausar (a, 48000), "+4800 muestras (100.0 ms) alcanzado");
    EXPECT_EQ (rig.click.getNextReadPosition(), before + 4800);
    EXPECT_EQ (rig.click.getLastBeatIndex(), 4);   // the beat at 2.0 s counts as passed

    // The click stands at 2.1 s by now, so 2.4 is 0.3 s away, over the quarter second, and nothing
    // moves.
    a = rig.click.alcanzarALaMusica (2.4);
    EXPECT_EQ (a.outcome, 2);
    EXPECT_TRUE (corvantix::timing::describirAlcanceAlPausar (a, 48000).endsWith (" sin tocar: fuera del tope"));
    EXPECT_EQ (rig.click.getNextReadPosition(), before + 4800);
    EXPECT_EQ (rig.click.alcanzarALaMusica (2.1).outcome, 0);

    // moving back: the clicks already heard do not sound again
    a = rig.click.alcanzarALaMusica (1.95);
    EXPECT_EQ (a.gap, -7200);
    // From 1.95 s these 4800 samples cross the beat at 2.0 s, which the first call marked as
    // passed.
    const auto h = ClickRig::hits (rig.render (4800, 512));
    EXPECT_TRUE (h.empty());

    // a pending jump target is the only thing that moves
    rig.click.pendingSeekTime = 5.0;
    // The distance is taken from the pending target: 5.05 is 0.05 s from 5.0 but about three
    // seconds from the play position.
    a = rig.click.alcanzarALaMusica (5.05);
    EXPECT_EQ (a.outcome, 1);
    EXPECT_DOUBLE_EQ (rig.click.pendingSeekTime.load(), 5.05);
    // Outcome 2 with a gap of 0 means invalid data; with a gap it means over the cap.
    EXPECT_EQ (corvantix::timing::describirAlcanceAlPausar ({ 2, 0 }, 48000), "sin tocar: datos invalidos");
    EXPECT_EQ (corvantix::timing::describirAlcanceAlPausar ({ 0, 0 }, 48000), "0 muestras, ya estaba");
}
