#include "RouterRig.h"
#include "tests/support/RowNames.h"

#include <gtest/gtest.h>

#include <thread>

namespace router
{

namespace
{
    void renderAll (RouterRig& rig, juce::AudioBuffer<float>& out, std::vector<int> blocks)
    {
        out.clear();
        int done = 0;
        for (size_t k = 0; done < out.getNumSamples(); ++k)
        {
            const int n = juce::jmin (blocks[k % blocks.size()], out.getNumSamples() - done);
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), out.getNumChannels(), done, n);
            view.clear();
            rig.router.getNextAudioBlock (juce::AudioSourceChannelInfo (&view, 0, n));
            done += n;
        }
    }
}

TEST (Router, FastPathSumsSixteenBusesAndTheClick)
{
    RouterRig rig (4);
    rig.prepare (256);
    rig.transport.start();
    juce::AudioBuffer<float> out (2, 2000);
    renderAll (rig, out, { 256, 100, 600, 33 });   // 600 exceeds the prepared 2 x 256
    for (int i = 0; i < 2000; ++i)
        for (int c = 0; c < 2; ++c)
            ASSERT_NEAR (out.getSample (c, i), rig.musicSum() + 0.5f, 1e-5f) << c << " " << i;
}

TEST (Router, MasterVolumeAndDirectGain)
{
    RouterRig rig;
    rig.prepare (256);
    rig.transport.start();
    rig.router.setDirectSourceGain ("metronomeTap", 0.0f);
    rig.router.masterVolume = 1.00005f;
    juce::AudioBuffer<float> out (2, 256);
    renderAll (rig, out, { 256 });
    EXPECT_FLOAT_EQ (out.getSample (0, 10), rig.musicSum());
    rig.router.masterVolume = 0.0f;
    renderAll (rig, out, { 256 });
    EXPECT_EQ (out.getMagnitude (0, 256), 0.0f);
}

TEST (Router, SplitPathPutsClickAndGuideOnTheRight)
{
    RouterRig rig;
    rig.prepare (256);
    rig.transport.start();
    rig.router.splitMonitor = true;
    rig.split.setActive (true);
    juce::AudioBuffer<float> out (2, 1024);
    renderAll (rig, out, { 256, 77 });
    const float clickAndGuide = RouterRig::busValue (0) + RouterRig::busValue (1);
    for (int i = 0; i < 1024; ++i)
    {
        ASSERT_NEAR (out.getSample (0, i), rig.musicSum() - clickAndGuide, 1e-5f) << i;
        ASSERT_NEAR (out.getSample (1, i), clickAndGuide + 0.5f * 0.5f * 2, 1e-5f) << i;   // metronome summed to mono at 0.5
    }
}

TEST (Router, CustomPathRoutesEachBusToItsChannels)
{
    RouterRig rig;
    rig.prepare (256);
    rig.transport.start();
    rig.router.setBusRouting ("drums", 3, true);   // 4 channels: left to 4th output, right dropped
    rig.router.setBusRouting ("bass", 2, false);   // mono: (L + R) / 2
    rig.router.setBusRouting ("metronomeTap", 1, false);
    EXPECT_TRUE (rig.router.hasCustomRouting());
    juce::AudioBuffer<float> out (4, 1000);
    renderAll (rig, out, { 256, 19, 300 });
    const int drums = GroupBus::GROUP_IDS.indexOf ("drums"), bass = GroupBus::GROUP_IDS.indexOf ("bass");
    const float rest = rig.musicSum() - RouterRig::busValue (drums) - RouterRig::busValue (bass);
    for (int i = 0; i < 1000; ++i)
    {
        ASSERT_NEAR (out.getSample (0, i), rest, 1e-5f) << i;
        ASSERT_NEAR (out.getSample (1, i), rest + 0.5f, 1e-5f) << i;
        ASSERT_NEAR (out.getSample (2, i), RouterRig::busValue (bass), 1e-6f) << i;
        ASSERT_NEAR (out.getSample (3, i), RouterRig::busValue (drums), 1e-6f) << i;
    }
    for (const auto& n : GroupBus::GROUP_IDS)
        rig.router.setBusRouting (n, 0, true);
    rig.router.setBusRouting ("metronomeTap", 0, true);
    EXPECT_FALSE (rig.router.hasCustomRouting());
}

