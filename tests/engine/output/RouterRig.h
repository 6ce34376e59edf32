/*
 * Builds a complete playback graph for tests, whose inputs are known constants, so an output
 * sample can be predicted by arithmetic. Tracks pass through a gain and a tap into their bus, the
 * buses into one mix, and the mix through crossfade, fade, split and resampler to the transport
 * that the router is given. The metronome and the count-in reach the router directly instead. A
 * test constructs the rig, calls prepare, starts the transport or the count, then pulls blocks
 * from the router.
 */
#pragma once

#include "engine/output/CountInCompletion.h"
#include "engine/output/GroupBus.h"
#include "engine/output/MultiBusRouter.h"
#include "TestSources.h"

#include <memory>
#include <vector>

/** The music path as the engine wires it, with `tracksPerBus` tracks on each of the sixteen buses.
    Track t of bus b plays busValue (b) / tracksPerBus at every sample (or the index pattern on bus
    "drums" when asked), so sums and routes can be checked sample by sample. */
struct RouterRig
{
    static float busValue (int b) { return 0.001f * (float) (b + 1); }

    // The stages are linked by raw pointers, so each is declared after the one it reads and is
    // destroyed before it. The vectors hold unique_ptr so that a stage keeps its address when a
    // vector grows.
    std::vector<std::unique_ptr<GroupBus>> buses;
    // Filled bus by bus: track t of bus b is at b * tracksPerBus + t, so with one track per bus
    // the index is the bus number.
    std::vector<std::unique_ptr<FunctionSource>> tracks;
    std::vector<std::unique_ptr<SmoothedGainAudioSource>> trackGains;
    std::vector<std::unique_ptr<TapAudioSource>> trackTaps;
    PositionableMixerSource musicMix;
    MusicCrossfadeSource crossfade { &musicMix };
    CosineSmoothedGainAudioSource fade { &crossfade };
    SplitRouterSource split { &fade };
    std::unique_ptr<ZeroLatencyResamplingSource> resampler;
    MusicTransport transport;
    MultiBusRouter router;

    FunctionSource clickSource { [] (juce::int64) { return 0.5f; } };
    TapAudioSource metronomeTap { &clickSource };
    FakeCountIn countIn;
    CountInHandoff handoff;
    RouterEngineFlags flags;
    std::atomic<bool> songLoaded { true }, countInRunning { false };
    std::atomic<int> transportState { 0 };
    std::atomic<double> sessionRate { 48000 }, deviceRate { 48000 };
    std::vector<corvantix::audio::DiagDelRouter> diags;

    RouterRig (int tracksPerBus = 1, double songRate = 48000, double devRate = 48000, bool indexOnDrums = false)
    {
        for (int b = 0; b < 16; ++b)
        {
            auto bus = std::make_unique<GroupBus>();
            const auto id = GroupBus::GROUP_IDS[b];
            bus->init (id, ! corvantix::audio::isPercussiveGroup (id.toStdString()));
            bus->stagesOutOfThePath (false, false);   // as the engine builds them
            for (int t = 0; t < tracksPerBus; ++t)
            {
                const bool pattern = indexOnDrums && id == "drums";
                // With 4 tracks, bus 3 gets 0.004 / 4 = 0.001 per track, and its sum is 0.004
                // again.
                const float v = busValue (b) / (float) tracksPerBus;
                tracks.push_back (std::make_unique<FunctionSource> ([pattern, v] (juce::int64 i) { return pattern ? indexValue (i) : v; }));
                trackGains.push_back (std::make_unique<SmoothedGainAudioSource> (tracks.back().get()));
                trackTaps.push_back (std::make_unique<TapAudioSource> (trackGains.back().get()));
                bus->mixer.addInputSource (trackTaps.back().get());
            }
            musicMix.addInputSource (bus->tap.get());
            buses.push_back (std::move (bus));
        }
        // Song samples read per device sample: 44100 over 48000 gives 0.91875. Rates within 1 Hz
        // of each other count as equal and give exactly 1.
        const double ratio = std::abs (songRate - devRate) > 1.0 ? songRate / devRate : 1.0;
        sessionRate = songRate;
        deviceRate = devRate;
        resampler = std::make_unique<ZeroLatencyResamplingSource> (&split, 2, ratio);
        resampler->setDiagnostico (router.getResampleBlock());
        // The split takes these two buses by position, while the router is told "click" and
        // "guide" by name further down, so both depend on the order of GROUP_IDS.
        split.setMonitorTaps (buses[0]->tap.get(), buses[1]->tap.get());
        split.setRegistros (&fade.getRegistro(), &crossfade.getRegistro());
        split.setSuspension (&router.offlineRender);
        split.setForcedRate (songRate);
        transport.setSource (resampler.get());

        countIn.handoff = &handoff;
        router.setTransport (&transport);
        router.setMusicResampler (resampler.get());
        router.setActiveSongFlag (&songLoaded);
        router.setMusicGainRecord (&fade.getRegistro());
        router.setCrossfadeRegistry (&crossfade.getRegistro());
        router.setCountInHandoff (&handoff);
        router.setEngineFlags (&flags);
        router.setSongSampleRate (songRate);
        // Entries past the reserved capacity are dropped, so push_back never reallocates during a
        // callback.
        router.diagCallback = [this] (const corvantix::audio::DiagDelRouter& d) { if (diags.size() < diags.capacity()) diags.push_back (d); };
        diags.reserve (64);
        for (auto& bus : buses)
            router.registerBus (bus->name, bus->tap.get());
        router.setSplitMonitorRole ("click", true);
        router.setSplitMonitorRole ("guide", true);
        router.registerDirectSource ("metronomeTap", &metronomeTap);
        router.setSplitMonitorRole ("metronomeTap", true);
        router.registerDirectSource ("countIn", &countIn);

        CountInCompletionContext ctx;
        ctx.transport = &transport;
        ctx.flags = &flags;
        ctx.handoff = &handoff;
        ctx.count = &countIn;
        ctx.countInRunning = &countInRunning;
        ctx.transportState = &transportState;
        ctx.sessionSampleRate = &sessionRate;
        ctx.deviceSampleRate = &deviceRate;
        handoff.onCountInComplete = makeCountInCompletionHandler (ctx);
    }

    void prepare (int block) { router.prepareToPlay (block, deviceRate.load()); }

    // 0.001 + 0.002 + ... + 0.016 = 0.136. With indexOnDrums the drums play the pattern, so their
    // busValue has to be subtracted from this.
    float musicSum() const
    {
        float s = 0;
        for (int b = 0; b < 16; ++b) s += busValue (b);
        return s;
    }
};