// Nobody reads a bus's capture on the main pair, so none is kept there; a device of more
// channels plays every bus from its capture, routed or not, from the first block on.
TEST (Router, BusesKeepACaptureOnlyWhereTheOutputReadsIt)
{
    const int bass = GroupBus::GROUP_IDS.indexOf ("bass");
    for (const int channels : { 2, 4 })
    {
        RouterRig rig;
        rig.prepare (256);
        rig.transport.start();
        auto& tap = *rig.buses[(size_t) bass]->tap;
        juce::AudioBuffer<float> out (channels, 256);
        renderAll (rig, out, { 256 });
        EXPECT_EQ (tap.getPublishedCount(), channels == 2 ? 0 : 256) << channels;
        EXPECT_NEAR (tap.takePeak(), RouterRig::busValue (bass), 1e-6f) << "the meter reads the bus either way: " << channels;
        ASSERT_NEAR (out.getSample (0, 100), rig.musicSum() + 0.5f, 1e-5f) << channels;
        if (channels == 2)
            continue;
        rig.router.setBusRouting ("bass", 2, false);
        renderAll (rig, out, { 256 });
        for (int i = 0; i < 256; ++i)
            ASSERT_NEAR (out.getSample (2, i), RouterRig::busValue (bass), 1e-6f) << "routed from the first block: " << i;
    }
}

TEST (Router, CustomPathFollowsTheResampler)
{
    RouterRig rig (1, 44100, 48000, true);
    rig.prepare (512);
    rig.transport.start();
    for (const auto& n : GroupBus::GROUP_IDS)
        rig.router.setBusRouting (n, n == "drums" ? 2 : 0, true);
    juce::AudioBuffer<float> out (4, 3000);
    renderAll (rig, out, { 512, 100, 333 });
    const double r = 44100.0 / 48000.0;
    for (int j = 0; j < 3000; ++j)
    {
        const double x = j * r;
        const int i = (int) x;
        const float expected = indexValue (i) + (indexValue (i + 1) - indexValue (i)) * (float) (x - i);
        if ((i % 1000) == 999) continue;   // the pattern wraps there
        ASSERT_NEAR (out.getSample (2, j), expected, 1e-5f) << j;
    }
}

TEST (Router, SnapshotKeepsBusesFirstWithinThirtyTwo)
{
    RouterRig rig;
    std::vector<std::unique_ptr<OverlaySampleSource>> extra;
    for (int i = 0; i < 20; ++i)
    {
        extra.push_back (std::make_unique<OverlaySampleSource>());
        rig.router.registerDirectSource ("x" + juce::String (i), extra.back().get());
    }
    const auto names = rig.router.getSnapshotNames();
    EXPECT_EQ (names.size(), 32);
    EXPECT_EQ (names[0], "acoustic_gtr");   // buses first, in name order
    EXPECT_TRUE (names.contains ("countIn"));
}

struct HandoffRow { const char* name; int block; juce::int64 total; juce::int64 lead; };
class CountInHandsOver : public ::testing::TestWithParam<HandoffRow> {};

TEST_P (CountInHandsOver, FirstMusicSampleLandsOnJ)
{
    const auto& row = GetParam();
    for (bool custom : { false, true })
    {
        RouterRig rig (1, 48000, 48000, true);
        if (custom)
            rig.router.setBusRouting ("pad", 2, true);
        rig.prepare (row.block);
        rig.router.setDirectSourceGain ("metronomeTap", 0.0f);
        rig.countIn.start (row.total, row.lead);
        const int total = (int) row.total + 3 * row.block;
        juce::AudioBuffer<float> out (custom ? 4 : 2, total);
        renderAll (rig, out, { row.block });
        const juce::int64 musicStart = row.total - row.lead;
        const int drums = GroupBus::GROUP_IDS.indexOf ("drums");
        const float others = rig.musicSum() - RouterRig::busValue (drums);
        // Without a request to go on over the music, the count sounds up to the end of the block
        // of the hand-off; the music starts inside that block on its exact sample.
        const juce::int64 countEnd = juce::jmin (row.total, (musicStart + row.block - 1) / row.block * row.block);
        for (int i = 0; i < total; ++i)
        {
            const float count = i < countEnd ? 0.25f : 0.0f;
            const float music = i < musicStart ? 0.0f : indexValue (i - musicStart) + others
                              - (custom ? RouterRig::busValue (GroupBus::GROUP_IDS.indexOf ("pad")) : 0.0f);
            ASSERT_NEAR (out.getSample (0, i), count + music, 1e-5f) << row.name << (custom ? " custom " : " fast ") << i;
        }
        EXPECT_EQ (rig.transportState.load(), 2);
        ASSERT_FALSE (rig.diags.empty());
        EXPECT_EQ (rig.diags.back().tipo, corvantix::audio::DiagDelRouter::Tipo::handoff);
    }
}

INSTANTIATE_TEST_SUITE_P (Rows, CountInHandsOver, ::testing::Values (
    HandoffRow { "ends inside a block", 256, 1000, 0 },
    HandoffRow { "ends on a block boundary", 250, 1000, 0 },
    HandoffRow { "hands over 300 samples before its end", 128, 2000, 300 },
    HandoffRow { "hand-off on the first sample of a block", 100, 1000, 200 }),
    corvantix::testing::RowName {});

TEST (Router, ArmedEndJumpReplacesTheMusicStart)
{
    RouterRig rig;
    rig.prepare (256);
    rig.router.setDirectSourceGain ("metronomeTap", 0.0f);
    rig.countIn.start (300, 0);
    rig.handoff.endJumpArmed = true;
    juce::AudioBuffer<float> out (2, 768);
    renderAll (rig, out, { 256 });
    EXPECT_TRUE (rig.handoff.endJumpFired.load());
    EXPECT_FALSE (rig.transport.isPlaying());
    EXPECT_NEAR (out.getSample (0, 500), 0.0f, 1e-6f);
}

TEST (Router, OverlayStartsSongBOnItsLastSample)
{
    RouterRig rig;
    OverlaySampleSource overlay;
    rig.router.registerDirectSource ("countOverlay", &overlay);
    rig.router.setDirectSourceGain ("metronomeTap", 0.0f);
    rig.prepare (512);
    juce::AudioBuffer<float> s (1, 300);
    s.clear();
    overlay.start (s, 48000, 48000, 0.0);
    int started = 0;
    rig.router.overlapStartHook = [&] { ++started; rig.transport.start(); };
    rig.flags.overlayStartsNextSong = true;
    rig.flags.nextSongArmed = true;
    juce::AudioBuffer<float> out (2, 512);
    renderAll (rig, out, { 512 });
    EXPECT_EQ (started, 1);
    EXPECT_EQ (out.getSample (0, 299), 0.0f);
    EXPECT_NEAR (out.getSample (0, 300), rig.musicSum(), 1e-5f);
    EXPECT_TRUE (rig.flags.overlapStarted.load());
}

TEST (Router, AStopFadesTheSongOverItsSamplesAndHoldsItSilentUntilReleased)
{
    RouterRig rig;   // FAST: the music and the click (0.5) on both channels
    rig.prepare (256);
    rig.transport.start();
    const float full = rig.musicSum() + 0.5f;
    constexpr int fade = 300, block = 256;
    juce::AudioBuffer<float> out (2, 48000);
    out.clear();
    int at = 0;
    auto renderBlock = [&] {
        juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 2, at, block);
        rig.router.getNextAudioBlock (juce::AudioSourceChannelInfo (&view, 0, block));
        at += block;
    };
    // The message thread waits while the device's blocks go on.
    std::atomic<bool> waited { false }, faded { false };
    std::thread stopper ([&] { faded = rig.router.fadeSongBeforeStop (fade, 5000); waited = true; });
    while (! waited.load() && at + 4 * block < out.getNumSamples())
    {
        renderBlock();
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    stopper.join();
    ASSERT_TRUE (faded.load());
    for (int k = 0; k < 2; ++k)
        renderBlock();   // held: the song's sources are not read

    // The fade's first sample is still at full level: it starts one before the first lower one.
    int from = 0;
    while (from < at && std::abs (out.getSample (0, from) - full) < 1e-5f)
        ++from;
    ASSERT_GT (from, 0);
    ASSERT_LT (from, at - fade);
    --from;
    for (int j = 0; j < fade; ++j)
        ASSERT_NEAR (out.getSample (0, from + j), full * (float) (fade - j) / (float) fade, 1e-4f) << j;
    for (int i = from + fade; i < at; ++i)
        ASSERT_EQ (out.getSample (1, i), 0.0f) << i;

    // Released, the sources are read again (here the transport still plays).
    rig.router.releaseSongAfterStop();
    const int released = at;
    renderBlock();
    EXPECT_NEAR (out.getSample (0, released + 10), full, 1e-5f);

    // With no block in time the request is withdrawn and nothing fades or is held.
    EXPECT_FALSE (rig.router.fadeSongBeforeStop (fade, 20));
    const int after = at;
    renderBlock();
    EXPECT_NEAR (out.getSample (0, after), full, 1e-5f);
    EXPECT_NEAR (out.getSample (0, after + block - 1), full, 1e-5f);
}

namespace
{
struct ChangeHoldCase
{
    const char* name;
    double songRate, deviceRate;
    int channels, block;   // more than two channels: the drums bus routed to outputs 3-4
};
} // namespace

class RouterChangeHold : public ::testing::TestWithParam<ChangeHoldCase>
{
protected:
    /** Two identical graphs on the row's rates, playing: one plays on untouched for `blocks`
        blocks into `expected`, the other is held, into `out`. */
    struct Twins
    {
        Twins (const ChangeHoldCase& row, int blocks)
            : p (row), plain (1, row.songRate, row.deviceRate, true), held (1, row.songRate, row.deviceRate, true),
              expected (row.channels, blocks * row.block), out (row.channels, blocks * row.block)
        {
            for (auto* rig : { &plain, &held })
            {
                if (p.channels > 2)
                    rig->router.setBusRouting ("drums", 2, true);
                rig->prepare (p.block);
                rig->transport.start();
            }
            expected.clear();
            out.clear();
            for (int b = 0; b < blocks; ++b)
                render (plain, expected, b);
        }
        /** The device's block number `block` of `rig` into `into`. */
        void render (RouterRig& rig, juce::AudioBuffer<float>& into, int block) const
        {
            juce::AudioBuffer<float> view (into.getArrayOfWritePointers(), p.channels, block * p.block, p.block);
            rig.router.getNextAudioBlock (juce::AudioSourceChannelInfo (&view, 0, p.block));
        }
        ChangeHoldCase p;
        RouterRig plain, held;
        juce::AudioBuffer<float> expected, out;
    };
};

TEST_P (RouterChangeHold, TheOutgoingSongSoundsOnUnreadFromWhatWasRenderedAheadAndTheSongIsReadAgainOnRelease)
{
    const auto p = GetParam();
    // Room for a changer thread that a loaded machine starts late: the device goes on meanwhile.
    const int blocks = 400;
    Twins twins (p, blocks);
    auto& held = twins.held;
    auto& expected = twins.expected;
    auto& out = twins.out;
    auto render = [&twins] (RouterRig& rig, juce::AudioBuffer<float>& into, int block) { twins.render (rig, into, block); };

    auto& drums = *held.tracks[2];   // the drums bus's track, read by the music chain
    int b = 0;
    for (; b < 4; ++b)
        render (held, out, b);
    // The message thread waits for the hold while the device's blocks go on.
    std::atomic<bool> waited { false }, took { false };
    const int ahead = 20 * p.block;
    std::thread changer ([&] { took = held.router.holdSongForChange (ahead, 5000); waited = true; });
    while (! waited.load() && b < blocks - 12)
    {
        render (held, out, b++);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    changer.join();
    ASSERT_TRUE (took.load());
    ASSERT_TRUE (held.router.isHeldForChange());
    const int heldFrom = b;
    const auto readAtHold = drums.getNextReadPosition();
    for (int k = 0; k < 8; ++k)
        render (held, out, b++);
    EXPECT_EQ (drums.getNextReadPosition(), readAtHold) << "a source read while the song is held";
    // Up to the release every sample is the one the song would have played.
    for (int ch = 0; ch < p.channels; ++ch)
        for (int i = 0; i < b * p.block; ++i)
            ASSERT_NEAR (out.getSample (ch, i), expected.getSample (ch, i), 1e-6f) << "channel " << ch << ", sample " << i;
    EXPECT_GT (out.getMagnitude (p.channels > 2 ? 2 : 0, heldFrom * p.block, 8 * p.block), 0.0f);

    // Released, the next block reads the song's sources again.
    held.router.releaseSongAfterChange();
    EXPECT_FALSE (held.router.isHeldForChange());
    render (held, out, b++);
    EXPECT_GT (drums.getNextReadPosition(), readAtHold);

    // With no block in time the request is withdrawn and nothing is held.
    EXPECT_FALSE (held.router.holdSongForChange (ahead, 20));
    const auto before = drums.getNextReadPosition();
    render (held, out, b++);
    EXPECT_GT (drums.getNextReadPosition(), before);
}

// A hold its asker gives up on while the blocks still fill it: what they rendered ahead plays
// out, then the song goes on live from where that part ended, every sample where it belongs.
TEST_P (RouterChangeHold, AHoldGivenUpWhileItFillsPlaysOutWhatWasRenderedAheadThenTheSongLiveWithoutASeam)
{
    const auto p = GetParam();
    const int blocks = 400;
    Twins twins (p, blocks);
    auto& held = twins.held;
    auto& expected = twins.expected;
    auto& out = twins.out;
    auto render = [&twins] (RouterRig& rig, juce::AudioBuffer<float>& into, int block) { twins.render (rig, into, block); };

    int b = 0;
    for (; b < 2; ++b)
        render (held, out, b);
    // The whole part asked for, with too little time to fill it at a block every 2 ms.
    std::atomic<bool> returned { false }, took { true };
    std::thread changer ([&] { took = held.router.holdSongForChange (held.router.getChangeAheadCapacity(), 15); returned = true; });
    while (! returned.load() && b < blocks / 2)
    {
        render (held, out, b++);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    changer.join();
    ASSERT_FALSE (took.load());
    EXPECT_FALSE (held.router.isHeldForChange());
    for (; b < blocks; ++b)
        render (held, out, b);
    for (int ch = 0; ch < p.channels; ++ch)
        for (int i = 0; i < blocks * p.block; ++i)
            ASSERT_NEAR (out.getSample (ch, i), expected.getSample (ch, i), 1e-6f) << "channel " << ch << ", sample " << i;
}

// A hold to the song's end: the blocks render the song ahead up to its sample `end` and no
// further, then silence while held; withdrawn part way, it tells the song's sample the listener
// has reached, from which the song goes on.
TEST_P (RouterChangeHold, AHoldToTheSongsEndEndsOnThatSampleAndAWithdrawnOneTellsWhereTheSongIsHeard)
{
    const auto p = GetParam();
    const double step = p.songRate / p.deviceRate;
    for (const bool withdrawn : { false, true })
    {
        SCOPED_TRACE (withdrawn ? "withdrawn" : "held to the end");
        const int ch = p.channels > 2 ? 2 : 0;
        Twins twins (p, 60);
        auto& held = twins.held;
        auto& expected = twins.expected;
        auto& out = twins.out;
        auto render = [&twins] (RouterRig& rig, juce::AudioBuffer<float>& into, int block) { twins.render (rig, into, block); };
        int b = 0;
        for (; b < 4; ++b)
            render (held, out, b);
        // The end a few blocks and a fraction of one ahead of what is heard now.
        const double heardAtAsk = held.resampler->getHeardPosition();
        const auto end = (juce::int64) std::llround (heardAtAsk + (6.0 * p.block + 37.0) * step);
        const double endOnTheOutput = 4.0 * p.block + ((double) end - heardAtAsk) / step;
        ASSERT_TRUE (held.router.holdSongToItsEnd (end));
        EXPECT_FALSE (held.router.holdSongToItsEnd (end)) << "one hold at a time";
        while (! held.router.isHeldToItsEnd() && b < 20)
            render (held, out, b++);
        ASSERT_TRUE (held.router.isHeldToItsEnd());
        if (withdrawn)
        {
            // One more block heard, then withdrawn: the song goes on from where the listener is.
            render (held, out, b++);
            const auto shown = held.router.heardPlaceHeldToItsEnd();   // what the tick reports meanwhile
            const auto heard = held.router.giveUpHoldToItsEnd();
            EXPECT_EQ (shown, heard);
            EXPECT_EQ (held.router.heardPlaceHeldToItsEnd(), -1);
            EXPECT_FALSE (held.router.isHoldingToItsEnd());
            const double heardThere = heardAtAsk + ((double) (b * p.block) - 4.0 * p.block) * step;
            EXPECT_NEAR ((double) heard, heardThere, 2.0) << "the song's sample the next output sample plays";
            continue;
        }
        for (int k = 0; k < 12; ++k)
            render (held, out, b++);
        int cut = -1;
        for (int i = 0; i < b * p.block && cut < 0; ++i)
            if (std::abs (out.getSample (ch, i) - expected.getSample (ch, i)) > 1e-6f)
                cut = i;
        ASSERT_GE (cut, 0);
        // Every output sample that plays the song before its end is the one it would have played
        // (the last may interpolate towards the sample after the end), then nothing while held.
        EXPECT_NEAR ((double) cut, endOnTheOutput, 1.0 + 1.0 / step) << "the song's end on the output";
        for (int i = cut + 1; i < b * p.block; ++i)
            ASSERT_EQ (out.getSample (ch, i), 0.0f) << "sample " << i << " past the song's end, while it is held";
        // Released, the rest is read from the next song's sources at once.
        held.router.releaseSongAfterChange();
        EXPECT_FALSE (held.router.isHeldForChange());
    }
}

INSTANTIATE_TEST_SUITE_P (Router, RouterChangeHold,
                          ::testing::Values (ChangeHoldCase { "fast", 48000, 48000, 2, 256 },
                                             ChangeHoldCase { "routedFromAFasterSong", 48000, 44100, 8, 128 },
                                             ChangeHoldCase { "routedFromASlowerSong", 44100, 48000, 8, 512 }),
                          [] (const auto& row) { return std::string (row.param.name); });

} // namespace router

TEST (Router, AStandbysSilenceTakesTheNextBlockWholeAndComingBackRamps)
{
    RouterRig rig;
    rig.prepare (256);
    rig.transport.start();
    juce::AudioBuffer<float> out (2, 256);
    router::renderAll (rig, out, { 256 });
    ASSERT_GT (out.getMagnitude (0, 256), 0.0f);

    // Silenced while the music plays: the very next block is all zeros, not a fade of the music.
    rig.router.standbyGainTarget = 0.0f;
    for (const int block : { 256, 100, 512 })
    {
        juce::AudioBuffer<float> b (2, block);
        router::renderAll (rig, b, { block });
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                ASSERT_EQ (b.getSample (c, i), 0.0f) << "block " << block << " channel " << c << " sample " << i;
    }
    // Heard again: a ramp over one block up to the whole level.
    rig.router.standbyGainTarget = 1.0f;
    router::renderAll (rig, out, { 256 });
    EXPECT_LT (out.getSample (0, 0), 0.01f * rig.musicSum() + 0.5f * 0.01f);
    EXPECT_GT (out.getSample (0, 255), 0.95f * (rig.musicSum() + 0.5f));
    router::renderAll (rig, out, { 256 });
    EXPECT_NEAR (out.getSample (0, 10), rig.musicSum() + 0.5f, 1e-5f);
}
